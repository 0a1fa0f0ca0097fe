// PulseAudio's client functions as the capture layer calls them: looked up in libpulse when a program
// first reaches the sound server. Linked directly, libpulse and the twenty-five libraries it pulls in
// were mapped and relocated at every start of every program, the engine helper's included, which is
// handed samples and never records. Only platform/media includes this header.
#pragma once

#include <pulse/pulseaudio.h>

namespace quindle::platform::media::pulse {

// Each function the capture layer uses, by its own name and type.
// clang-format off
#define QUINDLE_PULSE_FUNCTIONS(X)                                                                             \
  X(pa_channel_map_init_auto) X(pa_context_connect) X(pa_context_disconnect) X(pa_context_errno)               \
  X(pa_context_get_server_info) X(pa_context_get_sink_info_by_name) X(pa_context_get_source_info_list)         \
  X(pa_context_get_state) X(pa_context_new) X(pa_context_set_state_callback) X(pa_context_unref)               \
  X(pa_operation_get_state) X(pa_operation_unref) X(pa_sample_spec_valid) X(pa_stream_connect_record)          \
  X(pa_stream_cork) X(pa_stream_disconnect) X(pa_stream_drop) X(pa_stream_get_context) X(pa_stream_get_state)  \
  X(pa_stream_new) X(pa_stream_peek) X(pa_stream_readable_size) X(pa_stream_set_read_callback)                 \
  X(pa_stream_set_state_callback) X(pa_stream_unref) X(pa_strerror) X(pa_threaded_mainloop_free)               \
  X(pa_threaded_mainloop_get_api) X(pa_threaded_mainloop_lock) X(pa_threaded_mainloop_new)                     \
  X(pa_threaded_mainloop_signal) X(pa_threaded_mainloop_start) X(pa_threaded_mainloop_stop)                    \
  X(pa_threaded_mainloop_unlock) X(pa_threaded_mainloop_wait)
// clang-format on

struct Library {
#define QUINDLE_PULSE_POINTER(name) decltype(&::name) name = nullptr;
  QUINDLE_PULSE_FUNCTIONS(QUINDLE_PULSE_POINTER)
#undef QUINDLE_PULSE_POINTER
};

// The library, loaded on the first call (thread-safe) and kept for the rest of the process. Throws
// MediaError naming the library or function that could not be loaded, on this call and every later one.
[[nodiscard]] const Library& library();

}  // namespace quindle::platform::media::pulse
