// Owners for the FFmpeg handles the decoder uses, each with a named deleter, and the text of an FFmpeg
// error code. Only platform/media includes this header.
#pragma once

#include <memory>
#include <string>

#include "platform/media/decode/FfmpegLibrary.h"

namespace quindle::platform::media::ffmpeg {

struct FormatCloser {
  void operator()(AVFormatContext* context) const { library().avformat_close_input(&context); }
};
struct CodecFreer {
  void operator()(AVCodecContext* context) const { library().avcodec_free_context(&context); }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const { library().av_packet_free(&packet); }
};
struct FrameFreer {
  void operator()(AVFrame* frame) const { library().av_frame_free(&frame); }
};
struct ResamplerFreer {
  void operator()(SwrContext* context) const { library().swr_free(&context); }
};

using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerFreer>;

// "Invalid data found when processing input", followed by what the library last logged on this thread
// at error level, in parentheses, when that adds anything.
[[nodiscard]] std::string describeError(int code);

// Routes the library's own log to a per-thread record of its last error line instead of standard error.
// Idempotent and thread-safe; every entry point of the media layer calls it before using the library.
void installLogCapture();

// Forgets the last error line recorded on this thread.
void clearLastLogLine();

}  // namespace quindle::platform::media::ffmpeg
