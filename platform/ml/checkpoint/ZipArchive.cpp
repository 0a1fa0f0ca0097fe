/*
 * Opens a zip archive from a path or from memory, copies its directory into a list once, and reads
 * single records on request. Both ways of opening end in the same private constructor, which owns
 * the libzip handle and refuses an archive with an incomplete entry. Reading relies on the sizes
 * in that list: the limits are tested before memory is allocated, and the bytes that arrive are
 * then counted against the declared size.
 */
#include "platform/ml/checkpoint/ZipArchive.h"

#include <zip.h>

#include "platform/ml/ModelError.h"

namespace quindle::platform::ml::checkpoint {

namespace {

// A compressed record expanding more than this is refused before it is inflated: deflate reaches about
// 1000:1 only on degenerate data, which no checkpoint holds.
constexpr std::uint64_t kMaxExpansion = 200;
// Below this size any ratio is harmless.
constexpr std::uint64_t kSmallRecord = 1 << 20;
// The most that one zip_fread() call is asked for, 1 MiB.
constexpr zip_int64_t kChunk = 1 << 20;

// Needed where zip_open() fails, since there is then no archive handle to ask for the message,
// only a code. The text is copied before zip_error_fini() releases it.
std::string zipErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

}  // namespace

// Owns the libzip handle. zip_discard() closes it without writing anything back, which suits an
// archive opened read-only.
struct ZipArchive::Handle {
  zip_t* zip = nullptr;
  ~Handle() {
    if (zip != nullptr) zip_discard(zip);
  }
};

ZipArchive::ZipArchive(std::unique_ptr<Handle> handle, std::string source)
    : handle_(std::move(handle)), source_(std::move(source)) {
  const zip_int64_t count = zip_get_num_entries(handle_->zip, 0);
  if (count < 0) throw ModelError(source_ + ": the zip directory cannot be read");
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(handle_->zip, static_cast<zip_uint64_t>(i), 0, &st) != 0)
      throw ModelError(source_ + ": zip record " + std::to_string(i) +
                       " cannot be read: " + zip_strerror(handle_->zip));
    const zip_uint64_t needed = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD;
    // libzip flags which fields of the entry it could fill in; each one used below must be
    // present.
    if ((st.valid & needed) != needed || st.name == nullptr)
      throw ModelError(source_ + ": zip record " + std::to_string(i) + " has an incomplete directory entry");
    // The name is copied, and the index is kept so that read() can open the record by position.
    // Two records of the same name therefore stay apart.
    records_.push_back({st.name, st.size, st.comp_size, st.comp_method == ZIP_CM_STORE, static_cast<std::uint64_t>(i)});
  }
}

ZipArchive ZipArchive::open(const std::filesystem::path& path) {
  int code = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (zip == nullptr) throw ModelError(path.string() + ": not a readable zip archive (" + zipErrorText(code) + ")");
  auto handle = std::make_unique<Handle>();
  handle->zip = zip;
  return ZipArchive(std::move(handle), path.string());
}

ZipArchive ZipArchive::fromBytes(std::span<const std::byte> bytes, std::string source) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer; it keeps pointing at the caller's bytes.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (src == nullptr) {
    const std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw ModelError(source + ": " + text);
  }
  zip_t* zip = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (zip == nullptr) {
    // Opening takes over the source only when it succeeds, so after a failure it must be freed
    // here.
    zip_source_free(src);
    const std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw ModelError(source + ": not a readable zip archive (" + text + ")");
  }
  zip_error_fini(&error);
  auto handle = std::make_unique<Handle>();
  handle->zip = zip;
  return ZipArchive(std::move(handle), std::move(source));
}

ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

// Returns the first record of that name, or null. The pointer goes into records_, which only the
// constructor fills.
const ZipRecord* ZipArchive::find(const std::string& name) const {
  for (const ZipRecord& r : records_)
    if (r.name == name) return &r;
  return nullptr;
}

std::vector<std::byte> ZipArchive::read(const ZipRecord& record, std::uint64_t maxBytes) const {
  const std::string where = source_ + ": record '" + record.name + "'";
  if (record.size > maxBytes)
    throw ModelError(where + " holds " + std::to_string(record.size) + " bytes, more than the " +
                     std::to_string(maxBytes) + " it may have");
  // With 10000 compressed bytes, 2000000 pass (2000000 / 200 = 10000, not more) and 2010000 are
  // refused (10050). Dividing the size instead of multiplying the compressed size avoids overflow.
  if (!record.stored && record.size > kSmallRecord && record.size / kMaxExpansion > record.compressedSize)
    throw ModelError(where + " would expand from " + std::to_string(record.compressedSize) + " to " +
                     std::to_string(record.size) + " bytes; refusing it as a zip bomb");
  zip_file_t* file = zip_fopen_index(handle_->zip, record.index, 0);
  if (file == nullptr) throw ModelError(where + " cannot be opened: " + zip_strerror(handle_->zip));
  // Closes the record on every way out, the exceptions below included.
  struct Closer {
    zip_file_t* f;
    ~Closer() { zip_fclose(f); }
  } closer{file};
  std::vector<std::byte> out(static_cast<std::size_t>(record.size));
  std::uint64_t done = 0;
  while (done < record.size) {
    const zip_uint64_t want = std::min<std::uint64_t>(record.size - done, kChunk);
    const zip_int64_t got = zip_fread(file, out.data() + done, want);
    if (got < 0) throw ModelError(where + " cannot be read: " + zip_file_strerror(file));
    // An early end leaves the loop without an error from libzip; the comparison after it reports
    // the shortfall.
    if (got == 0) break;
    done += static_cast<std::uint64_t>(got);
  }
  if (done != record.size)
    throw ModelError(where + " ends after " + std::to_string(done) + " of its " + std::to_string(record.size) +
                     " bytes; the archive is truncated");
  // One byte more than declared means the directory lies about the size.
  std::byte extra{};
  if (zip_fread(file, &extra, 1) > 0) throw ModelError(where + " holds more bytes than its directory entry declares");
  return out;
}

}  // namespace quindle::platform::ml::checkpoint
