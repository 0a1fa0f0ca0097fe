/*
 * Turns JSON text into a Value tree and back, and decodes parts of that tree into C++ values,
 * throwing errors that carry a member path. Reading runs the library's event parser into a builder
 * that keeps a stack of open containers, so a syntax error can be located. Writing walks the tree
 * recursively and keeps a stack of steps for the same purpose. Decoding instead follows a chain of
 * parent links, which must stay alive while a child is in use. The three routes spell member names
 * through one shared helper, so their paths look alike.
 */
#include "platform/foundation/json/Json.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace quindle::platform::json {
namespace {

std::string joinPathMessage(const std::string& path, const std::string& description) {
  return path.empty() ? description : path + ": " + description;
}

// An empty name is not plain, so it appears in a path as "" in quotes rather than vanishing. The
// test is ASCII only and does not depend on the locale.
bool isPlainKey(std::string_view key) {
  if (key.empty()) return false;
  for (const char c : key) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!plain) return false;
  }
  return true;
}

// The dot is left out at the start of a path, so the names a then b-c give a."b-c". Array indexes
// are appended by the callers without a dot, as in a[2].b.
void appendKey(std::string& path, std::string_view key) {
  if (!path.empty()) path += '.';
  if (isPlainKey(key)) {
    path += key;
  } else {
    // A key that is not a plain name is shown as a JSON string so that the path stays readable; it
    // may hold anything, so it is escaped with replacement of invalid bytes.
    path += Value(std::string(key)).dump(-1, ' ', false, Value::error_handler_t::replace);
  }
}

const char* typeName(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return "a boolean";
    // Both integer storage kinds give the same words, since JSON itself does not tell signed from
    // unsigned.
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
      return "an integer";
    case Value::value_t::number_float:
      return "a number";
    case Value::value_t::string:
      return "a string";
    case Value::value_t::array:
      return "an array";
    case Value::value_t::object:
      return "an object";
    default:
      return "an unsupported value";
  }
}

// Returns the byte offset of the first invalid UTF-8 sequence, or npos when the text is valid.
std::size_t firstInvalidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The lead byte fixes the sequence length, its first payload bits and the smallest code point
    // that needs that length. For E2 82 AC the length is 3 and cp starts at 2, then becomes 0x82
    // and finally 0x20AC, which passes the minimum of 0x800.
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if ((c & 0xE0) == 0xC0) {
      length = 2, cp = c & 0x1F, minimum = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, cp = c & 0x0F, minimum = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, cp = c & 0x07, minimum = 0x10000;
    } else {
      // Reached by a stray continuation byte (0x80 to 0xBF) or by a lead byte of 0xF8 and above.
      return i;
    }
    // A sequence cut off by the end of the text is invalid; testing this first keeps the loop
    // below inside the view.
    if (i + length > s.size()) return i;
    for (std::size_t k = 1; k < length; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The bit patterns alone still admit overlong forms (C0 80 would decode to 0), values above
    // 0x10FFFF and UTF-16 surrogates, so they are refused here.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return i;
    i += length;
  }
  return std::string_view::npos;
}

// Expects text already checked as UTF-8, because bytes from 0x80 up are copied unchanged. Quotes,
// backslashes and control characters below 0x20 are escaped; the slash is not.
void writeEscaped(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buffer;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Our own writer rather than the library's: its double printer is not always the shortest form, and
// 32-bit floats stored as the double nearest their shortest decimal must print as that decimal.
class Printer {
 public:
  // A negative indent selects the compact form; zero still breaks lines but adds no spaces.
  explicit Printer(int indent) : indent_(indent) {}

  // Appends to out and calls itself for children. When it throws, out holds a partial text and
  // steps_ is not unwound, so a Printer must not be used again after a failure; dump makes a new
  // one for each call.
  void write(const Value& value, std::string& out) {
    switch (value.type()) {
      case Value::value_t::null:
        out += "null";
        return;
      case Value::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        return;
      case Value::value_t::number_integer:
        out += std::to_string(value.get<std::int64_t>());
        return;
      // Kept apart from the signed case so that values above the int64 maximum print correctly.
      case Value::value_t::number_unsigned:
        out += std::to_string(value.get<std::uint64_t>());
        return;
      case Value::value_t::number_float:
        writeDouble(value.get<double>(), out);
        return;
      case Value::value_t::string: {
        const auto& text = value.get_ref<const std::string&>();
        if (firstInvalidUtf8(text) != std::string_view::npos)
          throw EncodingError(path(), "the text is not valid UTF-8");
        writeEscaped(out, text);
        return;
      }
      case Value::value_t::array: {
        const auto& array = value.get_ref<const Value::array_t&>();
        if (array.empty()) {
          out += "[]";
          return;
        }
        out += '[';
        ++depth_;
        for (std::size_t i = 0; i < array.size(); ++i) {
          if (i > 0) out += ',';
          newline(out);
          // The step is on the stack only while its element is written, so path() names exactly
          // the value in hand.
          steps_.push_back({nullptr, i});
          write(array[i], out);
          steps_.pop_back();
        }
        // Depth drops before the line break, which lines the closing bracket up with the line that
        // opened the container.
        --depth_;
        newline(out);
        out += ']';
        return;
      }
      case Value::value_t::object: {
        const auto& members = value.get_ref<const Value::object_t&>();
        if (members.empty()) {
          out += "{}";
          return;
        }
        out += '{';
        ++depth_;
        bool first = true;
        for (const auto& [key, member] : members) {
          if (!first) out += ',';
          first = false;
          newline(out);
          // The step for this member is not pushed yet, so the error names the enclosing object.
          if (firstInvalidUtf8(key) != std::string_view::npos) {
            throw EncodingError(path(), "a member name is not valid UTF-8");
          }
          writeEscaped(out, key);
          out += indent_ >= 0 ? ": " : ":";
          // Stores a pointer to the name inside the document, which stays valid because the tree
          // is not changed during writing.
          steps_.push_back({&key, 0});
          write(member, out);
          steps_.pop_back();
        }
        --depth_;
        newline(out);
        out += '}';
        return;
      }
      default:
        throw EncodingError(path(), "the value has no JSON form");
    }
  }

 private:
  void writeDouble(double d, std::string& out) {
    if (!std::isfinite(d)) {
      throw EncodingError(path(), "the number " + std::to_string(d) + " is not finite and cannot be written as JSON");
    }
    std::array<char, 64> buffer{};
    // Without a precision argument, to_chars gives the shortest text that reads back as the same
    // double, and it ignores the locale.
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), d);
    const std::string_view text(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
    out += text;
    // Keep a written float recognisable as one: 1 is written 1.0.
    if (text.find_first_of(".eE") == std::string_view::npos) out += ".0";
  }

  void newline(std::string& out) const {
    if (indent_ < 0) return;
    out += '\n';
    // With an indent of 2 at depth 3 this adds 6 spaces.
    out.append(static_cast<std::size_t>(indent_ * depth_), ' ');
  }

  // The path is only turned into text when an error is reported.
  [[nodiscard]] std::string path() const {
    std::string text;
    for (const Step& step : steps_) {
      if (step.key != nullptr) {
        appendKey(text, *step.key);
      } else {
        text += '[' + std::to_string(step.index) + ']';
      }
    }
    return text;
  }

  struct Step {
    const std::string* key;  // a member name, or null for an array index
    std::size_t index;
  };

  int indent_;
  int depth_ = 0;
  std::vector<Step> steps_;
};

// Builds the document from the parser's events while keeping track of where it is, so that a syntax
// error (truncated text, invalid UTF-8, a number too large for a double) names the member it hit.
class PathTrackingBuilder {
 public:
  bool null() { return put(Value()); }
  bool boolean(bool value) { return put(Value(value)); }
  bool number_integer(Value::number_integer_t value) { return put(Value(value)); }
  bool number_unsigned(Value::number_unsigned_t value) { return put(Value(value)); }
  bool number_float(Value::number_float_t value, const Value::string_t& /*text*/) { return put(Value(value)); }
  bool string(Value::string_t& value) { return put(Value(std::move(value))); }
  bool binary(Value::binary_t& value) { return put(Value::binary(std::move(value))); }

  bool start_object(std::size_t /*elements*/) { return open(Value::object()); }
  bool start_array(std::size_t /*elements*/) { return open(Value::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  // The name is held until its value arrives. The flag lets an error between the two, such as a
  // missing value after the colon, name this member.
  bool key(Value::string_t& key) {
    frames_.back().key = std::move(key);
    frames_.back().hasKey = true;
    return true;
  }

  // The path is taken here, while the stack still shows where reading stopped. Returning false
  // ends the parse, and sax_parse then reports false to parse().
  bool parse_error(std::size_t /*position*/, const std::string& /*lastToken*/, const nlohmann::detail::exception& e) {
    errorPath_ = currentPath();
    errorMessage_ = e.what();
    return false;
  }

  // Moves the tree out, so it is for one use after a successful parse.
  [[nodiscard]] Value take() && { return std::move(root_); }
  [[nodiscard]] const std::string& errorPath() const noexcept { return errorPath_; }
  [[nodiscard]] const std::string& errorMessage() const noexcept { return errorMessage_; }

 private:
  // One open container, with the place it holds in its parent and the member being read.
  struct Frame {
    Value* container;
    bool atIndex;
    std::size_t index;
    std::string name;  // the member name in the parent, when not at an index
    std::string key;
    bool hasKey = false;
  };

  // Stores a value at the current position and returns where it went. Pointers stay valid: the parent
  // of an open container receives nothing until that container is closed.
  Value* place(Value value) {
    // With no open container the value is the whole document.
    if (frames_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Frame& top = frames_.back();
    if (top.container->is_array()) {
      top.container->push_back(std::move(value));
      return &top.container->back();
    }
    // A repeated name overwrites the earlier value: {"a":1,"a":2} leaves a as 2.
    Value& slot = (*top.container)[top.key];
    slot = std::move(value);
    return &slot;
  }

  bool put(Value value) {
    place(std::move(value));
    // The member is complete, so a later error in this object, such as a missing comma, names the
    // object and not this member.
    if (!frames_.empty()) frames_.back().hasKey = false;
    return true;
  }

  bool open(Value container) {
    Frame frame{nullptr, false, 0, {}, {}, false};
    if (!frames_.empty()) {
      const Frame& parent = frames_.back();
      frame.atIndex = parent.container->is_array();
      if (frame.atIndex) {
        // Read before place() appends the container, while the size still equals its future index:
        // after two elements, the new one is at 2.
        frame.index = parent.container->size();
      } else {
        frame.name = parent.key;
      }
    }
    // The parent reference is no longer used from here on; push_back may reallocate frames_ and
    // would leave it dangling.
    frame.container = place(std::move(container));
    frames_.push_back(std::move(frame));
    return true;
  }

  bool close() {
    frames_.pop_back();
    // The closed container was itself the value of the parent's pending member, so that member is
    // now finished.
    if (!frames_.empty()) frames_.back().hasKey = false;
    return true;
  }

  [[nodiscard]] std::string currentPath() const {
    std::string path;
    // Starts at 1 because the outermost container has no place in a parent.
    for (std::size_t i = 1; i < frames_.size(); ++i) {
      if (frames_[i].atIndex) {
        path += '[' + std::to_string(frames_[i].index) + ']';
      } else {
        appendKey(path, frames_[i].name);
      }
    }
    if (!frames_.empty()) {
      const Frame& top = frames_.back();
      if (top.container->is_array()) {
        // The size is the index of the element being read. In {"a":[1,tru the array holds one
        // element, so the path is a[1].
        path += '[' + std::to_string(top.container->size()) + ']';
      } else if (top.hasKey) {
        appendKey(path, top.key);
      }
    }
    return path;
  }

  Value root_;
  // The innermost open container is last. The stack is empty again once the root closes, so text
  // after the document is reported with an empty path.
  std::vector<Frame> frames_;
  std::string errorPath_;
  std::string errorMessage_;
};

}  // namespace

// The base class is initialised first, so the message is built before path and description are
// moved into the members.
DecodingError::DecodingError(Kind kind, std::string path, std::string description)
    : std::runtime_error(joinPathMessage(path, description)),
      kind_(kind),
      path_(std::move(path)),
      description_(std::move(description)) {}

EncodingError::EncodingError(std::string path, std::string description)
    : std::runtime_error(joinPathMessage(path, description)),
      path_(std::move(path)),
      description_(std::move(description)) {}

Value parse(std::string_view text) {
  PathTrackingBuilder builder;
  bool parsed = false;
  try {
    // Strict mode makes anything but whitespace after the document an error.
    parsed = Value::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                              /*strict=*/true, /*ignore_comments=*/false);
  } catch (const nlohmann::json::exception& e) {
    // Covers library errors that arrive as exceptions instead of through parse_error; the builder
    // has recorded no path for them.
    throw DecodingError(DecodingError::Kind::dataCorrupted, "",
                        std::string("The given data was not valid JSON. ") + e.what());
  }
  if (!parsed) {
    throw DecodingError(DecodingError::Kind::dataCorrupted, builder.errorPath(),
                        "The given data was not valid JSON. " + builder.errorMessage());
  }
  return std::move(builder).take();
}

std::string dump(const Value& value, int indent) {
  std::string out;
  Printer(indent).write(value, out);
  return out;
}

// Plain widening would turn 2.4f into 2.4000000953674316. Here 2.4f is printed as 2.4e+00, read
// back as the double nearest 2.4, and dump() then writes 2.4.
Value floatValue(float f) {
  if (!std::isfinite(f)) return Value(static_cast<double>(f));  // dump() refuses it with the path
  // The shortest decimal that reads back as this float, held as the double nearest to that decimal,
  // so the double writer prints the same short text. Reading it back as a float gives `f` again.
  std::array<char, 64> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), f, std::chars_format::scientific);
  if (ec != std::errc()) return Value(static_cast<double>(f));
  *end = '\0';
  const double shortest = std::strtod(buffer.data(), nullptr);
  // If the decimal does not convert back to f, the widened double is used, which holds f exactly
  // though its text may be longer.
  if (static_cast<float>(shortest) != f) return Value(static_cast<double>(f));
  return Value(shortest);
}

std::string PathLink::text() const {
  if (kind_ == Kind::root) return {};
  // Recursing to the parent first puts the outermost step at the front.
  std::string out = parent_ != nullptr ? parent_->text() : std::string();
  if (kind_ == Kind::key) {
    appendKey(out, key_);
  } else {
    out += '[' + std::to_string(index_) + ']';
  }
  return out;
}

// The Reader gets its own copy of this node's link, so it may outlive the Node, but not the
// document or the links further up the chain.
Reader Node::object() const {
  if (!value_->is_object()) failType("an object");
  return Reader(*value_, path_);
}

void Node::fail(DecodingError::Kind kind, std::string description) const {
  throw DecodingError(kind, path_.text(), std::move(description));
}

// Null gets its own kind, valueNotFound, so callers can tell an empty member from one of the wrong
// type. Since fail() throws, the typeMismatch below concerns non-null values only.
void Node::failType(std::string_view expected) const {
  if (value_->is_null()) {
    fail(DecodingError::Kind::valueNotFound, "expected " + std::string(expected) + ", found null");
  }
  fail(DecodingError::Kind::typeMismatch, "expected " + std::string(expected) + ", found " + typeName(*value_));
}

Reader::Reader(const Value& object, PathLink path) : object_(&object), path_(path) {}

// The pointer leads into the document and is valid only while that lives unchanged. Null members
// are found like others, so nullptr means that the name is absent.
const Value* Reader::find(std::string_view key) const {
  const auto& members = object_->get_ref<const Value::object_t&>();
  const auto it = members.find(std::string(key));
  return it == members.end() ? nullptr : &it->second;
}

// Only absence fails here. A null member is returned as a node, and the codec decides: the
// optional codec accepts it, while those that call failType report valueNotFound.
Node Reader::member(std::string_view key) const {
  const Value* found = find(key);
  if (found == nullptr) {
    throw DecodingError(DecodingError::Kind::keyNotFound, PathLink(&path_, key).text(),
                        "required member \"" + std::string(key) + "\" is missing");
  }
  // The node's link points to this Reader's path_ and views the caller's key, so both must outlive
  // the node.
  return Node(*found, PathLink(&path_, key));
}

void Reader::fail(DecodingError::Kind kind, std::string description) const {
  throw DecodingError(kind, path_.text(), std::move(description));
}

bool Codec<bool>::decode(const Node& node) {
  if (!node.value().is_boolean()) node.failType("a boolean");
  return node.value().get<bool>();
}

// Integers are accepted too, and digits beyond float precision are rounded away. A finite number
// such as 1e39 that becomes infinite as a float is refused.
float Codec<float>::decode(const Node& node) {
  if (!node.value().is_number()) node.failType("a number");
  const double d = node.value().get<double>();
  const auto f = static_cast<float>(d);
  if (std::isfinite(d) && !std::isfinite(f)) {
    node.fail(DecodingError::Kind::dataCorrupted,
              "the number " + node.value().dump() + " does not fit in a 32-bit float");
  }
  return f;
}

double Codec<double>::decode(const Node& node) {
  if (!node.value().is_number()) node.failType("a number");
  return node.value().get<double>();
}

std::string Codec<std::string>::decode(const Node& node) {
  if (!node.value().is_string()) node.failType("a string");
  return node.value().get<std::string>();
}

namespace detail {

// Accepts a number in whatever form it was stored, provided its value is whole and within the
// bounds: 3 and 3.0 both give 3, while 3.5 fails.
std::int64_t decodeSigned(const Node& node, std::int64_t lowest, std::int64_t highest) {
  const Value& v = node.value();
  std::int64_t result = 0;
  bool fits = true;
  // Must come before the next test, because is_number_integer() is also true for unsigned values,
  // and reading a large one as int64 would wrap.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    // Compared as unsigned, so the highest bound must not be negative. For an 8-bit target, 200
    // exceeds 127 and fails.
    fits = u <= static_cast<std::uint64_t>(highest);
    result = fits ? static_cast<std::int64_t>(u) : 0;
  } else if (v.is_number_integer()) {
    result = v.get<std::int64_t>();
  } else if (v.is_number_float()) {
    const double d = v.get<double>();
    // NaN also fails here, since it never equals itself; an infinity passes and is caught by the
    // range test.
    if (std::trunc(d) != d) {
      node.fail(DecodingError::Kind::dataCorrupted, "the number " + v.dump() + " is not an integer");
    }
    // 2^63 is exact as a double; the range test must exclude it.
    fits = d >= -9223372036854775808.0 && d < 9223372036854775808.0;
    // The conversion runs only for values in range, because converting a double outside int64 is
    // undefined behaviour.
    result = fits ? static_cast<std::int64_t>(d) : 0;
  } else {
    node.failType("an integer");
  }
  if (!fits || result < lowest || result > highest) {
    node.fail(DecodingError::Kind::dataCorrupted, "the number " + v.dump() + " is out of range for its integer type");
  }
  return result;
}

// Values stored as unsigned are compared directly, which covers the full 64-bit range. Others go
// through decodeSigned, so -1 fails its lower bound of 0, and a number stored as a float must fit
// in int64.
std::uint64_t decodeUnsigned(const Node& node, std::uint64_t highest) {
  const Value& v = node.value();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > highest) {
      node.fail(DecodingError::Kind::dataCorrupted, "the number " + v.dump() + " is out of range for its integer type");
    }
    return u;
  }
  const std::int64_t s = decodeSigned(node, 0, std::numeric_limits<std::int64_t>::max());
  // decodeSigned checked only against the int64 maximum, so the target's own limit is applied
  // here: 300.0 for an 8-bit type fails at 255.
  if (static_cast<std::uint64_t>(s) > highest) {
    node.fail(DecodingError::Kind::dataCorrupted, "the number " + v.dump() + " is out of range for its integer type");
  }
  return static_cast<std::uint64_t>(s);
}

std::int64_t decodeIntegerKey(const Node& object, std::string_view key) {
  std::string_view digits = key;
  // from_chars accepts a leading minus but not a plus, so one plus is removed by hand.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int64_t value = 0;
  const char* first = digits.data();
  const char* last = digits.data() + digits.size();
  const auto [end, ec] = std::from_chars(first, last, value);
  // Once a plus has been removed, a minus must not follow; otherwise +-5 would be read as -5.
  const bool signOk = digits.size() == key.size() || (!digits.empty() && digits.front() != '-');
  // The end test refuses trailing characters as in 12x, and ec reports a name without digits or a
  // value outside int64.
  if (digits.empty() || ec != std::errc() || end != last || !signOk) {
    throw DecodingError(DecodingError::Kind::dataCorrupted, PathLink(&object.link(), key).text(),
                        "the member name is not a decimal integer");
  }
  return value;
}

}  // namespace detail
}  // namespace quindle::platform::json
