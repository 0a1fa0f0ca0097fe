/*
 * Loads a whole .npy file into memory and turns its elements into doubles. The first bytes give
 * the place and length of the header, and the header's text gives the element type, the order and
 * the shape. From these follow where the data starts and how many bytes it needs. The file's
 * length is checked before the bytes in question are read, so the order of the steps matters.
 */
#include "tests/support/Npy.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace quindle::testsupport {
namespace {

[[noreturn]] void fail(const std::filesystem::path& path, const std::string& what) {
  throw std::runtime_error(path.string() + ": " + what);
}

template <class T>
void convert(const std::string& bytes, std::size_t offset, std::size_t count, std::vector<double>& out) {
  out.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    T v;
    // The data may start at an address not aligned for T, so each element is copied out, not read
    // through a cast pointer.
    std::memcpy(&v, bytes.data() + offset + i * sizeof(T), sizeof(T));
    // An int64 beyond 2^53 may be rounded here.
    out[i] = static_cast<double>(v);
  }
}

}  // namespace

NpyArray readNpy(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(path, "cannot be opened");
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Ten bytes cover the magic, the two version bytes and the two-byte length of format 1.
  if (bytes.size() < 10 || bytes.compare(0, 6, "\x93NUMPY") != 0) fail(path, "is not a .npy file");
  const int major = static_cast<unsigned char>(bytes[6]);
  std::size_t headerLength = 0, headerStart = 0;
  if (major == 1) {
    // Little-endian; the casts keep bytes from 0x80 up from being sign-extended. Bytes 0x76 0x00
    // give 118.
    headerLength = static_cast<unsigned char>(bytes[8]) | static_cast<std::size_t>(static_cast<unsigned char>(bytes[9]))
                                                              << 8;
    headerStart = 10;
  } else if (major == 2 || major == 3) {
    if (bytes.size() < 12) fail(path, "header is truncated");
    // These versions store the length in four bytes, so the header text starts at 12, not 10.
    for (int i = 0; i < 4; ++i)
      headerLength |= static_cast<std::size_t>(static_cast<unsigned char>(bytes[8 + i])) << (8 * i);
    headerStart = 12;
  } else {
    fail(path, "has unknown format version " + std::to_string(major));
  }
  if (bytes.size() < headerStart + headerLength) fail(path, "header is truncated");
  const std::string header = bytes.substr(headerStart, headerLength);

  // The header is a Python dict literal: {'descr': '<f4', 'fortran_order': False, 'shape': (128, 3000), }
  const auto valueAfter = [&](const std::string& key) -> std::size_t {
    // The quotes are part of the search. In "{'descr': '<f4'" the key is at 1 and the colon at 8,
    // so the result is 10, the value's opening quote.
    const std::size_t at = header.find("'" + key + "'");
    if (at == std::string::npos) fail(path, "header has no '" + key + "': " + header);
    const std::size_t colon = header.find(':', at);
    if (colon == std::string::npos) fail(path, "header is malformed: " + header);
    return header.find_first_not_of(' ', colon + 1);
  };
  const std::size_t descrAt = valueAfter("descr");
  const std::string descr = header.substr(descrAt + 1, header.find('\'', descrAt + 1) - descrAt - 1);
  // Big-endian '>' is turned away because convert copies the bytes as they stand.
  if (descr.size() != 3 || (descr[0] != '<' && descr[0] != '|' && descr[0] != '=') ||
      (descr[1] != 'f' && descr[1] != 'i'))
    fail(path, "element type '" + descr + "' is not supported");
  const char kind = descr[1];
  const int size = descr[2] - '0';
  // Column-by-column data would break the row-major promise of NpyArray.
  if (header.compare(valueAfter("fortran_order"), 4, "True") == 0) fail(path, "is in Fortran order");
  const std::size_t shapeAt = valueAfter("shape");
  const std::size_t shapeEnd = header.find(')', shapeAt);
  if (header[shapeAt] != '(' || shapeEnd == std::string::npos) fail(path, "header has no shape: " + header);

  NpyArray out;
  // Starting at 1 gives the shape "()" its single element; a dimension of 0 makes the count 0.
  std::size_t count = 1;
  for (std::size_t i = shapeAt + 1; i < shapeEnd;) {
    // Brackets, commas and spaces are skipped, so "(128, 3000)" gives 128 and 3000, a count of
    // 384000.
    if (header[i] < '0' || header[i] > '9') {
      ++i;
      continue;
    }
    std::int64_t dim = 0;
    while (i < shapeEnd && header[i] >= '0' && header[i] <= '9') dim = dim * 10 + (header[i++] - '0');
    out.shape.push_back(dim);
    count *= static_cast<std::size_t>(dim);
  }
  const std::size_t dataStart = headerStart + headerLength;
  // For that shape, '<f4' needs 1536000 bytes after the header.
  if (bytes.size() < dataStart + count * static_cast<std::size_t>(size)) fail(path, "data is truncated");
  if (kind == 'f' && size == 4) {
    convert<float>(bytes, dataStart, count, out.values);
  } else if (kind == 'f' && size == 8) {
    convert<double>(bytes, dataStart, count, out.values);
  } else if (kind == 'i' && size == 4) {
    convert<std::int32_t>(bytes, dataStart, count, out.values);
  } else if (kind == 'i' && size == 8) {
    convert<std::int64_t>(bytes, dataStart, count, out.values);
  } else {
    // A type such as "<f2" passes the earlier check of descr and ends here.
    fail(path, std::string("element type ") + kind + std::to_string(size) + " is not supported");
  }
  return out;
}

}  // namespace quindle::testsupport
