// PyTorch checkpoints: the fixture's two files (the community-1 layout) read tensor for tensor as its
// self-check lists them, whatever the archive's record prefix and extra records; faults in the archive
// or its storages are errors naming the file and the tensor.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/foundation/json/Json.h"
#include "platform/ml/ModelError.h"
#include "platform/ml/checkpoint/TorchCheckpoint.h"
#include "platform/ml/checkpoint/ZipArchive.h"
#include "tests/support/CommunityCheckpoint.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ZipWriter.h"

namespace quindle::platform::ml::checkpoint {
namespace {

namespace fs = std::filesystem;
using testsupport::CommunityCheckpoint;

// Binary mode keeps the bytes as they are on disk. A file that can't be opened gives an empty
// string, not an exception.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::span<const std::byte> span(const std::string& s) {
  return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

// An accepted checkpoint gives "", in which none of the expected texts is found, so a fault that
// goes unnoticed fails its test.
std::string errorOf(const std::string& bytes) {
  try {
    (void)TorchCheckpoint::fromBytes(span(bytes), "segmentation/pytorch_model.bin");
  } catch (const ModelError& e) {
    return e.what();
  }
  return "";
}

// The checkpoint's records, renamed or changed by `edit` (which may drop one by emptying its name).
std::string rewritten(const fs::path& file, const std::function<void(testsupport::ZipEntry&)>& edit) {
  const ZipArchive zip = ZipArchive::open(file);
  std::vector<testsupport::ZipEntry> entries;
  for (const ZipRecord& r : zip.records()) {
    // The second argument caps the size of one record, here at 4 GiB, far above what these tests
    // need.
    const auto bytes = zip.read(r, std::uint64_t{1} << 32);
    testsupport::ZipEntry e{r.name, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())};
    edit(e);
    if (!e.name.empty()) entries.push_back(std::move(e));
  }
  return testsupport::storedZip(entries);
}

class TorchCheckpointFixture : public ::testing::Test {
 protected:
  // The skip in SetUp keeps the test body from running, so the bodies may rely on both fields
  // being filled.
  void SetUp() override {
    std::string why;
    const auto f = CommunityCheckpoint::folder(why);
    if (!f) GTEST_SKIP() << why;
    folder_ = *f;
    selfcheck_ = json::parse(readAll(folder_ / "reference" / "selfcheck.json"));
  }
  fs::path folder_;
  json::Value selfcheck_;
};

TEST_F(TorchCheckpointFixture, EveryTensorHasTheListedShapeAndTheBytesAtItsOffset) {
  for (const char* which : {"segmentation", "embedding"}) {
    const fs::path file = folder_ / which / "pytorch_model.bin";
    const TorchCheckpoint c = TorchCheckpoint::open(file);
    const auto& listed = selfcheck_[std::string(which) + "_state_dict"];
    // Equal counts, together with finding each listed name below, rule out tensors that the list
    // doesn't have.
    ASSERT_EQ(c.stateDict().size(), listed.size()) << which;
    for (const auto& entry : listed) {
      const std::string name = entry[0].get<std::string>();
      const auto it = c.stateDict().find(name);
      ASSERT_NE(it, c.stateDict().end()) << name;
      EXPECT_EQ(it->second.shape, entry[1].get<std::vector<std::int64_t>>()) << name;
      EXPECT_EQ(storageTypeName(it->second.type), entry[2].get<std::string>()) << name;
    }
  }
  // The LSTM's tensors are views of one storage: each must hold the storage's bytes from its own offset.
  const fs::path file = folder_ / "segmentation" / "pytorch_model.bin";
  const TorchCheckpoint c = TorchCheckpoint::open(file);
  const ZipArchive zip = ZipArchive::open(file);
  int views = 0;
  // Each row starts with the tensor's name, the key of its storage and its offset there.
  for (const auto& t : selfcheck_["segmentation_pickle"]["tensors_storage_offset_size_stride"]) {
    const std::string name = t[0].get<std::string>();
    // With start position 0, rfind can match only at the beginning, so this keeps just the names
    // that start with "lstm.".
    if (name.rfind("lstm.", 0) != 0) continue;
    const std::string key = t[1].get<std::string>();
    const std::int64_t offset = t[2].get<std::int64_t>();
    const auto storage = zip.read(*zip.find("pytorch_model/data/" + key), std::uint64_t{1} << 32);
    const auto& values = c.stateDict().at(name).floats;
    // The first, middle and last elements are enough to show a wrong offset or a view that ends
    // early; the tensor must not be empty.
    for (std::size_t i : {std::size_t{0}, values.size() / 2, values.size() - 1}) {
      float expected;
      // The offset counts elements, not bytes, hence the factor 4: offset 10 and element 2 give
      // byte 48. Copying avoids reading a float through a pointer that may not be aligned for it.
      std::memcpy(&expected, storage.data() + (static_cast<std::size_t>(offset) + i) * 4, 4);
      EXPECT_EQ(values[i], expected) << name << " element " << i;
    }
    ++views;
  }
  // Without this count the loop would also pass if no name matched the prefix.
  EXPECT_EQ(views, 32);
  const PickleData& p = c.pickle();
  const PickleNode* meta = p.member(p.root(), "pyannote.audio");
  ASSERT_NE(meta, nullptr);
  const PickleNode* architecture = p.member(*meta, "architecture");
  ASSERT_NE(architecture, nullptr);
  EXPECT_EQ(p.member(*architecture, "class")->text, "PyanNet");
}

TEST_F(TorchCheckpointFixture, AnotherRecordPrefixAndExtraRecordsReadTheSame) {
  const fs::path file = folder_ / "segmentation" / "pytorch_model.bin";
  // "pytorch_model" is 13 characters, so "pytorch_model/data.pkl" becomes "archive/data.pkl" and
  // the rest of each path stays.
  std::string bytes = rewritten(file, [](testsupport::ZipEntry& e) { e.name.replace(0, 13, "archive"); });
  // The lambda runs at once and copies each record out of `bytes`; the assignment comes only after
  // the new archive is complete, so the span it reads from stays valid.
  bytes = testsupport::storedZip([&] {
    const ZipArchive zip = ZipArchive::fromBytes(span(bytes), "x");
    std::vector<testsupport::ZipEntry> entries;
    for (const ZipRecord& r : zip.records()) {
      const auto b = zip.read(r, std::uint64_t{1} << 32);
      entries.push_back({r.name, std::string(reinterpret_cast<const char*>(b.data()), b.size())});
    }
    entries.push_back({"archive/byteorder", "little"});
    entries.push_back({"archive/.data/serialization_id", "1234"});
    entries.push_back({"archive/.format_version", "1"});
    return entries;
  }());
  const TorchCheckpoint renamed = TorchCheckpoint::fromBytes(span(bytes), "renamed.bin");
  const TorchCheckpoint original = TorchCheckpoint::open(file);
  ASSERT_EQ(renamed.stateDict().size(), original.stateDict().size());
  // at() throws for a name that is absent, and the sizes are equal, so both checkpoints have the
  // same names as well as the same values.
  for (const auto& [name, t] : original.stateDict()) EXPECT_EQ(renamed.stateDict().at(name).floats, t.floats) << name;
}

TEST_F(TorchCheckpointFixture, FaultsNameTheFileAndTheItem) {
  const fs::path file = folder_ / "segmentation" / "pytorch_model.bin";
  const std::string whole = readAll(file);

  // A zip archive keeps its directory at the end, so the first half alone has none.
  const std::string truncated = errorOf(whole.substr(0, whole.size() / 2));
  EXPECT_NE(truncated.find("segmentation/pytorch_model.bin"), std::string::npos) << truncated;
  EXPECT_NE(truncated.find("zip"), std::string::npos) << truncated;

  // Storage 21 holds classifier.weight, [7, 128]: cut short by one element.
  const std::string shortStorage = errorOf(rewritten(file, [](testsupport::ZipEntry& e) {
    // The tensor needs 7 * 128 = 896 floats, or 3584 bytes; without the last four its view runs
    // past the storage.
    if (e.name == "pytorch_model/data/21") e.bytes.resize(e.bytes.size() - 4);
  }));
  EXPECT_NE(shortStorage.find("'classifier.weight'"), std::string::npos) << shortStorage;
  EXPECT_NE(shortStorage.find("'pytorch_model/data/21'"), std::string::npos) << shortStorage;

  const std::string missing = errorOf(rewritten(file, [](testsupport::ZipEntry& e) {
    // The emptied name makes rewritten() drop the record, while the pickle still refers to it.
    if (e.name == "pytorch_model/data/21") e.name.clear();
  }));
  EXPECT_NE(missing.find("is missing"), std::string::npos) << missing;

  // One GLOBAL swapped for another of the same length: the pickle names os.system instead.
  const std::string evil = errorOf(rewritten(file, [](testsupport::ZipEntry& e) {
    if (!e.name.ends_with("data.pkl")) return;
    const std::string from = "ccollections\nOrderedDict\n";
    const auto at = e.bytes.find(from);
    // A failed ASSERT leaves only this lambda, not the test; the check of the message below then
    // fails as well.
    ASSERT_NE(at, std::string::npos);
    // The new text is 11 bytes against 25, so the record shrinks; the archive is built again from
    // the entries, which keeps its recorded sizes in step.
    e.bytes.replace(at, from.size(), "cos\nsystem\n");
  }));
  EXPECT_NE(evil.find("'os.system'"), std::string::npos) << evil;
  EXPECT_NE(evil.find("segmentation/pytorch_model.bin"), std::string::npos) << evil;

  const std::string noPickle = errorOf(rewritten(file, [](testsupport::ZipEntry& e) {
    // The record is renamed, not dropped, so its bytes are still there but no name ends in
    // data.pkl.
    if (e.name.ends_with("data.pkl")) e.name = "pytorch_model/other.pkl";
  }));
  EXPECT_NE(noPickle.find("no data.pkl"), std::string::npos) << noPickle;
}

TEST(ZipArchive, ARecordLargerThanTheCapOrTheArchiveIsRefused) {
  const std::string bytes = testsupport::storedZip({{"a.bin", std::string(1000, 'x')}});
  const ZipArchive zip = ZipArchive::fromBytes(span(bytes), "small.zip");
  ASSERT_NE(zip.find("a.bin"), nullptr);
  // The cap is inclusive: 1000 bytes pass under a cap of 1000 and are refused under 999.
  EXPECT_EQ(zip.read(*zip.find("a.bin"), 1000).size(), 1000u);
  try {
    (void)zip.read(*zip.find("a.bin"), 999);
    FAIL() << "a record over the cap was read";
  } catch (const ModelError& e) {
    EXPECT_NE(std::string(e.what()).find("'a.bin'"), std::string::npos) << e.what();
  }
  // The directory entry declares more bytes than the archive holds.
  std::string lying = bytes;
  // These four bytes open an entry of the zip's central directory. The record's data is all 'x',
  // so the first match can't lie inside it.
  const std::string central = "PK\x01\x02";
  const auto at = lying.find(central);
  ASSERT_NE(at, std::string::npos);
  // The compressed size starts at byte 20 of the entry and the uncompressed size at byte 24, both
  // little-endian, so bytes 22 and 26 are the third byte of each: e8 03 00 00 becomes e8 03 10 00.
  lying[at + 22] = '\x10';  // compressed and uncompressed size 1000 become 0x1003e8
  lying[at + 26] = '\x10';
  // The cap of 4 GiB is far above the declared 1049576 bytes, so the refusal has to come from the
  // archive's real length. Either call may throw.
  EXPECT_THROW(
      {
        const ZipArchive z = ZipArchive::fromBytes(span(lying), "lying.zip");
        (void)z.read(z.records().at(0), std::uint64_t{1} << 32);
      },
      ModelError);
}

}  // namespace
}  // namespace quindle::platform::ml::checkpoint
