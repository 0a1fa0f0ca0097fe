/*
 * Runs the data through zlib and adds up the output lengths; the compressed bytes themselves are
 * overwritten in a fixed buffer, so memory use does not grow with the input.
 */
#include "platform/foundation/compression/Deflate.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace quindle::platform::compression {

std::size_t deflatedSize(std::span<const unsigned char> data, int level) {
  z_stream stream{};
  // Negative window bits select the raw format, here with a 32 KiB window.
  if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("the compressor could not be set up");
  }
  // Ends the stream on each way out, including the throws below.
  struct End {
    z_stream& s;
    ~End() { deflateEnd(&s); }
  } end{stream};
  std::size_t total = 0;
  unsigned char buffer[16384];
  stream.next_in = const_cast<unsigned char*>(data.data());
  std::size_t remaining = data.size();
  int status = Z_OK;
  do {
    // avail_in is a uInt, so with a 32-bit uInt 5,000,000,000 bytes go in as 4,294,967,295 and
    // then 705,032,705, and only the last chunk is flushed with Z_FINISH.
    const auto chunk = static_cast<uInt>(std::min<std::size_t>(remaining, std::numeric_limits<uInt>::max()));
    stream.avail_in = chunk;
    remaining -= chunk;
    const int flush = remaining == 0 ? Z_FINISH : Z_NO_FLUSH;
    // A full buffer may mean more output is waiting: 40,000 bytes arrive as 16,384, 16,384 and
    // 7,232.
    do {
      stream.next_out = buffer;
      stream.avail_out = sizeof buffer;
      status = deflate(&stream, flush);
      if (status == Z_STREAM_ERROR) throw std::runtime_error("the compressor failed");
      total += sizeof buffer - stream.avail_out;
    } while (stream.avail_out == 0);
  } while (remaining > 0);
  if (status != Z_STREAM_END) throw std::runtime_error("the compressed stream did not end");
  return total;
}

}  // namespace quindle::platform::compression
