/*
 * Decodes the best audio track of a media file to float frames through FFmpeg, with reading and
 * positioning counted in frames. read() copies from a pending block, which decodeMore() refills
 * one decoded frame at a time; position moves along with whatever is taken from it. Moving the
 * position decodes forward, seeks by timestamp where the codec allows that exactly, or reopens the
 * file and skips from the start. The container's length serves to detect cut-off files and to trim
 * encoder padding. Failures are thrown as MediaError naming the file, and mostly the place in it.
 */
#include "platform/media/decode/AudioFile.h"

#include "platform/media/MediaError.h"
#include "platform/media/decode/FfmpegHandles.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quindle::platform::media {
namespace {

using namespace ffmpeg;

// FFmpeg returns null for a format number it does not know.
std::string sampleFormatName(int format) {
  const char* name = library().av_get_sample_fmt_name(static_cast<AVSampleFormat>(format));
  return name != nullptr ? name : "unknown";
}

// Seconds with two decimals, for naming where in a file something went wrong.
std::string timeText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", seconds);
  return text;
}

// Being noreturn, it lets callers go on after a check without a return of their own.
[[noreturn]] void fail(const std::filesystem::path& path, const std::string& what) {
  throw MediaError("Audio file \"" + path.string() + "\" " + what);
}

// Codecs whose packet timestamps give every sample's exact position, so a seek can land on a frame.
bool seeksExactly(AVCodecID id) {
  // Relies on FFmpeg numbering its PCM codecs as one range that ends before the ADPCM ones.
  return (id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT) || id == AV_CODEC_ID_FLAC;
}

// Works byte by byte, so neither the machine's byte order nor the pointer's alignment matters: 44
// AC 00 00 in hex gives 44100.
std::uint32_t littleEndian32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The byte size a WAV file's header gives its sample data. The demuxer quietly shortens a data chunk that
// runs past the end of the file, which hides a cut-off file; the header's own figure does not. Absent
// for other files and for the placeholder sizes (0, 0xFFFFFFFF) that streaming writers leave.
std::optional<std::uint64_t> declaredWavDataBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char header[12];
  // A RIFF file opens with "RIFF", a 4-byte size and "WAVE"; a file shorter than these 12 bytes is
  // treated as not being WAV.
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return std::nullopt;
  if (std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0) return std::nullopt;
  // The limit bounds the walk through a file whose chunks never lead to a data chunk.
  for (int chunk = 0; chunk < 64; ++chunk) {
    unsigned char head[8];
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return std::nullopt;
    const std::uint32_t size = littleEndian32(head + 4);
    if (std::memcmp(head, "data", 4) == 0) {
      if (size == 0 || size == 0xFFFFFFFFu) return std::nullopt;
      return size;
    }
    // RIFF chunks are padded to an even length, which their size field leaves out: a chunk of size
    // 5 takes 6 bytes.
    in.seekg(static_cast<std::streamoff>(size) + (size & 1u), std::ios::cur);
  }
  return std::nullopt;
}

// Writes nb_samples values per channel, so each vector in out must already have that size.
template <class T, class Scale>
void copyChannels(const AVFrame* frame, int channels, bool planar, Scale scale, std::vector<std::vector<float>>& out) {
  const int n = frame->nb_samples;
  for (int ch = 0; ch < channels; ++ch) {
    float* dst = out[ch].data();
    if (planar) {
      // Planar audio has one plane per channel; extended_data also reaches the channels beyond
      // those that fit in the frame's fixed data array.
      const T* src = reinterpret_cast<const T*>(frame->extended_data[ch]);
      for (int i = 0; i < n; ++i) dst[i] = scale(src[i]);
    } else {
      // Packed audio interleaves all channels in plane 0. In stereo, frame 3 of channel 1 is value
      // 3 * 2 + 1 = 7.
      const T* src = reinterpret_cast<const T*>(frame->extended_data[0]) + ch;
      for (int i = 0; i < n; ++i) dst[i] = scale(src[static_cast<std::size_t>(i) * channels]);
    }
  }
}

// Integer samples become floats in [-1, 1) by dividing by the format's full scale, a power of two, so
// the conversion is exact and a 16-bit file reads as the same values every decoder gives.
bool convertFrame(const AVFrame* frame, int channels, std::vector<std::vector<float>>& out) {
  // Overwrites what out held, so frames still pending must have been consumed or set aside before
  // the next one is converted.
  for (auto& channel : out) channel.resize(static_cast<std::size_t>(frame->nb_samples));
  const auto format = static_cast<AVSampleFormat>(frame->format);
  const bool planar = library().av_sample_fmt_is_planar(format) != 0;
  // Maps a planar format to its packed twin, so each sample type needs only one case.
  switch (library().av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
      // Unsigned 8-bit audio is centred on 128: 0 becomes -1, 128 becomes 0 and 255 becomes
      // 0.9921875.
      copyChannels<std::uint8_t>(
          frame, channels, planar, [](std::uint8_t x) { return (static_cast<float>(x) - 128.0f) * (1.0f / 128.0f); },
          out);
      return true;
    case AV_SAMPLE_FMT_S16:
      // For example, -32768 becomes -1 and 16384 becomes 0.5.
      copyChannels<std::int16_t>(
          frame, channels, planar, [](std::int16_t x) { return static_cast<float>(x) * (1.0f / 32768.0f); }, out);
      return true;
    case AV_SAMPLE_FMT_S32:
      // Double holds every 32-bit integer exactly, so rounding happens only once, in the cast to
      // float.
      copyChannels<std::int32_t>(
          frame, channels, planar,
          [](std::int32_t x) { return static_cast<float>(static_cast<double>(x) * (1.0 / 2147483648.0)); }, out);
      return true;
    case AV_SAMPLE_FMT_S64:
      copyChannels<std::int64_t>(
          frame, channels, planar,
          [](std::int64_t x) { return static_cast<float>(static_cast<double>(x) * (1.0 / 9223372036854775808.0)); },
          out);
      return true;
    case AV_SAMPLE_FMT_FLT:
      // Float samples pass unchanged and are not clipped, so they may lie outside -1 to 1.
      copyChannels<float>(
          frame, channels, planar, [](float x) { return x; }, out);
      return true;
    case AV_SAMPLE_FMT_DBL:
      copyChannels<double>(
          frame, channels, planar, [](double x) { return static_cast<float>(x); }, out);
      return true;
    default:
      return false;
  }
}

}  // namespace

// Everything one open file needs. openStreams() resets it in place, so the same object serves the
// first opening and a restart.
struct AudioFile::State {
  std::filesystem::path path;
  FormatPtr format;
  CodecPtr codec;
  PacketPtr packet;
  FramePtr frame;
  // Points into format and is replaced together with it when the file is reopened.
  AVStream* stream = nullptr;
  int streamIndex = -1;
  PcmFormat fileFormat;
  std::optional<std::int64_t> length;
  // When set, an end of audio before length counts as truncation; otherwise length is only an
  // indication.
  bool exactLength = false;
  // Set from the codec; without it the position is changed by decoding alone.
  bool exactSeek = false;
  bool endsAtLength = false;  // decoded frames past the container's length are encoder padding
  // The stream's first timestamp, subtracted from others so that frame 0 is the start of the
  // track.
  std::int64_t startPts = 0;

  // Decoded frames not yet delivered: pending[channel][pendingOffset ... pendingSize).
  std::vector<std::vector<float>> pending;
  std::size_t pendingOffset = 0;
  std::size_t pendingSize = 0;
  // Advances together with pendingOffset; frames that are decoded but still pending are not
  // counted.
  std::int64_t position = 0;    // frame index of the next frame delivered
  bool positionKnown = true;    // false after a timestamp seek until the first frame tells where we are
  bool timestampsLost = false;  // a frame after a seek carried no timestamp
  // Set once the decoder has been told that no more packets come; it may still return frames it
  // held back.
  bool draining = false;
  bool ended = false;

  [[nodiscard]] std::size_t available() const { return pendingSize - pendingOffset; }
  [[nodiscard]] double seconds(std::int64_t frame) const { return static_cast<double>(frame) / fileFormat.sampleRate; }

  void openStreams();
  bool decodeMore();
  bool onlyPaddingRemains();
  void acceptFrame();
  void skipForward(std::int64_t frames);
  bool seekByTimestamp(std::int64_t target);
  void reopenAndSkip(std::int64_t target);
  void checkComplete() const;
};

// Opens the file, picks the track, sets up the decoder and works out the length. It starts by
// dropping earlier handles and ends by clearing the reading state, so reopenAndSkip() can call it
// on a file in use.
void AudioFile::State::openStreams() {
  installLogCapture();
  clearLastLogLine();
  format.reset();
  codec.reset();

  AVFormatContext* raw = nullptr;
  // On failure the library frees the context itself, so raw needs no cleanup here.
  int rc = library().avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (rc < 0) fail(path, "cannot be read as audio or video: " + describeError(rc));
  // Owned from here on, so the throws below release it.
  format.reset(raw);
  rc = library().avformat_find_stream_info(raw, nullptr);
  if (rc < 0) fail(path, "has unreadable stream information: " + describeError(rc));

  const AVCodec* decoder = nullptr;
  streamIndex = library().av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (streamIndex == AVERROR_STREAM_NOT_FOUND) fail(path, "has no audio track");
  // Also covers a track that was found but for which this FFmpeg build has no decoder.
  if (streamIndex < 0 || decoder == nullptr) {
    fail(path, "has an audio track in a format that cannot be decoded: " + describeError(streamIndex));
  }
  for (unsigned i = 0; i < raw->nb_streams; ++i) {
    // Lets the demuxer drop packets of the other streams early; decodeMore() still checks each
    // packet's stream.
    raw->streams[i]->discard = static_cast<int>(i) == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  stream = raw->streams[streamIndex];

  codec.reset(library().avcodec_alloc_context3(decoder));
  if (!codec) fail(path, "cannot be decoded: out of memory");
  rc = library().avcodec_parameters_to_context(codec.get(), stream->codecpar);
  if (rc < 0) fail(path, "has unusable codec parameters: " + describeError(rc));
  codec->thread_count = 1;
  // Gives the decoder the unit of packet timestamps, which it needs to adjust them when it trims
  // samples.
  codec->pkt_timebase = stream->time_base;
  rc = library().avcodec_open2(codec.get(), decoder, nullptr);
  if (rc < 0) fail(path, "cannot be decoded with " + std::string(decoder->name) + ": " + describeError(rc));

  // Read after opening, because a decoder may correct the values the container gave.
  const int rate = codec->sample_rate;
  const int channels = codec->ch_layout.nb_channels;
  if (rate < minSampleRate || rate > maxSampleRate) {
    fail(path, "declares a sample rate of " + std::to_string(rate) + " Hz; supported are " +
                   std::to_string(minSampleRate) + " to " + std::to_string(maxSampleRate) + " Hz");
  }
  if (channels < 1 || channels > maxChannelCount) {
    fail(path,
         "declares " + std::to_string(channels) + " channels; supported are 1 to " + std::to_string(maxChannelCount));
  }
  fileFormat = {static_cast<double>(rate), static_cast<std::uint32_t>(channels)};

  length.reset();
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
    // Converts the stream's time units to frames: 180000 units of 1/90000 s at 48000 Hz are 96000
    // frames.
    length = library().av_rescale_q(stream->duration, stream->time_base, AVRational{1, rate});
  } else if (raw->duration != AV_NOPTS_VALUE && raw->duration > 0) {
    // The container's duration is in microseconds: 2,500,000 at 48000 Hz gives 120000 frames.
    length = library().av_rescale(raw->duration, rate, AV_TIME_BASE);
  }
  exactSeek = seeksExactly(codec->codec_id);
  // Only the stream's own duration counts as exact; the container's figure above does not.
  exactLength = exactSeek && stream->duration != AV_NOPTS_VALUE && stream->duration > 0;
  if (exactSeek && std::strcmp(raw->iformat->name, "wav") == 0 && stream->codecpar->block_align > 0) {
    if (const auto bytes = declaredWavDataBytes(path)) {
      // Bytes per frame divide the data size: 1,764,000 bytes of 16-bit stereo, 4 bytes a frame,
      // are 441,000 frames.
      const auto declared =
          static_cast<std::int64_t>(*bytes / static_cast<std::uint64_t>(stream->codecpar->block_align));
      // Takes the larger figure, because the demuxer's is already shortened for a cut-off file and
      // would hide the loss from checkComplete().
      if (!length || declared > *length) length = declared;
      exactLength = true;
    }
  }
  startPts = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
  // MP4 and QuickTime files state the track's exact length (edit list and media header), while the last
  // AAC frame decodes whole, encoder padding included.
  endsAtLength = stream->duration != AV_NOPTS_VALUE && stream->duration > 0 && length.has_value() &&
                 std::strstr(raw->iformat->name, "mp4") != nullptr;

  // The packet and frame are empty containers between uses, so a reopened file keeps the ones it
  // has.
  if (!packet) packet.reset(library().av_packet_alloc());
  if (!frame) frame.reset(library().av_frame_alloc());
  if (!packet || !frame) fail(path, "cannot be decoded: out of memory");
  pending.assign(fileFormat.channelCount, {});
  pendingOffset = pendingSize = 0;
  position = 0;
  positionKnown = true;
  timestampsLost = false;
  draining = ended = false;
}

// Decodes until at least one frame is pending; false at the end of the track.
bool AudioFile::State::decodeMore() {
  // Asks the decoder for a frame first and feeds it a packet only when it wants more, since one
  // packet can yield several frames or none. Callers must have used up or dropped what was
  // pending, because acceptFrame() overwrites it.
  while (!ended) {
    int rc = library().avcodec_receive_frame(codec.get(), frame.get());
    if (rc == 0) {
      acceptFrame();
      library().av_frame_unref(frame.get());
      if (available() > 0) return true;
      // A frame without samples leaves nothing pending, so decoding goes on.
      continue;
    }
    // While draining no packets are left to send, so a decoder asking for more is at its end too.
    if (rc == AVERROR_EOF || (rc == AVERROR(EAGAIN) && draining)) {
      ended = true;
      break;
    }
    if (rc != AVERROR(EAGAIN)) {
      fail(path, "holds undecodable audio near " + timeText(seconds(position)) + " s: " + describeError(rc));
    }
    clearLastLogLine();
    rc = library().av_read_frame(format.get(), packet.get());
    if (rc < 0) {
      // Another error still counts as the end when the input itself is exhausted, as in a file cut
      // inside a packet; read() then has checkComplete() judge the length.
      if (rc != AVERROR_EOF && !(format->pb != nullptr && library().avio_feof(format->pb))) {
        fail(path, "cannot be read near " + timeText(seconds(position)) + " s: " + describeError(rc));
      }
      draining = true;
      // A null packet starts draining, which brings out frames the decoder has delayed.
      library().avcodec_send_packet(codec.get(), nullptr);
      continue;
    }
    if (packet->stream_index != streamIndex) {
      library().av_packet_unref(packet.get());
      continue;
    }
    rc = library().avcodec_send_packet(codec.get(), packet.get());
    // The decoder keeps its own reference to the data, so the packet can be emptied at once for
    // the next read.
    library().av_packet_unref(packet.get());
    if (rc < 0 && rc != AVERROR(EAGAIN)) {
      fail(path, "holds undecodable audio near " + timeText(seconds(position)) + " s: " + describeError(rc));
    }
  }
  return false;
}

void AudioFile::State::acceptFrame() {
  const AVFrame* f = frame.get();
  if (f->nb_samples <= 0) return;
  // Pending frames, positions and the caller's buffer all assume one format, so a change in
  // mid-track is an error.
  if (f->sample_rate != static_cast<int>(fileFormat.sampleRate) ||
      f->ch_layout.nb_channels != static_cast<int>(fileFormat.channelCount)) {
    fail(path, "changes its format near " + timeText(seconds(position)) + " s from " +
                   std::to_string(static_cast<int>(fileFormat.sampleRate)) + " Hz, " +
                   std::to_string(fileFormat.channelCount) + " channels to " + std::to_string(f->sample_rate) +
                   " Hz, " + std::to_string(f->ch_layout.nb_channels) + " channels");
  }
  if (!convertFrame(f, static_cast<int>(fileFormat.channelCount), pending)) {
    fail(path, "decodes to an unsupported sample format " + sampleFormatName(f->format));
  }
  pendingOffset = 0;
  pendingSize = static_cast<std::size_t>(f->nb_samples);
  // After a seek, the first frame's timestamp tells where decoding has landed.
  if (!positionKnown) {
    positionKnown = true;
    const std::int64_t pts = f->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) {
      // Without a timestamp the position cannot be known; seekByTimestamp() sees this flag and
      // gives up.
      timestampsLost = true;
      return;
    }
    // With startPts 1024 and a time base of 1/48000 s, a timestamp of 5120 at 48000 Hz is frame
    // 4096.
    position = library().av_rescale_q(pts - startPts, stream->time_base,
                                      AVRational{1, static_cast<int>(fileFormat.sampleRate)});
  }
}

// At the container's stated end: decodes what follows and tells whether it is no more than encoder
// padding. When more audio follows, the stated length was wrong (a fragmented file, say); the audio is
// kept pending and the length no longer cuts it off.
bool AudioFile::State::onlyPaddingRemains() {
  constexpr std::size_t maxPadding = 8192;  // a few AAC frames at any rate
  std::vector<std::vector<float>> tail(fileFormat.channelCount);
  // Moves undelivered frames to tail and marks them consumed, so decodeMore() may overwrite
  // pending. The position stays, as nothing has been delivered.
  const auto keepPending = [&] {
    for (std::uint32_t ch = 0; ch < fileFormat.channelCount; ++ch) {
      tail[ch].insert(tail[ch].end(), pending[ch].begin() + static_cast<std::ptrdiff_t>(pendingOffset),
                      pending[ch].begin() + static_cast<std::ptrdiff_t>(pendingSize));
    }
    pendingOffset = pendingSize;
  };
  keepPending();
  while (tail[0].size() <= maxPadding) {
    // The track ended within the limit, so the tail is padding and is dropped. Asking again gives
    // the same answer, since ended stays set.
    if (!decodeMore()) return true;
    keepPending();
  }
  endsAtLength = false;
  // Hands the whole tail back as one pending block, so read() goes on without a gap.
  pending = std::move(tail);
  pendingOffset = 0;
  pendingSize = pending[0].size();
  return false;
}

// Drops frames without delivering them. Skipping 5000 frames in blocks of 1152 uses four blocks
// and 392 frames of the fifth, leaving 760 pending. At the end of the track it stops early, with
// position at the last frame reached.
void AudioFile::State::skipForward(std::int64_t frames) {
  while (frames > 0) {
    if (available() == 0 && !decodeMore()) return;
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(frames, static_cast<std::int64_t>(available())));
    pendingOffset += n;
    position += static_cast<std::int64_t>(n);
    frames -= static_cast<std::int64_t>(n);
  }
}

// Seeks to the packet holding `target` and discards up to it; false when the timestamps cannot be
// trusted for this file, which the caller answers by decoding from the start.
bool AudioFile::State::seekByTimestamp(std::int64_t target) {
  const int rate = static_cast<int>(fileFormat.sampleRate);
  const std::int64_t ts = startPts + library().av_rescale_q(target, AVRational{1, rate}, stream->time_base);
  // The upper bound equals ts, so the seek lands at or before the target; the rest is covered by
  // decoding forward.
  if (library().avformat_seek_file(format.get(), streamIndex, INT64_MIN, ts, ts, 0) < 0) return false;
  // Clears frames buffered from the old place and also takes the decoder out of draining, which
  // the flags below follow.
  library().avcodec_flush_buffers(codec.get());
  pendingOffset = pendingSize = 0;
  draining = ended = false;
  positionKnown = false;
  timestampsLost = false;
  if (!decodeMore()) {
    // Past the end: nothing more to read.
    positionKnown = true;
    position = target;
    return true;
  }
  // Past the target there is no way back by discarding frames, so the caller has to start over.
  if (timestampsLost || position > target) return false;
  skipForward(target - position);
  return true;
}

// Takes longer the further in the target lies, but needs no timestamps. Reopening also restores
// endsAtLength if onlyPaddingRemains() had cleared it.
void AudioFile::State::reopenAndSkip(std::int64_t target) {
  openStreams();
  skipForward(target);
}

// Called when decoding has run out. With 441,000 frames declared and the end at 300,000 it throws;
// a length that is not exact is not held against the file.
void AudioFile::State::checkComplete() const {
  if (exactLength && length && position < *length) {
    fail(path, "is truncated: its audio ends after " + std::to_string(position) + " of the " + std::to_string(*length) +
                   " frames its header declares");
  }
}

// Defined here, with the moves and the destructor, because State is complete only in this source
// file. A moved-from AudioFile has no state and may only be destroyed or assigned to.
AudioFile::AudioFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
AudioFile::AudioFile(AudioFile&&) noexcept = default;
AudioFile& AudioFile::operator=(AudioFile&&) noexcept = default;
AudioFile::~AudioFile() = default;

AudioFile AudioFile::open(const std::filesystem::path& path) {
  auto state = std::make_unique<State>();
  state->path = path;
  state->openStreams();
  return AudioFile(std::move(state));
}

const std::filesystem::path& AudioFile::path() const { return state_->path; }
PcmFormat AudioFile::fileFormat() const { return state_->fileFormat; }
std::optional<std::int64_t> AudioFile::length() const { return state_->length; }
bool AudioFile::lengthIsExact() const { return state_->exactLength; }
const char* AudioFile::codecName() const { return state_->codec->codec->name; }
std::int64_t AudioFile::framePosition() const { return state_->position; }

void AudioFile::setFramePosition(std::int64_t frame) {
  State& s = *state_;
  frame = std::max<std::int64_t>(frame, 0);
  if (frame == s.position) return;
  // Short forward moves decode through; long ones and backward moves seek where timestamps are exact.
  const auto nearby = static_cast<std::int64_t>(s.fileFormat.sampleRate);
  // At 48000 Hz a move from 0 to 30000 decodes through, while one to 480000 seeks if the codec is
  // exact. Other codecs decode through however far it is.
  if (frame > s.position && (!s.exactSeek || frame - s.position <= nearby)) {
    s.skipForward(frame - s.position);
    return;
  }
  // A failed seek leaves the decoder at some other place; reopening below resets all of that.
  if (s.exactSeek && s.seekByTimestamp(frame)) return;
  s.reopenAndSkip(frame);
}

// Fills the buffer from as many decoded blocks as it takes. A count below frames means the track
// has ended; a later call then returns 0.
std::uint32_t AudioFile::read(PcmBuffer& buffer, std::uint32_t frames) {
  State& s = *state_;
  if (!(buffer.format() == s.fileFormat) || buffer.frameCapacity() < frames) {
    throw std::invalid_argument("AudioFile::read: buffer format or capacity does not match the request");
  }
  std::uint32_t done = 0;
  while (done < frames) {
    // Checked before decoding, so that padding past the stated length is not delivered. If real
    // audio follows, the check clears endsAtLength and reading continues.
    if (s.endsAtLength && s.position >= *s.length && s.onlyPaddingRemains()) break;
    if (s.available() == 0 && !s.decodeMore()) {
      s.checkComplete();
      break;
    }
    std::size_t n = std::min<std::size_t>(s.available(), frames - done);
    // If endsAtLength is still set here, position lies below the length, so the difference is
    // positive and the copy stops exactly at the stated end.
    if (s.endsAtLength) n = std::min<std::size_t>(n, static_cast<std::size_t>(*s.length - s.position));
    for (std::uint32_t ch = 0; ch < s.fileFormat.channelCount; ++ch) {
      std::memcpy(buffer.channel(ch).data() + done, s.pending[ch].data() + s.pendingOffset, n * sizeof(float));
    }
    s.pendingOffset += n;
    s.position += static_cast<std::int64_t>(n);
    done += static_cast<std::uint32_t>(n);
  }
  buffer.setFrameLength(done);
  return done;
}

}  // namespace quindle::platform::media
