#pragma once
// YAML documents (settings files of other programs) read into plain data through yaml-cpp: mappings with
// their keys in order, sequences and scalars as text. Lookups by a dotted path say which key is missing
// or of the wrong kind, naming the file. Aliases are resolved by the library; nesting is bounded.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quindle::platform::yaml {

struct Node {
  enum class Kind { null, scalar, sequence, mapping };
  Kind kind = Kind::null;
  std::string scalar;
  std::vector<Node> items;        // sequence: the elements; mapping: the values of `keys`
  std::vector<std::string> keys;  // mapping, in the file's order
  int line = 0;                   // 1-based

  [[nodiscard]] const Node* member(std::string_view key) const;
};

/// A document's keys and values; throws std::runtime_error naming `source` for text that is no YAML.
class Document {
 public:
  [[nodiscard]] static Document parse(std::string_view text, std::string source);

  [[nodiscard]] const Node& root() const { return root_; }
  [[nodiscard]] const std::string& source() const { return source_; }

  /// The node at a dotted path ("pipeline.params.plda"), or none.
  [[nodiscard]] const Node* find(std::string_view path) const;
  /// The scalar at the path; throws naming the file and the path when it is missing or no scalar.
  [[nodiscard]] std::string text(std::string_view path) const;
  [[nodiscard]] double number(std::string_view path) const;
  [[nodiscard]] long long integer(std::string_view path) const;
  [[nodiscard]] bool boolean(std::string_view path) const;

 private:
  [[noreturn]] void fail(std::string_view path, const std::string& what) const;
  std::string source_;
  Node root_;
};

}  // namespace quindle::platform::yaml
