// FFmpeg's functions as the media layer calls them: looked up in the four libraries when a program first
// decodes or converts audio. Linked directly, those libraries and the hundred and forty they pull in were
// mapped and relocated at every start of every program, the engine helper's included, which is handed
// samples and never decodes a file. Only platform/media includes this header.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace quindle::platform::media::ffmpeg {

// Each function the media layer uses, by its own name and type, library by library.
// clang-format off
#define QUINDLE_FFMPEG_FUNCTIONS(X)                                                                            \
  X(av_channel_layout_default) X(av_channel_layout_uninit) X(av_frame_alloc) X(av_frame_free) X(av_frame_unref) \
  X(av_get_packed_sample_fmt) X(av_get_sample_fmt_name) X(av_log_format_line2) X(av_log_set_callback)          \
  X(av_log_set_level) X(av_rescale) X(av_rescale_q) X(av_sample_fmt_is_planar) X(av_strerror)                  \
  X(av_packet_alloc) X(av_packet_free) X(av_packet_unref) X(avcodec_alloc_context3) X(avcodec_flush_buffers)   \
  X(avcodec_free_context) X(avcodec_open2) X(avcodec_parameters_to_context) X(avcodec_receive_frame)           \
  X(avcodec_send_packet)                                                                                       \
  X(av_find_best_stream) X(av_read_frame) X(avformat_close_input) X(avformat_find_stream_info)                 \
  X(avformat_open_input) X(avformat_seek_file) X(avio_feof)                                                    \
  X(swr_alloc_set_opts2) X(swr_close) X(swr_convert) X(swr_free) X(swr_get_out_samples) X(swr_init)
// clang-format on

struct Library {
#define QUINDLE_FFMPEG_POINTER(name) decltype(&::name) name = nullptr;
  QUINDLE_FFMPEG_FUNCTIONS(QUINDLE_FFMPEG_POINTER)
#undef QUINDLE_FFMPEG_POINTER
};

// The libraries, loaded on the first call (thread-safe) and kept for the rest of the process. Throws
// MediaError naming the library or function that could not be loaded, on this call and every later one.
[[nodiscard]] const Library& library();

}  // namespace quindle::platform::media::ffmpeg
