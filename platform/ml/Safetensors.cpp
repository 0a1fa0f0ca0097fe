/*
 * Turns a byte span into named tensor views, and tensor specs into a file. Reading runs from the
 * length prefix through the JSON header to one checked view per entry, then compares neighbouring
 * views for overlap; the views hold addresses inside the given bytes, so those bytes must outlive
 * them. Opening by path does the same over a mapping that the result then owns. Writing fixes
 * order, sizes and offsets first, because the header precedes the data, and then produces the
 * tensors in that same order. Both directions share one type table.
 */
#include "platform/ml/Safetensors.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/ml/MappedFile.h"
#include "platform/ml/ModelError.h"

namespace quindle::platform::ml {

namespace {

using Json = nlohmann::json;

// Headers of real checkpoints are a few hundred kilobytes; a larger claim is a corrupt file.
constexpr std::uint64_t kMaxSafetensorsHeaderBytes = 100u * 1024u * 1024u;

struct TypeName {
  TensorType type;
  const char* name;
  std::size_t size;
};
// Both lookups below and the reader's dtype match go through this table, so a new TensorType needs
// a row here. The size drives byte counts, the alignment check and the writer's order.
constexpr TypeName kTypes[] = {
    {TensorType::f16, "F16", 2},      {TensorType::bf16, "BF16", 2}, {TensorType::f32, "F32", 4},
    {TensorType::f64, "F64", 8},      {TensorType::i8, "I8", 1},     {TensorType::u8, "U8", 1},
    {TensorType::i16, "I16", 2},      {TensorType::i32, "I32", 4},   {TensorType::i64, "I64", 8},
    {TensorType::boolean, "BOOL", 1},
};

[[noreturn]] void failSafetensors(const std::string& source, const std::string& what) {
  throw ModelError("safetensors file " + source + ": " + what);
}

// Starts at the highest byte and shifts it up, so the result does not depend on the host's byte
// order: bytes 10 01 00 00 00 00 00 00 (hex) give 0x0110 = 272.
std::uint64_t readLittle64(const std::byte* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<std::uint64_t>(p[i]);
  return v;
}

TensorView parseEntry(const std::string& name, const Json& entry, const std::string& source,
                      std::span<const std::byte> data) {
  const std::string what = "tensor '" + name + "'";
  if (!entry.is_object()) failSafetensors(source, what + " must be an object");
  TensorView t;
  t.name = name;
  auto dtype = entry.find("dtype");
  if (dtype == entry.end() || !dtype->is_string()) failSafetensors(source, what + " has no dtype");
  const std::string dtypeName = dtype->get<std::string>();
  const TypeName* type = nullptr;
  for (const auto& k : kTypes)
    if (dtypeName == k.name) type = &k;
  if (type == nullptr) failSafetensors(source, what + " has unknown dtype '" + dtypeName + "'");
  t.type = type->type;

  auto shape = entry.find("shape");
  if (shape == entry.end() || !shape->is_array()) failSafetensors(source, what + " has no shape list");
  // Starts at 1, so an empty shape list is a scalar with one element.
  std::uint64_t count = 1;
  for (std::size_t i = 0; i < shape->size(); ++i) {
    const Json& d = (*shape)[i];
    if (!d.is_number_integer())
      failSafetensors(source, what + " dimension " + std::to_string(i) + " is not an integer");
    // An unsigned value of 2^63 or more turns negative in this conversion and is rejected by the
    // next check.
    const std::int64_t v = d.get<std::int64_t>();
    if (v <= 0)
      failSafetensors(source, what + " dimension " + std::to_string(i) + " is " + std::to_string(v) + ", must be > 0");
    // Dividing the limit avoids computing a product that could wrap, and including the element
    // size keeps count * size representable too. With F32, count 2^31 and v 2^31, the limit is
    // 2^31 - 1, so the tensor of 2^64 bytes is refused.
    if (count > std::numeric_limits<std::uint64_t>::max() / static_cast<std::uint64_t>(v) / type->size)
      failSafetensors(source, what + " has too many elements");
    count *= static_cast<std::uint64_t>(v);
    t.shape.push_back(v);
  }

  auto offsets = entry.find("data_offsets");
  if (offsets == entry.end() || !offsets->is_array() || offsets->size() != 2 || !(*offsets)[0].is_number_unsigned() ||
      !(*offsets)[1].is_number_unsigned())
    failSafetensors(source, what + " data_offsets must be two non-negative integers");
  const std::uint64_t begin = (*offsets)[0].get<std::uint64_t>(), end = (*offsets)[1].get<std::uint64_t>();
  // begin <= end has to hold before the subtraction below, which would otherwise wrap around.
  if (begin > end || end > data.size())
    failSafetensors(source, what + " data_offsets [" + std::to_string(begin) + ", " + std::to_string(end) +
                                "] lie outside the " + std::to_string(data.size()) + " data bytes");
  if (end - begin != count * type->size)
    failSafetensors(source, what + " holds " + std::to_string(end - begin) + " bytes, its shape needs " +
                                std::to_string(count * type->size));
  t.data = data.data() + begin;
  t.byteCount = end - begin;
  // Tests the address in memory, not the offset in the file, so the header length matters: with
  // 8-aligned input and a 13-byte header the data starts at byte 21, and an F32 tensor at offset 0
  // fails.
  if (reinterpret_cast<std::uintptr_t>(t.data) % type->size != 0)
    failSafetensors(source, what + " is not aligned to its " + std::to_string(type->size) + "-byte elements");
  return t;
}

}  // namespace

std::size_t tensorTypeSize(TensorType type) {
  for (const auto& k : kTypes)
    if (k.type == type) return k.size;
  return 0;
}

const char* tensorTypeName(TensorType type) {
  for (const auto& k : kTypes)
    if (k.type == type) return k.name;
  return "?";
}

// An empty shape gives 1. For a parsed view the product cannot overflow, since parseEntry has
// matched it against bytes that are really there.
std::int64_t TensorView::elementCount() const {
  std::int64_t n = 1;
  for (auto d : shape) n *= d;
  return n;
}

// The map's transparent comparison looks the name up without building a string. The pointer refers
// to the map's own entry and is null for an unknown name.
const TensorView* Safetensors::find(std::string_view name) const {
  auto it = tensors_.find(name);
  return it == tensors_.end() ? nullptr : &it->second;
}

// Moving hands over the map's nodes and the mapping, so TensorView pointers obtained earlier stay
// valid as long as the new owner lives.
Safetensors::Safetensors(Safetensors&&) noexcept = default;
Safetensors& Safetensors::operator=(Safetensors&&) noexcept = default;
Safetensors::~Safetensors() = default;

Safetensors Safetensors::parse(std::span<const std::byte> bytes, std::string source) {
  if (bytes.size() < 8)
    failSafetensors(source, "is too short for a header (" + std::to_string(bytes.size()) + " bytes)");
  const std::uint64_t headerSize = readLittle64(bytes.data());
  // The subtraction cannot wrap, because inputs shorter than 8 bytes have already been refused.
  if (headerSize > kMaxSafetensorsHeaderBytes || headerSize > bytes.size() - 8)
    failSafetensors(source, "header length " + std::to_string(headerSize) + " exceeds the " +
                                std::to_string(bytes.size() - 8) + " bytes after it");
  const auto* headerBegin = reinterpret_cast<const char*>(bytes.data() + 8);
  Json header;
  try {
    header = Json::parse(headerBegin, headerBegin + headerSize);
  } catch (const Json::exception& e) {
    failSafetensors(source, std::string("header is not valid JSON (") + e.what() + ")");
  }
  if (!header.is_object()) failSafetensors(source, "header must be a JSON object");
  const std::span<const std::byte> data = bytes.subspan(8 + headerSize);

  Safetensors out;
  // source is moved from here on, so later errors must use out.source_.
  out.source_ = std::move(source);
  for (const auto& [name, entry] : header.items()) {
    // This reserved key holds free-form information about the file, not a tensor.
    if (name == "__metadata__") continue;
    if (name.empty()) failSafetensors(out.source_, "a tensor has an empty name");
    out.tensors_.emplace(name, parseEntry(name, entry, out.source_, data));
  }
  // Two tensors sharing bytes would let a write through one show in the other; the format forbids it.
  std::vector<const TensorView*> byStart;
  for (const auto& [name, t] : out.tensors_) byStart.push_back(&t);
  // Once sorted by start, comparing neighbours is enough, as no tensor is empty. Ranges [0, 16)
  // and [8, 12) fail since 16 > 8; [0, 8) and [8, 16) only touch and pass. Gaps are accepted.
  std::sort(byStart.begin(), byStart.end(), [](auto* a, auto* b) { return a->data < b->data; });
  for (std::size_t i = 1; i < byStart.size(); ++i) {
    if (byStart[i - 1]->data + byStart[i - 1]->byteCount > byStart[i]->data)
      failSafetensors(out.source_, "tensor '" + byStart[i]->name + "' overlaps tensor '" + byStart[i - 1]->name + "'");
  }
  return out;
}

std::shared_ptr<const Safetensors> Safetensors::open(const std::filesystem::path& path) {
  auto mapping = std::make_shared<const MappedFile>(path);
  auto parsed = std::make_shared<Safetensors>(parse(mapping->bytes(), path.string()));
  // The views point into the mapping, so the result must keep it alive. If parse throws, the local
  // pointer releases it.
  parsed->mapping_ = std::move(mapping);
  return parsed;
}

void writeSafetensors(const std::filesystem::path& path, const std::vector<TensorSpec>& tensorsIn) {
  // Wider elements first: with the data starting 8-aligned every tensor then starts aligned to its
  // element size, without holes between tensors.
  std::vector<TensorSpec> tensors = tensorsIn;
  std::stable_sort(tensors.begin(), tensors.end(), [](const TensorSpec& a, const TensorSpec& b) {
    return tensorTypeSize(a.type) > tensorTypeSize(b.type);
  });
  Json header = Json::object();
  std::uint64_t offset = 0;
  std::vector<std::uint64_t> sizes;
  for (const auto& t : tensors) {
    // Bytes, not elements: F32 of shape [2, 3] gives 4 * 2 * 3 = 24 and takes [0, 24), so a
    // following U8 of shape [5] takes [24, 29).
    std::uint64_t n = tensorTypeSize(t.type);
    for (auto d : t.shape) {
      if (d <= 0)
        throw ModelError("safetensors file " + path.string() + ": tensor '" + t.name + "' has a dimension " +
                         std::to_string(d));
      n *= static_cast<std::uint64_t>(d);
    }
    header[t.name] = {{"dtype", tensorTypeName(t.type)}, {"shape", t.shape}, {"data_offsets", {offset, offset + n}}};
    sizes.push_back(n);
    offset += n;
  }
  // The padding spaces are legal JSON whitespace and count in the stored length: 61 characters
  // become 64, which puts the data at byte 72.
  std::string text = header.dump();
  while ((8 + text.size()) % 8 != 0) text.push_back(' ');

  const std::filesystem::path temp = path.string() + ".partial";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw ModelError("safetensors file " + path.string() + " cannot be written: " + std::strerror(errno));
  // A write may accept only part of the bytes, so this continues from where it stopped and retries
  // after a signal. On failure it removes the temporary file before throwing.
  auto writeAll = [&](const void* p, std::size_t n) {
    const auto* c = static_cast<const char*>(p);
    while (n > 0) {
      const ssize_t w = ::write(fd, c, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        // Taken before close and remove, which may change errno.
        const std::string why = std::strerror(errno);
        ::close(fd);
        std::filesystem::remove(temp);
        throw ModelError("safetensors file " + path.string() + " cannot be written: " + why);
      }
      c += w;
      n -= static_cast<std::size_t>(w);
    }
  };
  unsigned char length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>((text.size() >> (8 * i)) & 0xFF);
  writeAll(length, 8);
  writeAll(text.data(), text.size());
  std::vector<std::byte> buffer;
  for (std::size_t i = 0; i < tensors.size(); ++i) {
    // Cleared for each tensor, so one without a fill function is written as zeros and fill never
    // sees the previous tensor's bytes. The size must equal the one the header offsets were built
    // from.
    buffer.assign(sizes[i], std::byte{0});
    if (tensors[i].fill) tensors[i].fill(buffer);
    writeAll(buffer.data(), buffer.size());
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on
  // incomplete contents.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    std::filesystem::remove(temp);
    throw ModelError("safetensors file " + path.string() + " cannot be flushed: " + std::strerror(errno));
  }
  // The error_code overload reports failure without throwing, which leaves room to remove the
  // temporary file and raise a ModelError.
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::filesystem::remove(temp);
    throw ModelError("safetensors file " + path.string() + " cannot be renamed into place: " + ec.message());
  }
}

}  // namespace quindle::platform::ml
