// Strict JSON coding for the project's records, on nlohmann-json.
//
// Why a layer of our own: records travel between processes and into files, and both sides must agree
// exactly. Decoding is strict (a missing required member, a null where a value is required or a value of
// the wrong JSON type fails) and every error names the member path, such as
// `segments[2].tokenLogProbs[0]."abc"`. Encoding writes 32-bit floats in their shortest 32-bit form
// ("2.4", never 2.4000000953674316), doubles so that they read back exactly, and fails on a non-finite
// number instead of writing null.
//
// Writing a record (found by argument-dependent lookup, so define it beside the record):
//
//     json::Value toJson(const Word& w) {
//       json::Writer out;
//       out.set("word", w.word);                 // std::string
//       out.set("start", w.start);               // float: shortest 32-bit form
//       out.setOptional("note", w.note);         // std::optional: left out when absent
//       return std::move(out).take();
//     }
//
// Reading it:
//
//     void fromJson(const json::Node& node, Word& w) {
//       const json::Reader in = node.object();   // fails unless the value is an object
//       w.word = in.required<std::string>("word");
//       w.start = in.required<float>("start");
//       w.note = in.optional<std::string>("note");   // missing or null -> absent
//     }
//
// Top level: `json::encode(value)` / `json::encodePretty(value)` give text, `json::decode<T>(text)` parses
// and decodes. Built-in codecs cover bool, the integer types (range-checked), float, double,
// std::string, std::vector<T>, std::optional<T> and std::map<std::int64_t, V> (an object whose member
// names are decimal integers). Enumerations and other non-object values specialise `json::Codec<T>`
// with `static Value encode(const T&)` and `static T decode(const Node&)`.
//
// All functions are reentrant; values are plain data with no shared state.
#pragma once

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/foundation/json/JsonFwd.h"

namespace quindle::platform::json {

// A decoding failure. `kind` follows the usual four kinds of coder error; `path` is the member path
// (empty for the whole document) and `description` the plain reason; `what()` is "path: description".
class DecodingError : public std::runtime_error {
 public:
  enum class Kind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };

  DecodingError(Kind kind, std::string path, std::string description);

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] const std::string& path() const noexcept { return path_; }
  [[nodiscard]] const std::string& description() const noexcept { return description_; }

 private:
  Kind kind_;
  std::string path_;
  std::string description_;
};

// An encoding failure: a number JSON cannot express, or text that is not UTF-8.
class EncodingError : public std::runtime_error {
 public:
  EncodingError(std::string path, std::string description);

  [[nodiscard]] const std::string& path() const noexcept { return path_; }
  [[nodiscard]] const std::string& description() const noexcept { return description_; }

 private:
  std::string path_;
  std::string description_;
};

// Parses a whole document (no comments, nothing after it). Malformed or truncated text, invalid UTF-8
// and numbers beyond the range of a double fail with a dataCorrupted DecodingError whose path is the
// member where reading stopped (empty at the top level).
[[nodiscard]] Value parse(std::string_view text);

// Writes a document compactly (indent < 0) or pretty-printed. Fails with EncodingError naming the path
// when a number is not finite or a text is not valid UTF-8; nothing is written in that case.
[[nodiscard]] std::string dump(const Value& value, int indent = -1);

// A JSON number holding `f` so that it is written in the shortest text that reads back as `f`.
[[nodiscard]] Value floatValue(float f);

// Where a value sits in the document being decoded. Paths are kept as a chain of small links on the
// decoder's stack and only turned into text when an error is reported, so decoding allocates nothing
// for them. A link must not outlive its parent.
class PathLink {
 public:
  PathLink() = default;
  PathLink(const PathLink* parent, std::string_view key) : parent_(parent), key_(key), kind_(Kind::key) {}
  PathLink(const PathLink* parent, std::size_t index) : parent_(parent), index_(index), kind_(Kind::index) {}

  [[nodiscard]] std::string text() const;

 private:
  enum class Kind { root, key, index };
  const PathLink* parent_ = nullptr;
  std::string_view key_;
  std::size_t index_ = 0;
  Kind kind_ = Kind::root;
};

class Reader;

// One value of the document with its path; what a decoder receives.
class Node {
 public:
  Node(const Value& value, PathLink path) : value_(&value), path_(path) {}

  [[nodiscard]] const Value& value() const noexcept { return *value_; }
  [[nodiscard]] std::string path() const { return path_.text(); }
  [[nodiscard]] const PathLink& link() const noexcept { return path_; }

  // The value as an object whose members can be read; fails unless it is one.
  [[nodiscard]] Reader object() const;

  // Decodes this value as T.
  template <class T>
  [[nodiscard]] T as() const;

  // Fails the decoding at this value's path.
  [[noreturn]] void fail(DecodingError::Kind kind, std::string description) const;
  // Fails with a typeMismatch "expected <expected>, found <actual type>".
  [[noreturn]] void failType(std::string_view expected) const;

 private:
  const Value* value_;
  PathLink path_;
};

// A JSON object being read member by member. Members with other names are ignored.
class Reader {
 public:
  Reader(const Value& object, PathLink path);  // the value must be an object (Node::object checks)

  // The member decoded as T; missing or null fails (keyNotFound / valueNotFound).
  template <class T>
  [[nodiscard]] T required(std::string_view key) const;
  // The member decoded as T, or absent when it is missing or null.
  template <class T>
  [[nodiscard]] std::optional<T> optional(std::string_view key) const;

  // The member's value, or nullptr when missing (a null member is returned as null).
  [[nodiscard]] const Value* find(std::string_view key) const;
  // The member as a node; missing fails with keyNotFound, null with valueNotFound.
  [[nodiscard]] Node member(std::string_view key) const;

  [[nodiscard]] const Value& value() const noexcept { return *object_; }
  [[nodiscard]] std::string path() const { return path_.text(); }
  [[nodiscard]] const PathLink& link() const noexcept { return path_; }
  [[noreturn]] void fail(DecodingError::Kind kind, std::string description) const;

 private:
  const Value* object_;
  PathLink path_;
};

// Builds one JSON object member by member.
class Writer {
 public:
  Writer() : object_(Value::object()) {}

  template <class T>
  Writer& set(std::string_view key, const T& value);
  // Leaves the member out when the value is absent; never writes null.
  template <class T>
  Writer& setOptional(std::string_view key, const std::optional<T>& value);

  [[nodiscard]] const Value& value() const& noexcept { return object_; }
  [[nodiscard]] Value take() && { return std::move(object_); }

 private:
  Value object_;
};

// ---- codecs ---------------------------------------------------------------------------------------

// The codec of a type. The primary template uses the record's own `toJson` / `fromJson` found by
// argument-dependent lookup; the specialisations below cover the built-in types.
template <class T, class Enable>
struct Codec {
  static Value encode(const T& value) { return toJson(value); }
  static T decode(const Node& node) {
    T out{};
    fromJson(node, out);
    return out;
  }
};

template <>
struct Codec<bool> {
  static Value encode(bool value) { return Value(value); }
  static bool decode(const Node& node);
};

namespace detail {
std::int64_t decodeSigned(const Node& node, std::int64_t lowest, std::int64_t highest);
std::uint64_t decodeUnsigned(const Node& node, std::uint64_t highest);
// A member name that must be a decimal integer (an optional sign, then digits, in range).
std::int64_t decodeIntegerKey(const Node& object, std::string_view key);
}  // namespace detail

// The formatter in use cannot lay out a requires-clause.
// clang-format off
template <std::integral T>
  requires(!std::same_as<T, bool>)
struct Codec<T> {
  // clang-format on
  static Value encode(T value) { return Value(value); }
  static T decode(const Node& node) {
    if constexpr (std::is_signed_v<T>) {
      return static_cast<T>(
          detail::decodeSigned(node, std::numeric_limits<T>::lowest(), std::numeric_limits<T>::max()));
    } else {
      return static_cast<T>(detail::decodeUnsigned(node, std::numeric_limits<T>::max()));
    }
  }
};

template <>
struct Codec<float> {
  static Value encode(float value) { return floatValue(value); }
  static float decode(const Node& node);
};

template <>
struct Codec<double> {
  static Value encode(double value) { return Value(value); }
  static double decode(const Node& node);
};

template <>
struct Codec<std::string> {
  static Value encode(const std::string& value) { return Value(value); }
  static std::string decode(const Node& node);
};

template <class T>
struct Codec<std::vector<T>> {
  static Value encode(const std::vector<T>& values) {
    Value out = Value::array();
    out.template get_ref<Value::array_t&>().reserve(values.size());
    for (const auto& v : values) out.push_back(Codec<T>::encode(v));
    return out;
  }
  static std::vector<T> decode(const Node& node) {
    if (!node.value().is_array()) node.failType("an array");
    const auto& array = node.value().template get_ref<const Value::array_t&>();
    std::vector<T> out;
    out.reserve(array.size());
    for (std::size_t i = 0; i < array.size(); ++i) {
      out.push_back(Codec<T>::decode(Node(array[i], PathLink(&node.link(), i))));
    }
    return out;
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static Value encode(const std::optional<T>& value) { return value ? Codec<T>::encode(*value) : Value(); }
  static std::optional<T> decode(const Node& node) {
    if (node.value().is_null()) return std::nullopt;
    return Codec<T>::decode(node);
  }
};

template <class V>
struct Codec<std::map<std::int64_t, V>> {
  static Value encode(const std::map<std::int64_t, V>& values) {
    Value out = Value::object();
    for (const auto& [key, v] : values) out[std::to_string(key)] = Codec<V>::encode(v);
    return out;
  }
  static std::map<std::int64_t, V> decode(const Node& node) {
    if (!node.value().is_object()) node.failType("an object");
    std::map<std::int64_t, V> out;
    for (const auto& [key, v] : node.value().template get_ref<const Value::object_t&>()) {
      const std::int64_t id = detail::decodeIntegerKey(node, key);
      out[id] = Codec<V>::decode(Node(v, PathLink(&node.link(), std::string_view(key))));
    }
    return out;
  }
};

// ---- templates ------------------------------------------------------------------------------------

template <class T>
T Node::as() const {
  return Codec<T>::decode(*this);
}

template <class T>
T Reader::required(std::string_view key) const {
  return member(key).as<T>();
}

template <class T>
std::optional<T> Reader::optional(std::string_view key) const {
  const Value* found = find(key);
  if (found == nullptr || found->is_null()) return std::nullopt;
  return Codec<T>::decode(Node(*found, PathLink(&path_, key)));
}

template <class T>
Writer& Writer::set(std::string_view key, const T& value) {
  object_[std::string(key)] = Codec<T>::encode(value);
  return *this;
}

template <class T>
Writer& Writer::setOptional(std::string_view key, const std::optional<T>& value) {
  if (value) set(key, *value);
  return *this;
}

// Encodes a value to compact JSON text; throws EncodingError.
template <class T>
[[nodiscard]] std::string encode(const T& value) {
  return dump(Codec<T>::encode(value));
}

// Encodes a value to indented JSON text, one member per line; throws EncodingError.
template <class T>
[[nodiscard]] std::string encodePretty(const T& value) {
  return dump(Codec<T>::encode(value), 2);
}

// Decodes a value already parsed; throws DecodingError.
template <class T>
[[nodiscard]] T decodeValue(const Value& value) {
  return Codec<T>::decode(Node(value, PathLink()));
}

// Parses and decodes JSON text; throws DecodingError.
template <class T>
[[nodiscard]] T decode(std::string_view text) {
  const Value root = parse(text);
  return decodeValue<T>(root);
}

}  // namespace quindle::platform::json
