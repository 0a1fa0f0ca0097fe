// NumPy archives: float32 and float64 arrays read in C order; any other element type, Fortran order, a
// length that disagrees with the shape, or a wanted shape the array lacks is an error naming the file
// and the array.
#include <gtest/gtest.h>

#include "platform/ml/ModelError.h"
#include "platform/ml/checkpoint/Npz.h"
#include "tests/support/ZipWriter.h"

namespace quindle::platform::ml::checkpoint {
namespace {

using testsupport::npyBytes;
using testsupport::storedZip;

// The span only views the string, which must outlive every use of it.
std::span<const std::byte> span(const std::string& s) {
  return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

// Gives "" when nothing is thrown, so the callers' searches for a text then fail; an exception of
// another type passes through and fails the test.
std::string errorOf(const std::string& zip) {
  try {
    (void)Npz::fromBytes(span(zip), "plda/plda.npz");
  } catch (const ModelError& e) {
    return e.what();
  }
  return "";
}

TEST(Npz, ReadsFloat32AndFloat64ArraysInRowMajorOrder) {
  // 1e-300 survives in float64 but becomes 0 in float32, and 0.1 rounds differently in the two, so
  // a reader that mixed up the widths would show. The sign of -0.0 is not checked, as it compares
  // equal to 0.0.
  const std::vector<double> values{1.5, -2.25, 3.0, 1e-300, 0.1, -0.0};
  const std::string bytes =
      storedZip({{"tr.npy", npyBytes("<f8", {2, 3}, values)}, {"mean2.npy", npyBytes("<f4", {6}, values)}});
  const Npz npz = Npz::fromBytes(span(bytes), "plda/plda.npz");
  const NpyArray& tr = npz.array("tr", {2, 3});
  EXPECT_EQ(tr.dtype, "float64");
  EXPECT_EQ(tr.values, values);
  const NpyArray& mean2 = npz.array("mean2", {6});
  EXPECT_EQ(mean2.dtype, "float32");
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(mean2.values[i], static_cast<float>(values[i]));
}

TEST(Npz, FaultsNameTheFileAndTheArray) {
  struct Case {
    std::string name;
    std::string npy;
    std::string expected;
  };
  std::string fortran = npyBytes("<f8", {2}, {1, 2});
  // The space after True keeps the header's length, which the file states ahead of it.
  fortran.replace(fortran.find("False"), 5, "True ");
  std::string shortData = npyBytes("<f8", {2}, {1, 2});
  // Two float64 values need 16 bytes; 15 are left.
  shortData.resize(shortData.size() - 1);
  std::string badMagic = npyBytes("<f8", {2}, {1, 2});
  badMagic[1] = 'X';
  std::string evalHeader = npyBytes("<f8", {2}, {1, 2});
  // Both texts are seven characters with their quotes, so only the key changes and the header's
  // length still holds.
  evalHeader.replace(evalHeader.find("'shape'"), 7, "'__imp'");
  const std::vector<Case> cases{
      {"int64", npyBytes("<i8", {2}, {1, 2}), "'<i8'"},
      {"big-endian", npyBytes(">f4", {2}, {1, 2}), "'>f4'"},
      {"fortran", fortran, "Fortran"},
      {"short data", shortData, "needs 16 bytes"},
      {"no magic", badMagic, "magic"},
      {"unknown header key", evalHeader, "'__imp'"},
  };
  for (const Case& c : cases) {
    const std::string e = errorOf(storedZip({{"psi.npy", c.npy}}));
    EXPECT_NE(e.find("plda/plda.npz"), std::string::npos) << c.name << ": " << e;
    EXPECT_NE(e.find("'psi'"), std::string::npos) << c.name << ": " << e;
    EXPECT_NE(e.find(c.expected), std::string::npos) << c.name << ": " << e;
  }
  // This archive is sound in itself: the fault appears only when the caller asks for 128 elements
  // and the array has 127.
  const std::string bytes = storedZip({{"psi.npy", npyBytes("<f8", {127}, std::vector<double>(127, 1.0))}});
  const Npz npz = Npz::fromBytes(span(bytes), "plda/plda.npz");
  try {
    (void)npz.array("psi", {128});
    FAIL();
  } catch (const ModelError& e) {
    EXPECT_NE(std::string(e.what()).find("'psi' has shape (127,), expected (128,)"), std::string::npos) << e.what();
  }
  EXPECT_THROW((void)npz.array("mu", {128}), ModelError);
}

}  // namespace
}  // namespace quindle::platform::ml::checkpoint
