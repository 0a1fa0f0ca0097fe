/*
 * Checks the Safetensors reader and writer with files built in memory and on disk. Most cases go
 * through image(), which assembles a header and data bytes. The bytes are parsed either directly,
 * to check the resulting views, or through errorOf(), which turns a ModelError into text for the
 * fault table to search. The last test writes a real file, reads it back, then shortens it in
 * steps and expects each later open to fail.
 */
#include "platform/ml/Safetensors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "platform/ml/ModelError.h"
#include "tests/support/WhisperCheckpoints.h"

namespace quindle::platform::ml {
namespace {

// A file image: the 8-byte length, the header text padded to 8 bytes, then `data` bytes.
std::vector<std::byte> image(const std::string& header, std::size_t data, std::uint64_t claimedLength = 0) {
  // Works on a copy because the padding counts towards the header length: "[1, 2]" has 6
  // characters, gains two spaces and is recorded as 8.
  std::string h = header;
  while ((8 + h.size()) % 8 != 0) h.push_back(' ');
  // A nonzero claimedLength changes only the number written in the length field, not the buffer,
  // so a header can lie about its size. Zero means the real padded length.
  const std::uint64_t length = claimedLength ? claimedLength : h.size();
  std::vector<std::byte> out(8 + h.size() + data);
  // Lowest byte first whatever the host's byte order: 4000 is 0x0FA0, stored as A0 0F and six zero
  // bytes.
  for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::byte>((length >> (8 * i)) & 0xFF);
  std::memcpy(out.data() + 8, h.data(), h.size());
  for (std::size_t i = 0; i < data; ++i) out[8 + h.size() + i] = static_cast<std::byte>(i);
  return out;
}

std::string errorOf(const std::vector<std::byte>& bytes) {
  // Only ModelError is caught, so an exception of an unrelated type escapes and fails the calling
  // test.
  try {
    (void)Safetensors::parse(bytes, "w.safetensors");
  } catch (const ModelError& e) {
    return e.what();
  }
  return "";
}

TEST(Safetensors, ReadsTensorsInPlace) {
  const auto bytes = image(R"({"__metadata__": {"format": "pt"},
      "a": {"dtype": "F16", "shape": [2, 3], "data_offsets": [0, 12]},
      "b": {"dtype": "F32", "shape": [2], "data_offsets": [12, 20]},
      "c": {"dtype": "BF16", "shape": [], "data_offsets": [20, 22]}})",
                           24);
  // The views point into bytes, so bytes has to outlive file.
  const auto file = Safetensors::parse(bytes, "w");
  // The header has four keys but three tensors, as __metadata__ is not counted. The last tensor
  // ends at 22 of 24 data bytes, so unclaimed bytes at the end are accepted.
  ASSERT_EQ(file.tensors().size(), 3u);
  const TensorView* a = file.find("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->type, TensorType::f16);
  EXPECT_EQ(a->shape, (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(a->elementCount(), 6);
  // Counted back from the end, so the test need not know how far the header was padded.
  const std::size_t dataStart = bytes.size() - 24;
  EXPECT_EQ(a->data, bytes.data() + dataStart);  // no copy: the view points into the bytes
  EXPECT_EQ(file.find("b")->data, bytes.data() + dataStart + 12);
  // An empty shape is a scalar: the product of no dimensions is 1, which matches its 2 bytes of
  // BF16.
  EXPECT_EQ(file.find("c")->elementCount(), 1);
  EXPECT_EQ(file.find("__metadata__"), nullptr);
  EXPECT_EQ(file.find("missing"), nullptr);
}

TEST(Safetensors, NamesTheFileAndTensorOfEveryFault) {
  struct Case {
    const char* name;
    std::vector<std::byte> bytes;
    const char* error;
  };
  // Valid in itself (2 x 2 elements of 2 bytes fill offsets 0 to 8), so the claimed length of 4000
  // is the only fault in the case using it.
  const std::string good = R"("t": {"dtype": "F16", "shape": [2, 2], "data_offsets": [0, 8]})";
  // Keep the rest of each header consistent, so that no other check can fire first. The misaligned
  // tensor has the right size and lies within the data, but starts at 2, not a multiple of 4. The
  // zero dimension needs 0 bytes and gets 0. In the overflow case 2^32 x 2^32 is 2^64, which would
  // wrap to 0 in 64 bits.
  const Case cases[] = {
      {"shorter than the length field", std::vector<std::byte>(5), "too short for a header"},
      {"length past the end", image("{" + good + "}", 8, 4000), "header length 4000 exceeds"},
      {"not JSON", image("{\"t\": ", 0), "header is not valid JSON"},
      {"not an object", image("[1, 2]", 0), "header must be a JSON object"},
      {"unknown dtype", image(R"({"t": {"dtype": "F8", "shape": [1], "data_offsets": [0, 1]}})", 8),
       "tensor 't' has unknown dtype 'F8'"},
      {"zero dimension",
       image(R"({"model.decoder.embed_tokens.weight": {"dtype": "F16", "shape": [4, 0], "data_offsets": [0, 0]}})", 0),
       "tensor 'model.decoder.embed_tokens.weight' dimension 1 is 0, must be > 0"},
      {"dimension not an integer", image(R"({"t": {"dtype": "F16", "shape": [2.5], "data_offsets": [0, 4]}})", 8),
       "tensor 't' dimension 0 is not an integer"},
      {"no shape", image(R"({"t": {"dtype": "F16", "data_offsets": [0, 4]}})", 8), "tensor 't' has no shape"},
      {"offsets past the data", image(R"({"t": {"dtype": "F16", "shape": [2, 2], "data_offsets": [0, 8]}})", 4),
       "tensor 't' data_offsets [0, 8] lie outside the 4 data bytes"},
      {"offsets reversed", image(R"({"t": {"dtype": "F16", "shape": [2], "data_offsets": [4, 0]}})", 8),
       "tensor 't' data_offsets [4, 0]"},
      {"negative offset", image(R"({"t": {"dtype": "F16", "shape": [2], "data_offsets": [-4, 0]}})", 8),
       "tensor 't' data_offsets must be two non-negative integers"},
      {"size not the shape's", image(R"({"t": {"dtype": "F32", "shape": [2, 2], "data_offsets": [0, 8]}})", 8),
       "tensor 't' holds 8 bytes, its shape needs 16"},
      {"overlap",
       image(R"({"a": {"dtype": "F16", "shape": [4], "data_offsets": [0, 8]},
                 "b": {"dtype": "F16", "shape": [2], "data_offsets": [4, 8]}})",
             8),
       "tensor 'b' overlaps tensor 'a'"},
      {"misaligned", image(R"({"t": {"dtype": "F32", "shape": [1], "data_offsets": [2, 6]}})", 8),
       "tensor 't' is not aligned"},
      {"elements overflow",
       image(R"({"t": {"dtype": "F32", "shape": [4294967296, 4294967296], "data_offsets": [0, 8]}})", 8),
       "tensor 't' has too many elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string e = errorOf(c.bytes);
    EXPECT_NE(e.find("w.safetensors"), std::string::npos) << e;
    EXPECT_NE(e.find(c.error), std::string::npos) << e;
  }
}

TEST(Safetensors, WritesWhatItReadsAndReportsAFileCutShort) {
  testsupport::TempFolder temp;
  const auto path = temp.path() / "model.safetensors";
  std::vector<TensorSpec> specs{
      {"x.weight", TensorType::f16, {3, 5}, [](std::span<std::byte> b) { std::memset(b.data(), 0x3C, b.size()); }},
      {"x.bias", TensorType::f32, {5}, [](std::span<std::byte> b) { std::memset(b.data(), 0x01, b.size()); }},
  };
  writeSafetensors(path, specs);
  {
    // The inner scope lets go of the opened file before the test resizes it below.
    const auto file = Safetensors::open(path);
    ASSERT_NE(file->find("x.weight"), nullptr);
    EXPECT_EQ(file->find("x.weight")->shape, (std::vector<std::int64_t>{3, 5}));
    // Byte 29 is the last of the weight's 30 (3 x 5 elements of 2 bytes), so the filler's output
    // must have arrived to the very end.
    EXPECT_EQ(static_cast<unsigned char>(file->find("x.weight")->data[29]), 0x3C);
    EXPECT_EQ(file->find("x.bias")->byteCount, 20u);
  }
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".partial"));

  // The same file with its last bytes lost, as after an interrupted download.
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - 3);
  // A plain EXPECT_THROW would not let the message be examined. With the 20-byte bias first, the
  // weight spans 20 to 50; losing 3 bytes leaves 47, so the weight is the tensor named.
  try {
    (void)Safetensors::open(path);
    ADD_FAILURE() << "a truncated file was read";
  } catch (const ModelError& e) {
    EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
    // Wider elements are written first, to keep every tensor aligned, so the fp16 weight ends the file.
    EXPECT_NE(std::string(e.what()).find("tensor 'x.weight'"), std::string::npos) << e.what();
  }
  // Four bytes cannot hold even the 8-byte length field.
  std::filesystem::resize_file(path, 4);
  EXPECT_THROW((void)Safetensors::open(path), ModelError);
  EXPECT_THROW((void)Safetensors::open(temp.path() / "absent.safetensors"), ModelError);
}

}  // namespace
}  // namespace quindle::platform::ml
