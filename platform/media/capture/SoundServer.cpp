/*
 * Lists a PulseAudio server's sources and records from them, driving the asynchronous client
 * library as blocking calls. A call takes the loop lock, starts a request and sleeps until a
 * callback on the loop's thread signals; answers come back through a struct on the caller's stack.
 * A recording gathers samples in one pending buffer that the stream's read callback fills and
 * hands to the consumer whenever it is full. The loop lock guards this state against the loop's
 * thread. A capture shares ownership of its server, so the loop and context outlive the stream,
 * and callbacks are detached before the objects they point to are freed.
 */
#include "platform/media/capture/SoundServer.h"

#include "platform/media/MediaError.h"
#include "platform/media/capture/PulseHandles.h"

#include <algorithm>
#include <utility>

namespace quindle::platform::media {
namespace {

// Reads the context's last error, so it has to run before another call on that context can replace
// the value; record() takes the text before it abandons a stream.
std::string errorText(pa_context* context) {
  return pulse::library().pa_strerror(pulse::library().pa_context_errno(context));
}

// The 0 means that the signalling callback does not wait for the woken thread to respond. A signal
// carries no reason, so waiters check their own condition again after waking.
void signalLoop(pa_threaded_mainloop* loop) { pulse::library().pa_threaded_mainloop_signal(loop, 0); }

// Waits (with the loop lock held) until the operation has finished; false when it could not start.
bool finish(pa_threaded_mainloop* loop, pa_operation* raw) {
  // A null operation means the request was not sent, so no callback would come to end a wait.
  if (raw == nullptr) return false;
  pulse::OperationPtr operation(raw);
  // Waiting gives up the lock while asleep, which lets the loop's thread run the callback. A
  // cancelled operation also leaves this loop, so true means no longer running, not succeeded.
  while (pulse::library().pa_operation_get_state(operation.get()) == PA_OPERATION_RUNNING)
    pulse::library().pa_threaded_mainloop_wait(loop);
  return true;
}

// Copies the strings because the library's info struct is valid only during the callback that
// receives it.
CaptureDevice deviceFrom(const pa_source_info& info) {
  CaptureDevice device;
  device.index = info.index;
  device.name = info.name != nullptr ? info.name : "";
  device.description = info.description != nullptr ? info.description : "";
  device.channelCount = info.sample_spec.channels;
  device.sampleRate = info.sample_spec.rate;
  // For a source that is not a monitor the server gives PA_INVALID_INDEX instead of a sink index.
  device.isMonitor = info.monitor_of_sink != PA_INVALID_INDEX;
  return device;
}

}  // namespace

struct SoundServer::Impl {
  pulse::MainloopPtr loop;
  pulse::ContextPtr context;

  // Also runs when connect() throws halfway, so either handle may still be null.
  ~Impl() {
    if (loop && context) {
      pulse::LoopLock lock(loop.get());
      // Disconnecting changes the context's state, which would otherwise call back into the loop
      // signal during teardown.
      pulse::library().pa_context_set_state_callback(context.get(), nullptr, nullptr);
      pulse::library().pa_context_disconnect(context.get());
      // Released under the lock because the loop's thread is still running and works on the
      // context.
      context.reset();
    }
    context.reset();
    // The lock ended with the block above: the loop must not be stopped and freed while this
    // thread holds it.
    loop.reset();
  }
};

// The stream's callbacks receive this object's raw address, so it must not move in memory. It
// lives on the heap, and handing its unique_ptr to the AudioCapture leaves the address unchanged.
struct AudioCapture::Impl {
  // Keeps the loop and context alive for as long as the capture exists, even if the caller drops
  // its own SoundServer pointer.
  std::shared_ptr<SoundServer> server;
  pulse::StreamPtr stream;
  std::string sourceName;
  SoundServer::Callback callback;
  SoundServer::EndCallback onEnd;
  // Set before onEnd is called, so a further state change cannot report the end twice.
  bool ended = false;
  std::vector<float> pending;    // samples toward the next full buffer, capacity fixed at start
  std::size_t bufferFrames = 0;  // in samples: frames times channels

  // Runs with the loop lock held, on the loop's thread or in deliverPending() on the caller's.
  void deliver() {
    try {
      callback(std::span<const float>(pending));
    } catch (...) {
      // A failing consumer must not unwind into the sound server's thread.
    }
    // Cleared even after a throwing consumer, so accept() finds room again; the capacity is kept.
    pending.clear();
  }

  // Cuts fragments of any size into full buffers. With bufferFrames 960 and 900 samples pending, a
  // fragment of 200 adds 60, delivers, then leaves 140 pending. A full buffer is emptied at once
  // and record() refuses a size of zero, so n is at least 1 and the loop advances.
  void accept(const float* samples, std::size_t count) {
    while (count > 0) {
      const std::size_t n = std::min(count, bufferFrames - pending.size());
      pending.insert(pending.end(), samples, samples + n);
      samples += n;
      count -= n;
      if (pending.size() == bufferFrames) deliver();
    }
  }

  // Installed by record() only once the stream is ready and only when there is an onEnd to call.
  static void onState(pa_stream* stream, void* user) {
    auto* self = static_cast<Impl*>(user);
    const pa_stream_state_t state = pulse::library().pa_stream_get_state(stream);
    // Creating and ready count as good; a failed or terminated stream goes on to report its end.
    if (self->ended || PA_STREAM_IS_GOOD(state)) return;
    self->ended = true;
    const std::string reason =
        pulse::library().pa_strerror(pulse::library().pa_context_errno(pulse::library().pa_stream_get_context(stream)));
    try {
      self->onEnd(reason);
    } catch (...) {
      // As for the data callback: nothing unwinds into the server's thread.
    }
  }

  // Takes every fragment that is waiting, not just the amount announced, by alternating peek and
  // drop.
  static void onRead(pa_stream* stream, std::size_t, void* user) {
    auto* self = static_cast<Impl*>(user);
    while (pulse::library().pa_stream_readable_size(stream) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      // Zero bytes means that nothing was peeked, and then drop must not be called. A hole has a
      // length and is dropped like data.
      if (pulse::library().pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      // A hole in the stream (no data, only a length) is skipped.
      if (data != nullptr) self->accept(static_cast<const float*>(data), bytes / sizeof(float));
      pulse::library().pa_stream_drop(stream);
    }
  }
};

SoundServer::SoundServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SoundServer::~SoundServer() = default;

// Builds the loop and context, starts the loop's thread, then connects and waits until the context
// is ready. A throw on the way lets Impl's destructor undo what exists so far.
std::shared_ptr<SoundServer> SoundServer::connect(const std::string& address) {
  auto impl = std::make_unique<Impl>();
  impl->loop.reset(pulse::library().pa_threaded_mainloop_new());
  if (!impl->loop) throw MediaError("Cannot reach the sound server: out of memory");
  pa_threaded_mainloop* loop = impl->loop.get();
  impl->context.reset(pulse::library().pa_context_new(pulse::library().pa_threaded_mainloop_get_api(loop), "Quindle"));
  if (!impl->context) throw MediaError("Cannot reach the sound server: out of memory");
  pa_context* context = impl->context.get();
  // Set before the thread starts, so no lock is needed yet and no state change can go unsignalled.
  pulse::library().pa_context_set_state_callback(
      context, [](pa_context*, void* user) { signalLoop(static_cast<pa_threaded_mainloop*>(user)); }, loop);
  if (pulse::library().pa_threaded_mainloop_start(loop) < 0)
    throw MediaError("Cannot reach the sound server: no event thread");
  {
    // The loop's thread is running from here on, so the context may be touched only under the
    // lock.
    pulse::LoopLock lock(loop);
    if (pulse::library().pa_context_connect(context, address.empty() ? nullptr : address.c_str(), PA_CONTEXT_NOFLAGS,
                                            nullptr) < 0) {
      throw MediaError("Cannot reach the sound server: " + errorText(context));
    }
    // The state is read before each wait, since waiting after the context had already become ready
    // could sleep for a signal that has passed.
    for (;;) {
      const pa_context_state_t state = pulse::library().pa_context_get_state(context);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) throw MediaError("Cannot reach the sound server: " + errorText(context));
      pulse::library().pa_threaded_mainloop_wait(loop);
    }
  }
  // The constructor is private, which rules out make_shared; a shared_ptr is required because
  // record() calls shared_from_this().
  return std::shared_ptr<SoundServer>(new SoundServer(std::move(impl)));
}

std::vector<CaptureDevice> SoundServer::captureDevices() {
  // Lives on this stack frame while the loop's thread fills it, which works because finish()
  // returns only once the operation is no longer running.
  struct Listing {
    pa_threaded_mainloop* loop;
    std::vector<CaptureDevice> devices;
    bool failed = false;
  } listing{impl_->loop.get(), {}};
  pulse::LoopLock lock(impl_->loop.get());
  const auto onSource = [](pa_context*, const pa_source_info* info, int eol, void* user) {
    auto* l = static_cast<Listing*>(user);
    // The library calls once per source with eol 0, then a last time without an entry: positive at
    // the end of the list, negative on an error.
    if (eol != 0 || info == nullptr) {
      l->failed = eol < 0;
      signalLoop(l->loop);
      return;
    }
    l->devices.push_back(deviceFrom(*info));
  };
  if (!finish(impl_->loop.get(),
              pulse::library().pa_context_get_source_info_list(impl_->context.get(), onSource, &listing)) ||
      listing.failed) {
    throw MediaError("Cannot list the sound server's capture devices: " + errorText(impl_->context.get()));
  }
  return listing.devices;
}

// Asks the server for the name of its default source, then looks that name up in the list of
// sources.
std::optional<CaptureDevice> SoundServer::defaultCaptureDevice() {
  struct Query {
    pa_threaded_mainloop* loop;
    std::string defaultName;
  } query{impl_->loop.get(), {}};
  {
    pulse::LoopLock lock(impl_->loop.get());
    const auto onServer = [](pa_context*, const pa_server_info* info, void* user) {
      auto* q = static_cast<Query*>(user);
      if (info != nullptr && info->default_source_name != nullptr) q->defaultName = info->default_source_name;
      signalLoop(q->loop);
    };
    // If the request cannot start, the name stays empty and the result is absent.
    finish(impl_->loop.get(), pulse::library().pa_context_get_server_info(impl_->context.get(), onServer, &query));
  }
  if (query.defaultName.empty()) return std::nullopt;
  return captureDevice(query.defaultName);
}

std::optional<CaptureDevice> SoundServer::captureDevice(const std::string& name) {
  for (auto& device : captureDevices()) {
    if (device.name == name) return device;
  }
  return std::nullopt;
}

// Takes up to three requests: the default sink's name, that sink's monitor, and the source list to
// describe the monitor.
std::optional<CaptureDevice> SoundServer::defaultSinkMonitor() {
  struct Query {
    pa_threaded_mainloop* loop;
    std::string sinkName;
    std::string monitorName;
    bool hasMonitor = false;
  } query{impl_->loop.get(), {}, {}};
  {
    pulse::LoopLock lock(impl_->loop.get());
    const auto onServer = [](pa_context*, const pa_server_info* info, void* user) {
      auto* q = static_cast<Query*>(user);
      if (info != nullptr && info->default_sink_name != nullptr) q->sinkName = info->default_sink_name;
      signalLoop(q->loop);
    };
    if (!finish(impl_->loop.get(),
                pulse::library().pa_context_get_server_info(impl_->context.get(), onServer, &query))) {
      throw MediaError("Cannot ask the sound server for its playback device: " + errorText(impl_->context.get()));
    }
    // An early return here still releases the lock through its destructor.
    if (query.sinkName.empty()) return std::nullopt;
    const auto onSink = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
      auto* q = static_cast<Query*>(user);
      if (eol != 0 || info == nullptr) {
        signalLoop(q->loop);
        return;
      }
      // The last call of the listing returns above without touching hasMonitor, so the answer from
      // the sink's entry stands.
      q->hasMonitor = info->monitor_source != PA_INVALID_INDEX && info->monitor_source_name != nullptr;
      if (q->hasMonitor) q->monitorName = info->monitor_source_name;
    };
    // A default sink that has gone meanwhile ends the listing with an error and no entry: no monitor.
    finish(impl_->loop.get(), pulse::library().pa_context_get_sink_info_by_name(
                                  impl_->context.get(), query.sinkName.c_str(), onSink, &query));
  }
  if (!query.hasMonitor) return std::nullopt;
  return captureDevice(query.monitorName);
}

// The empty EndCallback also changes the stream's behaviour: without one, the server may move it
// to another source and its end is not reported.
std::unique_ptr<AudioCapture> SoundServer::record(const std::string& sourceName, std::uint32_t sampleRate,
                                                  std::uint32_t bufferFrames, Callback callback) {
  return record(sourceName, Format{sampleRate, 1}, bufferFrames, std::move(callback), {});
}

std::unique_ptr<AudioCapture> SoundServer::record(const std::string& sourceName, Format format,
                                                  std::uint32_t bufferFrames, Callback callback, EndCallback onEnd) {
  const std::string failure = "Cannot record from \"" + sourceName + "\": ";
  // The cast keeps only the low 8 bits, so 257 channels would become 1; the check below therefore
  // tests the original count first.
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, format.sampleRate, static_cast<std::uint8_t>(format.channelCount)};
  if (format.channelCount > PA_CHANNELS_MAX || !pulse::library().pa_sample_spec_valid(&spec) || bufferFrames == 0)
    throw MediaError(failure + "invalid sample rate, channel count or buffer size");
  // Without a channel map the server would pick one for the count; the source's own keeps its layout.
  pa_channel_map map;
  pulse::library().pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);

  auto impl = std::make_unique<AudioCapture::Impl>();
  impl->server = shared_from_this();
  impl->sourceName = sourceName;
  impl->callback = std::move(callback);
  impl->onEnd = std::move(onEnd);
  // Widened before multiplying: 480 frames of 2 channels make 960 samples.
  impl->bufferFrames = std::size_t{bufferFrames} * spec.channels;
  // Reserved here so that accept() does not allocate on the loop's thread.
  impl->pending.reserve(impl->bufferFrames);

  pa_threaded_mainloop* loop = impl_->loop.get();
  pulse::LoopLock lock(loop);
  impl->stream.reset(pulse::library().pa_stream_new(impl_->context.get(), "Recording", &spec, &map));
  if (!impl->stream) throw MediaError(failure + errorText(impl_->context.get()));
  pa_stream* stream = impl->stream.get();
  // During setup the state callback only wakes the wait loop below.
  pulse::library().pa_stream_set_state_callback(
      stream, [](pa_stream*, void* user) { signalLoop(static_cast<pa_threaded_mainloop*>(user)); }, loop);
  // Data may arrive while the wait below has given up the lock, so the consumer can be called
  // before record() returns; impl is fully set up by now.
  pulse::library().pa_stream_set_read_callback(stream, &AudioCapture::Impl::onRead, impl.get());
  pa_buffer_attr attributes{};
  // The value -1 leaves a field to the server; tlength, prebuf and minreq matter only for
  // playback.
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<std::uint32_t>(-1);
  // Asks for fragments of one buffer, in bytes: 960 samples are 3840 bytes. accept() does not rely
  // on getting that size.
  attributes.fragsize = static_cast<std::uint32_t>(impl->bufferFrames * sizeof(float));
  // On failure the stream is released here, under the lock, rather than by the unwinding owner.
  const auto abandon = [&](bool connected) {
    pulse::library().pa_stream_set_state_callback(stream, nullptr, nullptr);
    pulse::library().pa_stream_set_read_callback(stream, nullptr, nullptr);
    if (connected) pulse::library().pa_stream_disconnect(stream);
    impl->stream.reset();
  };
  // PA_STREAM_DONT_MOVE makes the stream end with its source, which is what onEnd reports.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | (impl->onEnd ? PA_STREAM_DONT_MOVE : 0));
  if (pulse::library().pa_stream_connect_record(stream, sourceName.c_str(), &attributes, flags) < 0) {
    const std::string why = errorText(impl_->context.get());
    abandon(false);
    throw MediaError(failure + why);
  }
  for (;;) {
    const pa_stream_state_t state = pulse::library().pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) break;
    if (!PA_STREAM_IS_GOOD(state)) {
      const std::string why = errorText(impl_->context.get());
      abandon(true);
      throw MediaError(failure + why);
    }
    pulse::library().pa_threaded_mainloop_wait(loop);
  }
  // The lock has been held since the ready check, so no state change can slip by before the
  // callbacks are swapped.
  if (impl->onEnd) {
    // From now on the state callback also watches for the end of a running stream.
    pulse::library().pa_stream_set_state_callback(stream, &AudioCapture::Impl::onState, impl.get());
  }
  return std::make_unique<AudioCapture>(std::move(impl));
}

AudioCapture::AudioCapture(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Callbacks run under the loop lock, so taking it waits out one in progress, and none follows once
// they are detached.
AudioCapture::~AudioCapture() {
  pa_threaded_mainloop* loop = impl_->server->impl_->loop.get();
  {
    pulse::LoopLock lock(loop);
    pa_stream* stream = impl_->stream.get();
    pulse::library().pa_stream_set_state_callback(stream, nullptr, nullptr);
    pulse::library().pa_stream_set_read_callback(stream, nullptr, nullptr);
    pulse::library().pa_stream_disconnect(stream);
    // The inner block then frees the lock before impl_ is destroyed, which may drop the last
    // reference to the server and its loop.
    impl_->stream.reset();
  }
}

// Corks the stream and waits for the server's answer, during which buffers may still be delivered.
// Not to be called from the capture's callback: that occupies the loop's thread, which this wait
// depends on.
void AudioCapture::pause() {
  pa_threaded_mainloop* loop = impl_->server->impl_->loop.get();
  pulse::LoopLock lock(loop);
  finish(loop, pulse::library().pa_stream_cork(
                   impl_->stream.get(), 1,
                   [](pa_stream*, int, void* user) { signalLoop(static_cast<pa_threaded_mainloop*>(user)); }, loop));
}

// Uncorks the stream; accept() then carries on filling the partly filled buffer. The rule about
// the calling thread is the same as for pause().
void AudioCapture::resume() {
  pa_threaded_mainloop* loop = impl_->server->impl_->loop.get();
  pulse::LoopLock lock(loop);
  finish(loop, pulse::library().pa_stream_cork(
                   impl_->stream.get(), 0,
                   [](pa_stream*, int, void* user) { signalLoop(static_cast<pa_threaded_mainloop*>(user)); }, loop));
}

// Holding the lock keeps onRead from adding to pending while the consumer reads it. With 140 of
// 960 samples waiting, the consumer gets a span of 140.
void AudioCapture::deliverPending() {
  pa_threaded_mainloop* loop = impl_->server->impl_->loop.get();
  pulse::LoopLock lock(loop);
  if (!impl_->pending.empty()) impl_->deliver();
}

const std::string& AudioCapture::sourceName() const { return impl_->sourceName; }

}  // namespace quindle::platform::media
