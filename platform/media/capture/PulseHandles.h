// Owners for PulseAudio client handles, each with a named deleter. Only platform/media includes this.
#pragma once

#include "platform/media/capture/PulseLibrary.h"

#include <memory>

namespace quindle::platform::media::pulse {

struct MainloopFreer {
  void operator()(pa_threaded_mainloop* loop) const {
    library().pa_threaded_mainloop_stop(loop);
    library().pa_threaded_mainloop_free(loop);
  }
};
// Contexts and streams are disconnected by their owner under the mainloop lock before this runs.
struct ContextUnref {
  void operator()(pa_context* context) const { library().pa_context_unref(context); }
};
struct StreamUnref {
  void operator()(pa_stream* stream) const { library().pa_stream_unref(stream); }
};
struct OperationUnref {
  void operator()(pa_operation* operation) const { library().pa_operation_unref(operation); }
};

using MainloopPtr = std::unique_ptr<pa_threaded_mainloop, MainloopFreer>;
using ContextPtr = std::unique_ptr<pa_context, ContextUnref>;
using StreamPtr = std::unique_ptr<pa_stream, StreamUnref>;
using OperationPtr = std::unique_ptr<pa_operation, OperationUnref>;

// Holds the threaded mainloop's lock for a scope.
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { library().pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { library().pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

}  // namespace quindle::platform::media::pulse
