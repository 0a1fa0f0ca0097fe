// Feeds arbitrary bytes, as a compiled-model folder's "weights.packed" may hold them, to the stored copy's
// reader: open, then every section read back, and taken where the file is mapped. The first byte picks how the rest is
// taken: odd, as the whole file; even, as a header's fields (key, entries and their section sizes) that are written
// with their right hash, followed by the rest as the sections, so that the runs reach past the header's hash. Nothing
// may crash; a copy that opens accounts for every byte of its file, and a section reads back only when
// its hash matches.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/PackedCopy.h"

namespace {

using namespace quindle::platform::ml;

const std::filesystem::path& copyPath() {
  static const std::filesystem::path folder = [] {
    const auto p = std::filesystem::temp_directory_path() / ("quindle-fuzz-packed-" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    return p;
  }();
  // Replayed in every test run: the folder goes with the process.
  static const int removed = std::atexit(+[] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
  (void)removed;
  static const std::filesystem::path path = folder / kPackedCopyFileName;
  return path;
}

std::uint64_t take(std::string_view& in, std::size_t bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < bytes && !in.empty(); ++i) {
    v |= static_cast<std::uint64_t>(static_cast<unsigned char>(in.front())) << (8 * i);
    in.remove_prefix(1);
  }
  return v;
}

// A header from the input's fields: a key of up to 255 bytes, up to 15 entries of up to 7 sections each,
// each section's size in two bytes and its hash from the body when the input's bit says so.
std::string fromFields(std::string_view in) {
  PackedCopyHeader header;
  header.key = std::string(in.substr(0, take(in, 1)));
  in.remove_prefix(std::min(in.size(), header.key.size()));
  const auto entries = take(in, 1) % 16;
  std::vector<std::uint64_t> sizes;
  for (std::uint64_t e = 0; e < entries; ++e) {
    auto& entry = header.entries.emplace_back();
    const auto sections = take(in, 1) % 8;
    for (std::uint64_t s = 0; s < sections; ++s) entry.push_back({take(in, 2), take(in, 1)});
  }
  std::string body(in);
  // Sections whose hash is their bytes' own, where the body holds them, so that reads can succeed. The
  // header's length does not depend on the hashes; each section starts on the alignment after it.
  const std::size_t headerBytes = encodePackedCopyHeader(header).size();
  std::size_t at = headerBytes;
  for (auto& entry : header.entries) {
    for (PackedSection& s : entry) {
      at = (at + kPackedSectionAlignment - 1) / kPackedSectionAlignment * kPackedSectionAlignment;
      if ((s.hash & 1) != 0 && at - headerBytes + s.bytes <= body.size()) {
        s.hash = packedHash(std::as_bytes(std::span(body.data() + (at - headerBytes), s.bytes)));
      }
      at += s.bytes;
    }
  }
  return encodePackedCopyHeader(header) + body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string file = (data[0] & 1) != 0 ? std::string(rest) : fromFields(rest);
  {
    std::ofstream out(copyPath(), std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
  }
  std::string error;
  const auto parsed = parsePackedCopyHeader(std::as_bytes(std::span(file.data(), file.size())), error);
  std::string why;
  const auto reader = PackedCopyReader::open(copyPath(), parsed ? parsed->header.key : std::string("key"), why);
  if (!reader) {
    if (parsed && why.empty()) std::abort();  // a copy is there: a refusal says why
    return 0;
  }
  std::uint64_t total = parsed->bytes;
  for (const auto& entry : reader->entries()) {
    for (const PackedSection& s : entry)
      total = (total + kPackedSectionAlignment - 1) / kPackedSectionAlignment * kPackedSectionAlignment + s.bytes;
  }
  if (total != file.size()) std::abort();
  std::vector<std::byte> into;
  for (std::size_t e = 0; e < reader->entries().size(); ++e) {
    for (std::size_t s = 0; s < reader->entries()[e].size(); ++s) {
      into.resize(reader->entries()[e][s].bytes);
      const bool read = reader->read(e, s, into);
      if (!into.empty()) (void)reader->read(e, s, std::span(into).first(into.size() - 1));  // a wrong size
      // In place, a section is what a read gives, and refused when a read is.
      const auto mapped = reader->mapped(e, s);
      if (mapped.has_value() != read) std::abort();
      if (mapped && !std::equal(mapped->begin(), mapped->end(), into.begin(), into.end())) std::abort();
    }
  }
  (void)reader->read(reader->entries().size(), 0, into);
  if (reader->mapped(reader->entries().size(), 0)) std::abort();
  return 0;
}
