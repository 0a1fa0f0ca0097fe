/*
 * Runs one table of valid and ill-formed byte strings through all the decoding entry points, so
 * the strict, lossy, repairing and appending forms have to agree with each other. The encoder is
 * then tested at the edges of each sequence length, and with values that have no UTF-8 form.
 */
#include "platform/foundation/text/Utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace quindle::platform::utf8 {
namespace {

struct Case {
  const char* name;
  std::string bytes;
  // Offset of the first byte of the first ill-formed part, not of the byte that revealed it:
  // "x\xE2\x82" gives 1.
  std::size_t firstBad;  // npos: valid
  std::u32string lossy;
};

const std::size_t npos = std::string::npos;
const char32_t R = kReplacementCharacter;

// Ill-formed input per table 3-7 of the Unicode standard; each maximal ill-formed subsequence is one U+FFFD.
const Case kCases[] = {
    {"ascii", "abc", npos, U"abc"},
    {"two, three and four bytes", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", npos, U"\u00E4\u20AC\U0001F600"},
    {"empty", "", npos, U""},
    {"lone continuation byte", "a\x80z", 1, {U'a', R, U'z'}},
    {"overlong two-byte form", "\xC0\xAF", 0, {R, R}},
    {"overlong three-byte form", "\xE0\x80\xAF", 0, {R, R, R}},
    {"surrogate", "\xED\xA0\x80", 0, {R, R, R}},
    {"above U+10FFFF", "\xF4\x90\x80\x80", 0, {R, R, R, R}},
    {"truncated three-byte form at the end", "x\xE2\x82", 1, {U'x', R}},
    {"truncated four-byte form before ascii", "\xF0\x9F\x98!", 0, {R, U'!'}},
    {"byte never used", "\xFF", 0, {R}},
};

TEST(Utf8, DecodesStrictlyAndReplacesMaximalIllFormedParts) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Starts at npos, so the later comparison holds for valid input whether decode leaves it alone
    // or sets npos.
    std::size_t bad = npos;
    const auto strict = decode(c.bytes, &bad);
    EXPECT_EQ(strict.has_value(), c.firstBad == npos);
    EXPECT_EQ(isValid(c.bytes), c.firstBad == npos);
    if (strict) {
      EXPECT_EQ(*strict, c.lossy);
    }
    EXPECT_EQ(bad, c.firstBad);
    EXPECT_EQ(decodeLossy(c.bytes), c.lossy);
    EXPECT_EQ(toValidUtf8(c.bytes), encode(c.lossy));
    EXPECT_TRUE(isValid(toValidUtf8(c.bytes)));
    // The leading "x" shows that appendLossy adds to the text already there and does not replace
    // it.
    std::string appended = "x";
    appendLossy(appended, c.bytes);
    EXPECT_EQ(appended, "x" + encode(c.lossy));
  }
}

TEST(Utf8, SequenceLengthAtTheStart) {
  EXPECT_EQ(sequenceLength("a\xC3\xA4"), 1u);
  EXPECT_EQ(sequenceLength("\xC3\xA4z"), 2u);
  EXPECT_EQ(sequenceLength("\xF0\x9F\x98\x80"), 4u);
  // A sequence cut short counts as 0, the same as an ill-formed one or empty input; a caller
  // stepping by this length must handle 0 or it never advances.
  EXPECT_EQ(sequenceLength("\xF0\x9F\x98"), 0u);
  EXPECT_EQ(sequenceLength("\xED\xA0\x80"), 0u);
  EXPECT_EQ(sequenceLength(""), 0u);
}

// The values sit on both sides of each length change (U+007F/U+0080, U+07FF/U+0800,
// U+FFFF/U+10000) and of the surrogate gap.
TEST(Utf8, EncodesEveryScalarValueAndNothingElse) {
  for (const char32_t c :
       {U'\0', U'\x7F', U'\x80', U'\u07FF', U'\u0800', U'\uD7FF', U'\uE000', U'\uFFFF', U'\U00010000', U'\U0010FFFF'}) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    // The count constructor keeps U+0000 as one character; built from a literal, it would end the
    // string.
    const std::string bytes = encode(std::u32string(1, c));
    EXPECT_EQ(sequenceLength(bytes), bytes.size());
    EXPECT_EQ(decode(bytes), std::u32string(1, c));
  }
  // A surrogate or a value beyond Unicode has no UTF-8 form; writing one must not produce ill-formed text.
  EXPECT_EQ(encode(std::u32string{0xD800, 0x110000}), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace quindle::platform::utf8
