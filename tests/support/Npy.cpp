#include "tests/support/Npy.h"

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace quindle::testsupport {

NpyArray readNpy(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto fail = [&](const std::string& why) { throw std::runtime_error("npy file " + path.string() + ": " + why); };
  if (bytes.size() < 10 || bytes.compare(0, 6, "\x93NUMPY") != 0) fail("no .npy magic");
  const int major = static_cast<unsigned char>(bytes[6]);
  std::size_t headerLength = 0, start = 0;
  if (major == 1) {
    headerLength =
        static_cast<unsigned char>(bytes[8]) | (static_cast<std::size_t>(static_cast<unsigned char>(bytes[9])) << 8);
    start = 10;
  } else {
    if (bytes.size() < 12) fail("truncated header");
    for (int i = 0; i < 4; ++i)
      headerLength |= static_cast<std::size_t>(static_cast<unsigned char>(bytes[8 + i])) << (8 * i);
    start = 12;
  }
  if (start + headerLength > bytes.size()) fail("truncated header");
  const std::string header = bytes.substr(start, headerLength);
  // The header is a Python dict literal: {'descr': '<f4', 'fortran_order': False, 'shape': (128, 3000), }
  auto valueAfter = [&](const std::string& key) {
    const auto at = header.find("'" + key + "'");
    if (at == std::string::npos) fail("no '" + key + "' in " + header);
    auto colon = header.find(':', at);
    auto begin = header.find_first_not_of(' ', colon + 1);
    return header.substr(begin);
  };
  const std::string descr = valueAfter("descr");
  // '<f4', '|i8' …: byte order, kind, size.
  if (descr.size() < 5 || descr[0] != '\'' || (descr[1] != '<' && descr[1] != '|'))
    fail("unsupported dtype in " + header);
  const char kind = descr[2];
  const int size = descr[3] - '0';
  if ((kind != 'f' && kind != 'i') || descr[4] != '\'') fail("unsupported dtype in " + header);
  if (valueAfter("fortran_order").rfind("True", 0) == 0) fail("Fortran order is not supported");
  const std::string shapeText = valueAfter("shape");
  if (shapeText.empty() || shapeText[0] != '(') fail("no shape");
  NpyArray out;
  std::int64_t count = 1;
  for (std::size_t i = 1; i < shapeText.size() && shapeText[i] != ')';) {
    if (std::isdigit(static_cast<unsigned char>(shapeText[i]))) {
      std::size_t used = 0;
      out.shape.push_back(std::stoll(shapeText.substr(i), &used));
      count *= out.shape.back();
      i += used;
    } else {
      ++i;
    }
  }
  const std::size_t dataStart = start + headerLength;
  if (bytes.size() - dataStart < static_cast<std::size_t>(count) * static_cast<std::size_t>(size))
    fail("truncated data");
  out.values.resize(static_cast<std::size_t>(count));
  const char* p = bytes.data() + dataStart;
  for (std::int64_t i = 0; i < count; ++i, p += size) {
    if (kind == 'f' && size == 4) {
      float v;
      std::memcpy(&v, p, 4);
      out.values[static_cast<std::size_t>(i)] = v;
    } else if (kind == 'f' && size == 8) {
      double v;
      std::memcpy(&v, p, 8);
      out.values[static_cast<std::size_t>(i)] = v;
    } else if (kind == 'i' && size == 4) {
      std::int32_t v;
      std::memcpy(&v, p, 4);
      out.values[static_cast<std::size_t>(i)] = v;
    } else if (kind == 'i' && size == 8) {
      std::int64_t v;
      std::memcpy(&v, p, 8);
      out.values[static_cast<std::size_t>(i)] = static_cast<double>(v);
    } else
      fail("unsupported element size");
  }
  return out;
}

}  // namespace quindle::testsupport
