/*
 * Formats an ICU message with values that arrive as text. formatPlural() parses the message under
 * the locale, turns each value into a number or a string, and passes them on in order, so that
 * position N fills argument N. A failure in parsing or formatting ends the call with nullopt.
 */
#include "platform/foundation/locale/PluralMessage.h"

#include <unicode/fmtable.h>
#include <unicode/locid.h>
#include <unicode/msgfmt.h>
#include <unicode/unistr.h>

#include <charconv>
#include <memory>

namespace quindle::platform::locale {
namespace {

// "pt-BR", "zh-Hans" → ICU's "pt_BR", "zh_Hans".
std::string icuLocaleId(std::string_view id) {
  std::string out(id);
  for (char& c : out) {
    if (c == '-') c = '_';
  }
  return out;
}

// Tries a whole number, then a floating-point one, then plain text. A number counts only if
// parsing stops exactly at the end: "12" becomes an integer, "1.5" a double, and "12 MB" stays
// text. Trying integers first keeps large counts exact that a double would round.
icu::Formattable valueOf(const std::string& text) {
  std::int64_t whole = 0;
  const char* end = text.data() + text.size();
  if (auto [at, ec] = std::from_chars(text.data(), end, whole); ec == std::errc() && at == end && !text.empty()) {
    return icu::Formattable(static_cast<int64_t>(whole));
  }
  double number = 0;
  if (auto [at, ec] = std::from_chars(text.data(), end, number); ec == std::errc() && at == end && !text.empty()) {
    return icu::Formattable(number);
  }
  return icu::Formattable(icu::UnicodeString::fromUTF8(text));
}

}  // namespace

// Looks for this exact spelling, so messages must keep the space before "plural" and the comma
// right after it to be recognised.
bool isPluralMessage(std::string_view text) { return text.find(", plural,") != std::string_view::npos; }

std::optional<std::string> formatPlural(std::string_view message, std::string_view localeId,
                                        const std::vector<std::string>& values, std::string* error) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse{};
  const icu::Locale locale(icuLocaleId(localeId).c_str());
  icu::MessageFormat format(
      icu::UnicodeString::fromUTF8(icu::StringPiece(message.data(), static_cast<int32_t>(message.size()))), locale,
      parse, status);
  // Must come before formatting, which reuses `status`: ICU calls do nothing when handed a status
  // that already holds a failure.
  if (U_FAILURE(status)) {
    if (error) *error = "not a valid message at offset " + std::to_string(parse.offset) + ": " + u_errorName(status);
    return std::nullopt;
  }
  std::vector<icu::Formattable> args;
  args.reserve(values.size());
  for (const auto& v : values) args.push_back(valueOf(v));
  icu::UnicodeString out;
  icu::FieldPosition ignore;
  format.format(args.data(), static_cast<int32_t>(args.size()), out, ignore, status);
  if (U_FAILURE(status)) {
    if (error) *error = std::string("cannot be formatted with its values: ") + u_errorName(status);
    return std::nullopt;
  }
  std::string text;
  out.toUTF8String(text);
  return text;
}

}  // namespace quindle::platform::locale
