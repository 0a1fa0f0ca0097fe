#include "platform/ml/PackedCopy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numeric>

#include "platform/foundation/files/AtomicFile.h"
#include "platform/ml/ThreadPool.h"
#include "tests/support/WhisperCheckpoints.h"

namespace quindle::platform::ml {
namespace {

namespace fs = std::filesystem;
using testsupport::TempFolder;

std::vector<std::byte> pattern(std::size_t n, int seed) {
  std::vector<std::byte> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::byte>((i * 131 + static_cast<std::size_t>(seed)) & 0xFF);
  return v;
}

// Two weights: one of three sections (one of them empty, one not a multiple of the alignment) and one of one.
struct Written {
  TempFolder temp;
  fs::path file = temp.path() / kPackedCopyFileName;
  std::vector<std::vector<std::vector<std::byte>>> data{{pattern(10000, 1), {}, pattern(77, 2)}, {pattern(4096, 3)}};

  Written() {
    std::vector<std::vector<std::span<const std::byte>>> entries;
    for (const auto& e : data) {
      auto& spans = entries.emplace_back();
      for (const auto& s : e) spans.emplace_back(s);
    }
    EXPECT_EQ(writePackedCopy(file, "the key", entries, *ThreadPool::shared()), "");
  }

  // Whether every section reads back as written, and is so where the file is mapped.
  [[nodiscard]] bool readsBack(const PackedCopyReader& r) const {
    bool all = true;
    for (std::size_t e = 0; e < data.size(); ++e)
      for (std::size_t s = 0; s < data[e].size(); ++s) {
        std::vector<std::byte> got(data[e][s].size());
        const bool read = r.read(e, s, got) && got == data[e][s];
        const auto mapped = r.mapped(e, s);
        const bool inPlace = mapped && std::equal(mapped->begin(), mapped->end(), data[e][s].begin(), data[e][s].end());
        EXPECT_EQ(read, inPlace) << "entry " << e << " section " << s;
        all = all && read && inPlace;
      }
    return all;
  }
};

void rewrite(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(PackedCopy, SectionsReadBackOnlyUnderTheirKeyAndNoTemporaryFileIsLeft) {
  Written w;
  std::string why;
  const auto reader = PackedCopyReader::open(w.file, "the key", why);
  ASSERT_NE(reader, nullptr) << why;
  EXPECT_TRUE(w.readsBack(*reader));
  ASSERT_EQ(reader->entries().size(), 2u);
  EXPECT_EQ(reader->entries()[0][1].bytes, 0u);
  std::vector<std::byte> wrongSize(10);
  EXPECT_FALSE(reader->read(0, 0, wrongSize));
  EXPECT_FALSE(reader->read(2, 0, wrongSize));

  EXPECT_EQ(PackedCopyReader::open(w.file, "another key", why), nullptr);
  EXPECT_NE(why.find("another weights file"), std::string::npos) << why;
  EXPECT_EQ(PackedCopyReader::open(w.temp.path() / "none", "the key", why), nullptr);
  EXPECT_EQ(why, "");  // no copy is no fault

  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(w.temp.path())) ++files;
  EXPECT_EQ(files, 1u);
}

// Sections are used where the file is mapped: each starts on the alignment, and stays as it was read while
// the mapping is held, after the reader is gone and the copy replaced by another (as a new import does).
TEST(PackedCopy, ASectionUsedInPlaceIsAlignedAndOutlivesItsReaderAndTheCopyReplaced) {
  Written w;
  std::string why;
  std::shared_ptr<const void> mapping;
  std::span<const std::byte> first, second;
  {
    const auto reader = PackedCopyReader::open(w.file, "the key", why);
    ASSERT_NE(reader, nullptr) << why;
    const auto a = reader->mapped(0, 0), b = reader->mapped(1, 0);
    ASSERT_TRUE(a && b);
    first = *a;
    second = *b;
    mapping = reader->mapping();
  }
  for (const auto bytes : {first, second})
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes.data()) % kPackedSectionAlignment, 0u);
  const std::vector<std::byte> other = pattern(10000, 9);
  ASSERT_EQ(writePackedCopy(w.file, "the key", {{other}}, *ThreadPool::shared()), "");
  EXPECT_TRUE(std::equal(first.begin(), first.end(), w.data[0][0].begin(), w.data[0][0].end()));
  EXPECT_TRUE(std::equal(second.begin(), second.end(), w.data[1][0].begin(), w.data[1][0].end()));
}

// A section read in several pieces, the last not a multiple of the hash's blocks, hashes as one: it reads
// back, and a byte changed in a later piece is still found.
TEST(PackedCopy, ASectionOfManyPiecesReadsBackAndADamagedPieceIsFound) {
  TempFolder temp;
  const fs::path file = temp.path() / kPackedCopyFileName;
  const std::vector<std::byte> big = pattern(600001, 5);
  const std::vector<std::vector<std::span<const std::byte>>> entries{{std::span<const std::byte>(big)}};
  ASSERT_EQ(writePackedCopy(file, "k", entries, *ThreadPool::shared()), "");
  std::string why;
  {
    const auto reader = PackedCopyReader::open(file, "k", why);
    ASSERT_NE(reader, nullptr) << why;
    std::vector<std::byte> got(big.size());
    ASSERT_TRUE(reader->read(0, 0, got));
    EXPECT_EQ(got, big);
  }
  std::string bytes = files::readFile(file);
  bytes[bytes.size() - 100] = static_cast<char>(bytes[bytes.size() - 100] ^ 0x01);
  rewrite(file, bytes);
  const auto reader = PackedCopyReader::open(file, "k", why);
  ASSERT_NE(reader, nullptr) << why;
  std::vector<std::byte> got(big.size());
  EXPECT_FALSE(reader->read(0, 0, got));
  EXPECT_FALSE(reader->mapped(0, 0));
}

// Damage of every kind is found: at opening when the header or the size tells, else when the section is read.
TEST(PackedCopy, DamagedCopiesAreNeverReadAsGood) {
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    bool opens;
    const char* why;
  };
  const Case cases[] = {
      {"truncated by a byte", [](std::string& b) { b.pop_back(); }, false, "truncated"},
      {"truncated inside the header", [](std::string& b) { b.resize(30); }, false, "header ends early"},
      {"cut to nothing", [](std::string& b) { b.clear(); }, false, "not a packed weights copy"},
      {"longer", [](std::string& b) { b += "x"; }, false, "bytes, not the"},
      {"a bit of the header flipped", [](std::string& b) { b[21] = static_cast<char>(b[21] ^ 4); }, false, ""},
      {"another magic", [](std::string& b) { b[0] = 'X'; }, false, "not a packed weights copy"},
      {"a bit of a section flipped", [](std::string& b) { b[200 + 5000] = static_cast<char>(b[200 + 5000] ^ 1); }, true,
       ""},
      {"the last section's first byte flipped",
       [](std::string& b) { b[b.size() - 4096] = static_cast<char>(b[b.size() - 4096] ^ 0x80); }, true, ""},
      {"the last byte flipped", [](std::string& b) { b.back() = static_cast<char>(b.back() ^ 2); }, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Written w;
    std::string bytes = files::readFile(w.file);
    c.damage(bytes);
    rewrite(w.file, bytes);
    std::string why;
    const auto reader = PackedCopyReader::open(w.file, "the key", why);
    EXPECT_EQ(reader != nullptr, c.opens) << why;
    if (reader) {
      EXPECT_FALSE(w.readsBack(*reader));
    } else {
      EXPECT_NE(why, "");
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
  }
}

TEST(PackedCopy, AFailedWriteLeavesNothingBehind) {
  TempFolder temp;
  const std::vector<std::byte> bytes = pattern(100, 1);
  const std::vector<std::vector<std::span<const std::byte>>> entries{{bytes}};
  const std::string failure =
      writePackedCopy(temp.path() / "missing" / kPackedCopyFileName, "k", entries, *ThreadPool::shared());
  EXPECT_NE(failure.find("missing"), std::string::npos) << failure;
  EXPECT_TRUE(fs::is_empty(temp.path()));
}

// A writer killed mid-way leaves its temporary file; the next write removes it once it is surely abandoned,
// but not one another writer may be filling now, nor anything else in the folder.
TEST(PackedCopy, AWriteRemovesTemporaryCopiesLongAbandonedOnly) {
  TempFolder temp;
  const fs::path copy = temp.path() / kPackedCopyFileName;
  const fs::path old = temp.path() / (std::string(kPackedCopyFileName) + ".partial-abc123");
  const fs::path fresh = temp.path() / (std::string(kPackedCopyFileName) + ".partial-def456");
  const fs::path other = temp.path() / "model.safetensors.partial-abc123";
  for (const fs::path& p : {old, fresh, other}) files::writeFileAtomically(p, "half");
  fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(2));
  fs::last_write_time(other, fs::file_time_type::clock::now() - std::chrono::hours(2));
  const std::vector<std::byte> bytes = pattern(100, 1);
  ASSERT_EQ(writePackedCopy(copy, "k", {{bytes}}, *ThreadPool::shared()), "");
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(copy));
}

TEST(PackedCopy, TheHashSeesEveryBitAndTheLength) {
  const std::vector<std::byte> base = pattern(1000, 9);
  const std::uint64_t h = packedHash(base);
  for (std::size_t i : {std::size_t{0}, std::size_t{31}, std::size_t{32}, std::size_t{500}, std::size_t{999}})
    for (int bit = 0; bit < 8; ++bit) {
      auto v = base;
      v[i] ^= static_cast<std::byte>(1 << bit);
      EXPECT_NE(packedHash(v), h) << i << " " << bit;
    }
  EXPECT_NE(packedHash(std::span(base).first(999)), h);
  std::vector<std::byte> longer = base;
  longer.push_back(std::byte{0});
  EXPECT_NE(packedHash(longer), h);
}

TEST(PackedCopy, TheFileKeyChangesWithTheWeightsFileContentAndIsNothingWithoutIt) {
  TempFolder temp;
  const fs::path file = temp.path() / "model.safetensors";
  EXPECT_EQ(packedCopyFileKey(file), std::nullopt);
  files::writeFileAtomically(file, std::string("\x04\0\0\0\0\0\0\0{}  rest", 16));
  const auto first = packedCopyFileKey(file);
  ASSERT_TRUE(first);
  EXPECT_EQ(packedCopyFileKey(file), first);
  // The same length and header, written again (a new file under the name, as a download replaces it).
  files::writeFileAtomically(file, std::string("\x04\0\0\0\0\0\0\0{}  REST", 16));
  EXPECT_NE(packedCopyFileKey(file), first);
}

}  // namespace
}  // namespace quindle::platform::ml
