/*
 * Turns the .npy records of a zip archive into named arrays of doubles. Both open and fromBytes
 * pass their archive to readArchive, which hands each such record to parseNpy. There the fixed
 * prefix gives the header's length, HeaderReader takes element type, order and shape from the
 * header text, and the data is copied once its length matches the shape. A failed check throws
 * ModelError, so no partly read Npz is returned.
 */
#include "platform/ml/checkpoint/Npz.h"

#include <cstring>

#include "platform/ml/ModelError.h"
#include "platform/ml/checkpoint/ZipArchive.h"

namespace quindle::platform::ml::checkpoint {

namespace {

constexpr std::uint64_t kMaxArrayBytes = std::uint64_t{1} << 30;
constexpr std::int64_t kMaxElements = std::int64_t{1} << 28;

std::string dimsText(const std::vector<std::int64_t>& v) {
  std::string s = "(";
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + (v.size() == 1 ? ",)" : ")");
}

// The header is a Python dict literal of three keys; read as a small grammar, never evaluated.
class HeaderReader {
 public:
  HeaderReader(std::string_view text, const std::string& source) : s_(text), source_(source) {}

  // Takes the keys in whatever order they come, a repeated key overwriting the earlier value, and
  // stops at the closing brace, so padding after it is not looked at.
  void parse(std::string& descr, bool& fortran, std::vector<std::int64_t>& shape) {
    bool haveDescr = false, haveFortran = false, haveShape = false;
    expect('{');
    for (;;) {
      blanks();
      if (peek() == '}') break;
      const std::string key = quoted();
      blanks();
      expect(':');
      blanks();
      if (key == "descr") {
        descr = quoted();
        haveDescr = true;
      } else if (key == "fortran_order") {
        if (s_.substr(pos_, 4) == "True") {
          fortran = true;
          pos_ += 4;
        } else if (s_.substr(pos_, 5) == "False") {
          fortran = false;
          pos_ += 5;
        } else {
          fail("'fortran_order' is neither True nor False");
        }
        haveFortran = true;
      } else if (key == "shape") {
        shape = tuple();
        haveShape = true;
      } else {
        fail("the header has the unknown key '" + key + "'");
      }
      blanks();
      if (peek() == ',') ++pos_;
    }
    if (!haveDescr || !haveFortran || !haveShape) fail("the header lacks 'descr', 'fortran_order' or 'shape'");
  }

 private:
  [[noreturn]] void fail(const std::string& what) const { throw ModelError(source_ + ": " + what); }
  // Past the end it yields a NUL, which the grammar accepts nowhere, so a cut-off header ends in
  // fail instead of an overrun or an endless loop.
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  void blanks() {
    while (peek() == ' ') ++pos_;
  }
  void expect(char c) {
    if (peek() != c) fail(std::string("the header is no NumPy header (expected '") + c + "')");
    ++pos_;
  }
  std::string quoted() {
    const char q = peek();
    if (q != '\'' && q != '"') fail("the header is no NumPy header (expected a quoted key)");
    const std::size_t end = s_.find(q, pos_ + 1);
    if (end == std::string_view::npos) fail("the header has an unterminated string");
    std::string out(s_.substr(pos_ + 1, end - pos_ - 1));
    pos_ = end + 1;
    return out;
  }
  // Reads (3, 4) as two dimensions, (3,) as one and () as none, which parseNpy then counts as a
  // single element.
  std::vector<std::int64_t> tuple() {
    expect('(');
    std::vector<std::int64_t> out;
    for (;;) {
      blanks();
      if (peek() == ')') {
        ++pos_;
        return out;
      }
      std::int64_t v = 0;
      bool digits = false;
      while (peek() >= '0' && peek() <= '9') {
        // Tested before each further digit, so v is at most 2^28 when multiplied by ten and cannot
        // overflow; parseNpy applies the limit to the whole product.
        if (v > kMaxElements) fail("the shape has a dimension that is too large");
        v = v * 10 + (peek() - '0');
        ++pos_;
        digits = true;
      }
      if (!digits) fail("the shape is no tuple of integers");
      if (out.size() >= 16) fail("the shape has more than 16 dimensions");
      out.push_back(v);
      blanks();
      if (peek() == ',') ++pos_;
    }
  }

  std::string_view s_;
  const std::string& source_;
  std::size_t pos_ = 0;
};

}  // namespace

NpyArray Npz::parseNpy(std::span<const std::byte> bytes, const std::string& source) {
  static constexpr unsigned char kMagic[] = {0x93, 'N', 'U', 'M', 'P', 'Y'};
  // Ten bytes cover the magic, the two version bytes and a version 1 length, so the reads up to
  // index 9 stay inside.
  if (bytes.size() < 10 || std::memcmp(bytes.data(), kMagic, 6) != 0)
    throw ModelError(source + ": not a NumPy array (no .npy magic)");
  const auto u8 = [&](std::size_t i) { return static_cast<std::uint32_t>(bytes[i]); };
  const std::uint32_t major = u8(6);
  std::size_t headerLength = 0, headerStart = 0;
  if (major == 1) {
    // Little-endian: bytes 0x76 and 0x00 give 118, which puts the data at 10 + 118 = 128.
    headerLength = u8(8) | (u8(9) << 8);
    headerStart = 10;
  } else if (major == 2 || major == 3) {
    if (bytes.size() < 12) throw ModelError(source + ": the .npy header is cut short");
    headerLength = u8(8) | (u8(9) << 8) | (u8(10) << 16) | (u8(11) << 24);
    headerStart = 12;
  } else {
    throw ModelError(source + ": .npy format version " + std::to_string(major) + " is not known");
  }
  // The size checks above make bytes.size() at least headerStart, so the subtraction cannot wrap.
  if (headerLength > bytes.size() - headerStart) throw ModelError(source + ": the .npy header is cut short");
  const std::string_view header(reinterpret_cast<const char*>(bytes.data() + headerStart), headerLength);
  std::string descr;
  bool fortran = false;
  NpyArray a;
  HeaderReader(header, source).parse(descr, fortran, a.shape);
  std::size_t item = 0;
  if (descr == "<f4") {
    a.dtype = "float32";
    item = 4;
  } else if (descr == "<f8") {
    a.dtype = "float64";
    item = 8;
  } else {
    throw ModelError(source + ": holds elements of type '" + descr +
                     "'; only little-endian float32 ('<f4') and float64 ('<f8') are read");
  }
  if (fortran) throw ModelError(source + ": is stored in Fortran order; only C order is read");
  std::int64_t count = 1;
  for (std::int64_t d : a.shape) {
    // Dividing the limit avoids overflow in the product: with count at 65536, a next d of 5000
    // exceeds 268435456 / 65536 = 4096 and is refused. A zero dimension skips the division and
    // makes count 0.
    if (d != 0 && count > kMaxElements / d) throw ModelError(source + ": shape " + dimsText(a.shape) + " is too large");
    count *= d;
  }
  const std::size_t dataStart = headerStart + headerLength;
  const std::size_t expected = static_cast<std::size_t>(count) * item;
  // The match must be exact: shape (2, 3) of float32 needs 24 bytes, and neither fewer nor more
  // are accepted.
  if (bytes.size() - dataStart != expected)
    throw ModelError(source + ": shape " + dimsText(a.shape) + " of " + a.dtype + " needs " + std::to_string(expected) +
                     " bytes of data, the file holds " + std::to_string(bytes.size() - dataStart));
  a.values.resize(static_cast<std::size_t>(count));
  const std::byte* data = bytes.data() + dataStart;
  for (std::size_t i = 0; i < a.values.size(); ++i) {
    if (item == 4) {
      float f;
      // Copied with memcpy because the header's length decides where the data starts, so it need
      // not be aligned for float or double.
      std::memcpy(&f, data + i * 4, 4);
      a.values[i] = f;
    } else {
      std::memcpy(&a.values[i], data + i * 8, 8);
    }
  }
  return a;
}

namespace {

// Records without the .npy suffix are passed over, and of two with the same name the later one
// stays.
void readArchive(const ZipArchive& zip, std::map<std::string, NpyArray>& arrays) {
  for (const ZipRecord& r : zip.records()) {
    if (!r.name.ends_with(".npy")) continue;
    const std::string name = r.name.substr(0, r.name.size() - 4);
    arrays[name] = Npz::parseNpy(zip.read(r, kMaxArrayBytes), zip.source() + ": array '" + name + "'");
  }
}

}  // namespace

Npz Npz::open(const std::filesystem::path& path) {
  Npz n;
  const ZipArchive zip = ZipArchive::open(path);
  n.source_ = zip.source();
  readArchive(zip, n.arrays_);
  return n;
}

Npz Npz::fromBytes(std::span<const std::byte> bytes, const std::string& source) {
  Npz n;
  const ZipArchive zip = ZipArchive::fromBytes(bytes, source);
  n.source_ = source;
  readArchive(zip, n.arrays_);
  return n;
}

// Shapes are compared dimension by dimension, so (6,) does not pass for (2, 3). The reference
// points into arrays_, so it must not outlive that entry.
const NpyArray& Npz::array(const std::string& name, const std::vector<std::int64_t>& shape) const {
  const auto it = arrays_.find(name);
  if (it == arrays_.end()) throw ModelError(source_ + ": array '" + name + "' is missing");
  if (it->second.shape != shape)
    throw ModelError(source_ + ": array '" + name + "' has shape " + dimsText(it->second.shape) + ", expected " +
                     dimsText(shape));
  return it->second;
}

}  // namespace quindle::platform::ml::checkpoint
