/*
 * Writes prepared weight sections to one file and reads them back, refusing whatever does not
 * match its header. The writer hashes the sections, encodes the header, and sends both through a
 * temporary file that is renamed into place. The reader parses the header, compares the key, and
 * recomputes each section's offset with the same alignment rule, since offsets are not stored.
 * Opening checks only the header and the file size; a section's own hash is checked when read or
 * mapped asks for it. PackedHasher serves both sides, so changing it or the layout makes existing
 * copies unreadable.
 */
#include "platform/ml/PackedCopy.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/foundation/logfile/LogFile.h"
#include "platform/ml/ThreadPool.h"

namespace quindle::platform::ml {

namespace {

// Eight characters with no terminating zero, so sizeof is exactly the number of bytes in the file.
constexpr char kMagic[8] = {'Q', 'N', 'D', 'L', 'P', 'A', 'C', 'K'};
// 2: sections start on kPackedSectionAlignment.
constexpr std::uint32_t kFormatVersion = 2;
// Bounds that no real copy comes near, so a corrupt header cannot ask for absurd memory or overflow a sum.
constexpr std::uint32_t kMaxKeyBytes = 1u << 20;
constexpr std::uint32_t kMaxEntries = 1u << 20;
constexpr std::uint32_t kMaxSections = 64;
constexpr std::uint64_t kMaxSectionBytes = std::uint64_t{1} << 44;
// A header is read in one piece of at most this; real ones are a few kilobytes.
constexpr std::size_t kMaxHeaderBytes = std::size_t{4} << 20;
// The first attempt at a header; PackedCopyReader::open multiplies it by 4 up to kMaxHeaderBytes:
// 64 KiB, 256 KiB, 1 MiB, 4 MiB.
constexpr std::size_t kFirstHeaderRead = std::size_t{64} << 10;

// Least significant byte first whatever the processor's own order: 2 becomes the bytes 2, 0, 0, 0.
// Cursor::number is the inverse.
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Reads little-endian numbers from a span, remembering when it ran past the end.
struct Cursor {
  std::span<const std::byte> bytes;
  // Never beyond bytes.size(), or the subtraction in number would wrap; whoever moves it directly
  // must check first, as the parser does for the key.
  std::size_t at = 0;
  // Stays set once set, so a caller may read several numbers and test once afterwards.
  bool short_ = false;

  std::uint64_t number(int width) {
    if (bytes.size() - at < static_cast<std::size_t>(width)) {
      // Jumping to the end makes later reads fail as well, so no number is put together from
      // misplaced bytes. The 0 returned here means nothing until short_ has been tested.
      short_ = true;
      at = bytes.size();
      return 0;
    }
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(bytes[at + static_cast<std::size_t>(i)]) << (8 * i);
    at += static_cast<std::size_t>(width);
    return v;
  }
};

// Null means standard error. Atomic, because the sink may be replaced while another thread logs.
std::atomic<PackedCopyLog> logSink{nullptr};

// Rounds up to the next section start: 4096 stays 4096 and 4097 becomes 8192. Reader and writer
// both place sections with it, so they agree on every offset.
std::uint64_t alignedUp(std::uint64_t at) {
  return (at + kPackedSectionAlignment - 1) / kPackedSectionAlignment * kPackedSectionAlignment;
}

// Closes a descriptor when it goes.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  // Hands the descriptor to the caller and leaves -1, so the destructor does not close it a second
  // time.
  int release() { return std::exchange(fd, -1); }
};

// pread takes its offset explicitly and leaves the file position alone, so threads can share one
// descriptor. A short count continues the loop, an interrupted call is repeated, and the end of
// the file before all bytes have arrived is a failure.
bool readAll(int fd, std::byte* to, std::size_t bytes, std::uint64_t offset) {
  while (bytes > 0) {
    const ssize_t n = ::pread(fd, to, std::min<std::size_t>(bytes, std::size_t{1} << 30), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    to += n;
    bytes -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Writes at the file position, so successive calls append; writePackedCopy relies on this for
// header, padding and sections.
bool writeAll(int fd, const std::byte* from, std::size_t bytes) {
  while (bytes > 0) {
    const ssize_t n = ::write(fd, from, std::min<std::size_t>(bytes, std::size_t{1} << 30));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    from += n;
    bytes -= static_cast<std::size_t>(n);
  }
  return true;
}

// Fills from the right and always gives 16 digits: 255 becomes 00000000000000ff.
std::string hex(std::uint64_t v) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4) s[static_cast<std::size_t>(i)] = digits[v & 15];
  return s;
}

// Temporary copies a writer left when it was killed mid-way: each is as large as the copy. One younger than
// this may be another process's copy being written now, and is left alone.
constexpr auto kAbandoned = std::chrono::hours(1);

// Best effort: a folder that cannot be listed ends the scan, and a file whose time cannot be read
// is left in place. The prefix must match the temporary name that writePackedCopy builds.
void removeAbandonedPartials(const std::filesystem::path& path) {
  const std::string prefix = path.filename().string() + ".partial-";
  std::error_code ec;
  const auto now = std::filesystem::file_time_type::clock::now();
  for (std::filesystem::directory_iterator it(path.parent_path().empty() ? "." : path.parent_path(), ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind(prefix, 0) != 0) continue;
    std::error_code ignored;
    const auto written = std::filesystem::last_write_time(it->path(), ignored);
    if (!ignored && now - written > kAbandoned) std::filesystem::remove(it->path(), ignored);
  }
}

// Both are odd, which makes multiplication modulo 2^64 reversible; an even factor would lose bits.
constexpr std::uint64_t kOdd = 0x9E3779B97F4A7C15ull, kOdd2 = 0xC2B2AE3D27D4EB4Full;

// The hash taken piece by piece: every piece but the last a multiple of 32 bytes, so that the result is
// packedHash of the pieces joined.
class PackedHasher {
 public:
  // Takes whole 32-byte blocks as four words, then the remaining bytes one at a time. 70 bytes
  // make two blocks and six single bytes, which go to lanes 0, 1, 2, 3, 0, 1. A piece of another
  // length before the last would send its tail through the byte loop and change the result.
  void add(std::span<const std::byte> bytes) {
    const std::byte* p = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    // Four independent lanes keep the multiplier busy; each step is a bijection of the word it takes in,
    // so a word changed anywhere changes its lane, and the lanes are mixed into the result one by one.
    for (; i + 32 <= n; i += 32) {
      for (std::size_t j = 0; j < 4; ++j) {
        std::uint64_t w;
        // memcpy because p need not be aligned for a 64-bit load.
        std::memcpy(&w, p + i + 8 * j, 8);
        lane_[j] = std::rotl((lane_[j] ^ w) * kOdd, 31);
      }
    }
    for (std::size_t j = 0; i < n; ++i, ++j) {
      const std::uint64_t w = static_cast<std::uint64_t>(p[i]) + 1;
      lane_[j % 4] = std::rotl((lane_[j % 4] ^ w) * kOdd, 31);
    }
    total_ += n;
  }

  [[nodiscard]] std::uint64_t result() const {
    // The length enters the result too, so it does not rest on the lanes alone.
    std::uint64_t h = total_ * kOdd2;
    for (const std::uint64_t l : lane_) {
      h = (h ^ l) * kOdd;
      h ^= h >> 29;
    }
    return h;
  }

 private:
  std::uint64_t lane_[4] = {kOdd, kOdd2, ~kOdd, ~kOdd2};
  std::uint64_t total_ = 0;
};

}  // namespace

std::uint64_t packedHash(std::span<const std::byte> bytes) {
  PackedHasher hasher;
  hasher.add(bytes);
  return hasher.result();
}

// The fields must follow the order in which parsePackedCopyHeader reads them. A key of 10 bytes
// and one entry with two sections take 8 + 12 + 10 + 4 + 32 + 8 = 74 bytes.
std::string encodePackedCopyHeader(const PackedCopyHeader& header) {
  std::string out(kMagic, sizeof kMagic);
  put32(out, kFormatVersion);
  put32(out, static_cast<std::uint32_t>(header.key.size()));
  put32(out, static_cast<std::uint32_t>(header.entries.size()));
  out += header.key;
  for (const auto& entry : header.entries) {
    put32(out, static_cast<std::uint32_t>(entry.size()));
    for (const PackedSection& s : entry) {
      put64(out, s.bytes);
      put64(out, s.hash);
    }
  }
  // The hash is computed before put64 appends it, so it covers everything up to but not including
  // itself.
  put64(out, packedHash(std::as_bytes(std::span(out.data(), out.size()))));
  return out;
}

// Checks the magic, the version, then the limits, and the hash last, because the hash's position
// is known only after walking the entries. The words "ends early" are more than a message:
// PackedCopyReader::open searches for them to decide whether a longer read could help, so they
// must change in both places.
std::optional<ParsedPackedHeader> parsePackedCopyHeader(std::span<const std::byte> bytes, std::string& error) {
  if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    error = "it is not a packed weights copy";
    return std::nullopt;
  }
  Cursor c{bytes, sizeof kMagic};
  const auto version = c.number(4);
  const auto keyBytes = c.number(4);
  const auto entryCount = c.number(4);
  if (c.short_) {
    error = "its header ends early";
    return std::nullopt;
  }
  // Comes before any other field is judged, since another version may give those fields another
  // meaning.
  if (version != kFormatVersion) {
    error = "it has format version " + std::to_string(version) + ", not " + std::to_string(kFormatVersion);
    return std::nullopt;
  }
  if (keyBytes > kMaxKeyBytes || entryCount > kMaxEntries) {
    error = "its header gives " + std::to_string(keyBytes) + " key bytes and " + std::to_string(entryCount) +
            " entries, more than any copy holds";
    return std::nullopt;
  }
  ParsedPackedHeader parsed;
  // Compares with what is left instead of adding to the position; c.at is at most bytes.size(), so
  // the subtraction cannot wrap.
  if (bytes.size() - c.at < keyBytes) {
    error = "its header ends early";
    return std::nullopt;
  }
  parsed.header.key.assign(reinterpret_cast<const char*>(bytes.data() + c.at), keyBytes);
  c.at += keyBytes;
  // Stops at the first short read, so a large entry count in a small input does not grow the
  // vector to that count.
  for (std::uint64_t e = 0; e < entryCount && !c.short_; ++e) {
    const auto sections = c.number(4);
    if (sections > kMaxSections) {
      error = "its entry " + std::to_string(e) + " has " + std::to_string(sections) + " sections";
      return std::nullopt;
    }
    auto& entry = parsed.header.entries.emplace_back();
    for (std::uint64_t s = 0; s < sections && !c.short_; ++s) {
      // Braces evaluate from left to right, so the size is read before the hash; in a call with
      // parentheses the order would be open.
      PackedSection section{c.number(8), c.number(8)};
      if (section.bytes > kMaxSectionBytes) {
        error = "its entry " + std::to_string(e) + " has a section of " + std::to_string(section.bytes) + " bytes";
        return std::nullopt;
      }
      entry.push_back(section);
    }
  }
  // Marks where the stored hash begins, before reading it moves the cursor.
  const std::size_t hashed = c.at;
  const auto hash = c.number(8);
  if (c.short_) {
    error = "its header ends early";
    return std::nullopt;
  }
  if (hash != packedHash(bytes.first(hashed))) {
    error = "its header is corrupt";
    return std::nullopt;
  }
  // Includes the trailing hash, so it is the position from which the first section's start is
  // rounded up.
  parsed.bytes = c.at;
  return parsed;
}

// Joins the file's identity, size and modification time with a hash of its tensor table, so the
// weights themselves are not read. fstat works on the opened descriptor, so the details and the
// table come from the same file even if the path is replaced meanwhile.
std::optional<std::string> packedCopyFileKey(const std::filesystem::path& weightsFile) {
  Fd fd(::open(weightsFile.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0) return std::nullopt;
  // The safetensors header: its length, then the tensor table itself.
  std::byte length[8];
  std::uint64_t tableBytes = 0;
  if (readAll(fd.fd, length, 8, 0))
    for (int i = 0; i < 8; ++i) tableBytes |= static_cast<std::uint64_t>(length[i]) << (8 * i);
  // Limits a length taken from the file to what can follow its 8 bytes: at most 992 in a file of
  // 1000. The inner minimum keeps a file of 5 bytes at 5 - 5 = 0 instead of wrapping around.
  tableBytes =
      std::min<std::uint64_t>(tableBytes, static_cast<std::uint64_t>(st.st_size) -
                                              std::min<std::uint64_t>(8, static_cast<std::uint64_t>(st.st_size)));
  // Of a table beyond 100 MiB only that much is read and hashed.
  tableBytes = std::min<std::uint64_t>(tableBytes, std::uint64_t{100} << 20);
  std::vector<std::byte> table(static_cast<std::size_t>(tableBytes));
  if (!readAll(fd.fd, table.data(), table.size(), 8)) return std::nullopt;
  return "weights device " + std::to_string(st.st_dev) + " inode " + std::to_string(st.st_ino) + " size " +
         std::to_string(st.st_size) + " modified " + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + " header " + hex(packedHash(table));
}

// Passing null brings back standard error.
void setPackedCopyLog(PackedCopyLog log) { logSink.store(log); }

void logPackedCopy(std::string_view line) {
  // Loaded once, so the pointer tested is the pointer called even if the sink changes in between.
  if (const PackedCopyLog log = logSink.load()) {
    log(line);
    return;
  }
  logfile::writeStandardError(std::string(line) + "\n");
}

// Owns one mapped range and unmaps it when the last shared_ptr goes. Copying is off because two
// owners would unmap the same range twice.
struct PackedCopyReader::Mapping {
  const std::byte* data = nullptr;
  std::size_t bytes = 0;
  Mapping(const std::byte* d, std::size_t n) : data(d), bytes(n) {}
  ~Mapping() { ::munmap(const_cast<std::byte*>(data), bytes); }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
};

PackedCopyReader::PackedCopyReader(int fd, PackedCopyHeader header, std::vector<std::vector<std::uint64_t>> offsets,
                                   std::shared_ptr<const Mapping> mapping)
    : fd_(fd), header_(std::move(header)), offsets_(std::move(offsets)), mapping_(std::move(mapping)) {}

// Closes only the descriptor. The mapping has its own count, so sections used in place outlive the
// reader while someone holds mapping().
PackedCopyReader::~PackedCopyReader() { ::close(fd_); }

std::unique_ptr<PackedCopyReader> PackedCopyReader::open(const std::filesystem::path& path, const std::string& key,
                                                         std::string& why) {
  why.clear();
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) {
    // A missing file is the ordinary case of no copy yet, so why stays empty for it.
    if (errno != ENOENT) why = std::string("it cannot be opened: ") + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "it is not a regular file";
    return nullptr;
  }
  const auto fileBytes = static_cast<std::uint64_t>(st.st_size);
  const std::size_t most = static_cast<std::size_t>(std::min<std::uint64_t>(fileBytes, kMaxHeaderBytes));
  // A header is a few kilobytes: read a little, and more only while it ends beyond what was read.
  std::optional<ParsedPackedHeader> parsed;
  for (std::size_t size = std::min<std::size_t>(most, kFirstHeaderRead);; size = std::min(most, 4 * size)) {
    std::vector<std::byte> start(size);
    if (!readAll(fd.fd, start.data(), start.size(), 0)) {
      why = "it cannot be read";
      return nullptr;
    }
    parsed = parsePackedCopyHeader(start, why);
    // Reads again only when the header was cut off and the file, within the limit, has more to
    // give. Other errors would not change with more bytes, and size == most also ends the loop for
    // an empty file.
    if (parsed || size == most || why.find("ends early") == std::string::npos) break;
  }
  if (!parsed) return nullptr;
  if (parsed->header.key != key) {
    why = "it was made from another weights file or for another build or processor";
    return nullptr;
  }
  // Every section within the file, checked before any sum could pass the largest number: a header may
  // give sizes whose sum wraps around.
  std::vector<std::vector<std::uint64_t>> offsets;
  // Repeats the writer's layout. A header of 74 bytes with sections of 5000 and 10 puts them at
  // 4096 and 12288 (9096 rounded up), so the file must hold exactly 12298 bytes.
  std::uint64_t at = parsed->bytes;
  bool beyond = false;
  for (const auto& entry : parsed->header.entries) {
    auto& o = offsets.emplace_back();
    for (const PackedSection& s : entry) {
      at = alignedUp(at);
      // The first test must come first: it keeps fileBytes - at from wrapping when the rounding
      // alone has passed the end.
      if (at > fileBytes || s.bytes > fileBytes - at) beyond = true;
      if (beyond) break;
      o.push_back(at);
      at += s.bytes;
    }
    if (beyond) break;
  }
  // Surplus bytes are refused as well as missing ones.
  if (beyond || fileBytes != at) {
    why = "it holds " + std::to_string(fileBytes) + " bytes, " +
          (beyond ? std::string("fewer than its header gives (truncated)")
                  : "not the " + std::to_string(at) + " its header gives");
    return nullptr;
  }
  // Mapped whole and at once, from the descriptor whose header was just read: a copy renamed over it now
  // does not change what this reader sees.
  std::shared_ptr<const Mapping> mapping;
  if (fileBytes > 0) {
    // A failure here is not an error: mapping stays null, mapped then returns nothing, and read
    // still works through the descriptor.
    void* data = ::mmap(nullptr, static_cast<std::size_t>(fileBytes), PROT_READ, MAP_SHARED, fd.fd, 0);
    if (data != MAP_FAILED)
      mapping =
          std::make_shared<const Mapping>(static_cast<const std::byte*>(data), static_cast<std::size_t>(fileBytes));
  }
  // The constructor is private, so std::make_unique cannot reach it. The reader takes over the
  // descriptor from fd.
  return std::unique_ptr<PackedCopyReader>(
      new PackedCopyReader(fd.release(), std::move(parsed->header), std::move(offsets), std::move(mapping)));
}

// When this returns false, into may already hold some or all of the section's bytes, unverified,
// and must not be used.
bool PackedCopyReader::read(std::size_t entry, std::size_t section, std::span<std::byte> into) const {
  if (entry >= header_.entries.size() || section >= header_.entries[entry].size()) return false;
  const PackedSection& s = header_.entries[entry][section];
  if (s.bytes != into.size()) return false;
  // A piece at a time, each hashed while the read has just left it in the cache: hashed after a read of
  // the whole section, every byte came from memory a second time.
  constexpr std::size_t kPiece = std::size_t{256} << 10;
  PackedHasher hasher;
  for (std::size_t at = 0; at < into.size(); at += kPiece) {
    const std::span<std::byte> piece = into.subspan(at, std::min(kPiece, into.size() - at));
    if (!readAll(fd_, piece.data(), piece.size(), offsets_[entry][section] + at)) return false;
    hasher.add(piece);
  }
  return hasher.result() == s.hash;
}

// Hashes the whole section on each call, so callers should keep the span instead of asking again.
// It does not hold the mapping itself; take mapping() along with it.
std::optional<std::span<const std::byte>> PackedCopyReader::mapped(std::size_t entry, std::size_t section) const {
  if (!mapping_ || entry >= header_.entries.size() || section >= header_.entries[entry].size()) return std::nullopt;
  const PackedSection& s = header_.entries[entry][section];
  const std::span<const std::byte> bytes(mapping_->data + offsets_[entry][section], static_cast<std::size_t>(s.bytes));
  if (packedHash(bytes) != s.hash) return std::nullopt;
  return bytes;
}

std::shared_ptr<const void> PackedCopyReader::mapping() const { return mapping_; }

// Hashes first, because the header that starts the file contains them. The spans in entries must
// stay valid and unchanged until the return, or the stored hashes would not fit the bytes written.
std::string writePackedCopy(const std::filesystem::path& path, const std::string& key,
                            const std::vector<std::vector<std::span<const std::byte>>>& entries, ThreadPool& pool) {
  PackedCopyHeader header{key, {}};
  // One list of (entry, section) pairs, so the pool divides the work by section even when one
  // entry holds most of them.
  std::vector<std::pair<std::size_t, std::size_t>> flat;
  for (std::size_t e = 0; e < entries.size(); ++e) {
    auto& out = header.entries.emplace_back();
    for (std::size_t s = 0; s < entries[e].size(); ++s) {
      // The hash is 0 until the pool fills it in. All slots exist before that loop starts, so no
      // vector grows while its elements are being written.
      out.push_back({entries[e][s].size(), 0});
      flat.emplace_back(e, s);
    }
  }
  pool.parallelFor(flat.size(), [&](std::size_t b, std::size_t end, int) {
    for (std::size_t i = b; i < end; ++i) {
      const auto [e, s] = flat[i];
      header.entries[e][s].hash = packedHash(entries[e][s]);
    }
  });
  const std::string head = encodePackedCopyHeader(header);

  removeAbandonedPartials(path);
  // Beside the target, so that rename stays within one file system, where it replaces the old copy
  // in a single step. mkstemp needs the six X at the end and writes the chosen name into temp.
  std::string temp = path.string() + ".partial-XXXXXX";
  Fd fd(::mkstemp(temp.data()));
  if (fd.fd < 0) return "a temporary file beside " + path.string() + " cannot be made: " + std::strerror(errno);
  // Builds the message before unlinking, because unlink may overwrite errno.
  auto fail = [&](const std::string& what) {
    const std::string message = what + " " + temp + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return message;
  };
  // mkstemp creates the file for its owner alone; this lets other users read the copy.
  if (::fchmod(fd.fd, 0644) != 0) return fail("cannot set the mode of");
  if (!writeAll(fd.fd, reinterpret_cast<const std::byte*>(head.data()), head.size())) return fail("cannot write");
  std::uint64_t at = head.size();
  static constexpr std::byte zeros[kPackedSectionAlignment] = {};
  for (const auto& entry : entries)
    for (const auto& section : entry) {
      // At most 4095 bytes, so the one block of zeros is enough. An empty section is padded as
      // well, as the reader's layout expects.
      const std::uint64_t padding = alignedUp(at) - at;
      if (!writeAll(fd.fd, zeros, static_cast<std::size_t>(padding)) ||
          !writeAll(fd.fd, section.data(), section.size()))
        return fail("cannot write");
      at += padding + section.size();
    }
  // Before the rename: otherwise a crash could leave the final name on a file whose contents never
  // reached the disk.
  if (::fsync(fd.fd) != 0) return fail("cannot flush");
  // Closed by hand because close may still report a write error, which the destructor would drop.
  // release comes first so the descriptor is not closed twice.
  if (::close(fd.release()) != 0) return fail("cannot close");
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail("cannot rename to " + path.string() + ":");
  const Fd folder(
      ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Makes the rename itself last through a crash. Its result is ignored because the complete copy
  // is already in place under its final name.
  if (folder.fd >= 0) (void)::fsync(folder.fd);
  return {};
}

}  // namespace quindle::platform::ml
