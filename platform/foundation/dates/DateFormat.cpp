/*
 * Turns time points into text through ICU, either by date and time styles or by an explicit
 * pattern. bestPattern() supplies a locale's pattern for a skeleton, and formatPattern() applies a
 * pattern to a moment. Inputs are UTF-8 and are converted to ICU's strings on the way in, and the
 * result is converted back on the way out. ICU failures end in a fallback or an empty text.
 */
#include "platform/foundation/dates/DateFormat.h"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

namespace quindle::platform::dates {
namespace {

icu::DateFormat::EStyle icuStyle(Style style) {
  switch (style) {
    case Style::none:
      return icu::DateFormat::kNone;
    case Style::shortStyle:
      return icu::DateFormat::kShort;
    case Style::mediumStyle:
      return icu::DateFormat::kMedium;
    case Style::longStyle:
      return icu::DateFormat::kLong;
    case Style::fullStyle:
      return icu::DateFormat::kFull;
  }
  // Reached only by a value outside the enum, which then counts as no style.
  return icu::DateFormat::kNone;
}

// A tag ICU cannot parse gives the root locale, so callers go on with neutral formatting and need
// no error path.
icu::Locale localeFor(std::string_view tag) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale =
      icu::Locale::forLanguageTag(icu::StringPiece(tag.data(), static_cast<int32_t>(tag.size())), status);
  return U_FAILURE(status) ? icu::Locale::getRoot() : locale;
}

icu::UnicodeString unicode(std::string_view utf8) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

// Numeric fields only, so it needs no month or day names from a locale that ICU may have failed to
// load.
constexpr std::string_view kFallbackPattern = "yyyy-MM-dd HH:mm";

}  // namespace

std::string bestPattern(std::string_view skeleton, std::string_view localeTag) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(localeFor(localeTag), status));
  // The status must be checked before it is passed on, since ICU calls do nothing when handed a
  // failed one.
  if (U_FAILURE(status) || !generator) return std::string(kFallbackPattern);
  const icu::UnicodeString pattern = generator->getBestPattern(unicode(skeleton), status);
  if (U_FAILURE(status) || pattern.isEmpty()) return std::string(kFallbackPattern);
  std::string out;
  pattern.toUTF8String(out);
  return out;
}

std::string formatPattern(std::chrono::system_clock::time_point when, std::string_view pattern,
                          std::string_view localeTag, std::string_view timeZone) {
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat formatter(unicode(pattern), localeFor(localeTag), status);
  if (U_FAILURE(status)) return {};
  // The formatter takes ownership of the new zone. createTimeZone answers an unknown name with a
  // GMT zone, not null.
  if (!timeZone.empty()) formatter.adoptTimeZone(icu::TimeZone::createTimeZone(unicode(timeZone)));
  // UDate is milliseconds since 1970 as a double: 1.5 seconds after the epoch becomes 1500.0.
  const auto ms = std::chrono::duration<double, std::milli>(when.time_since_epoch()).count();
  icu::UnicodeString text;
  formatter.format(static_cast<UDate>(ms), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string format(std::chrono::system_clock::time_point when, Style date, Style time, std::string_view localeTag,
                   std::string_view timeZone) {
  // Settled before ICU is asked, so that no formatter is made without a date or a time part. One
  // style of none just leaves its part out.
  if (date == Style::none && time == Style::none) return {};
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale =
      icu::Locale::forLanguageTag(icu::StringPiece(localeTag.data(), static_cast<int32_t>(localeTag.size())), status);
  if (U_FAILURE(status)) locale = icu::Locale::getRoot();
  std::unique_ptr<icu::DateFormat> formatter(
      icu::DateFormat::createDateTimeInstance(icuStyle(date), icuStyle(time), locale));
  // createDateTimeInstance has no status argument and reports failure by returning null.
  if (!formatter) return {};
  if (!timeZone.empty()) {
    formatter->adoptTimeZone(icu::TimeZone::createTimeZone(
        icu::UnicodeString::fromUTF8(icu::StringPiece(timeZone.data(), static_cast<int32_t>(timeZone.size())))));
  }
  // ICU counts milliseconds since 1970 in a double; finer parts of the time point do not show in any style.
  const auto ms = std::chrono::duration<double, std::milli>(when.time_since_epoch()).count();
  icu::UnicodeString text;
  formatter->format(static_cast<UDate>(ms), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace quindle::platform::dates
