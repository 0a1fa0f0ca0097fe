// A localisable text: the German source sentence with "%1", "%2", … standing for its values, and
// the values as text. T() (core/L10n.h) looks the sentence up in the interface language's table and
// fills the values into the translation.
//
//   LS("Das Sprachmodell ist noch nicht geladen.")   // plain: key as written, no values
//   LS("Sprecher %1", 3)                              // key "Sprecher %1", args {"3"}
//
// A "%" in the German text is not escaped. Values are turned into text by describe(): strings as they
// are, integers as decimal digits, floating-point numbers in their shortest exact form ("0.5", "3.0"),
// booleans as "true"/"false". Format numbers before passing them when another form is wanted.
#pragma once

#include <charconv>
#include <concepts>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace quindle::core {

namespace detail {

template <class T>
concept Streamable = requires(std::ostream& out, const T& value) {
  out << value;
};

}  // namespace detail

// The standard textual description of a value, as interpolation uses it.
template <class T>
[[nodiscard]] std::string describe(const T& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(value));
  } else if constexpr (std::is_same_v<V, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_same_v<V, char>) {
    return std::string(1, value);
  } else if constexpr (std::is_integral_v<V>) {
    return std::to_string(value);
  } else if constexpr (std::is_floating_point_v<V>) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    // A whole number still shows that it is a floating-point value: "3.0", not "3".
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return text;
  } else {
    static_assert(detail::Streamable<V>, "describe() needs a string, a number, a bool or an ostream operator");
    std::ostringstream out;
    out << value;
    return out.str();
  }
}

struct LS {
  // Builds a key and its values piece by piece, as an interpolated literal does.
  struct Interpolation {
    std::string key;
    std::vector<std::string> args;

    void appendLiteral(std::string_view literal) { key.append(literal); }
    template <class T>
    void appendInterpolation(const T& value) {
      args.push_back(describe(value));
      key.append("%" + std::to_string(args.size()));
    }
  };

  std::string key;
  std::vector<std::string> args;

  LS(const char* literal) : key(literal) {}             // NOLINT(google-explicit-constructor): written like a literal
  LS(std::string literal) : key(std::move(literal)) {}  // NOLINT(google-explicit-constructor)
  LS(std::string_view literal) : key(literal) {}        // NOLINT(google-explicit-constructor)
  explicit LS(Interpolation built) : key(std::move(built.key)), args(std::move(built.args)) {}

  // key holds "%1", "%2", … for the values, in the order of the values.
  template <class First, class... Rest>
  LS(std::string keyWithPlaceholders, const First& first, const Rest&... rest)
      : key(std::move(keyWithPlaceholders)), args{describe(first), describe(rest)...} {}

  friend bool operator==(const LS&, const LS&) = default;
};

}  // namespace quindle::core
