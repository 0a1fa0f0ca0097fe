/*
 * Loads YAML through yaml-cpp and copies it at once into a plain tree, so lookups no longer touch
 * the library. A document keeps that tree with its source name, which goes into the error
 * messages. Typed getters build on the text getter, which builds on the path lookup, and each
 * reports trouble through one function that throws and does not return.
 */
#include "platform/foundation/yaml/Yaml.h"

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace quindle::platform::yaml {

namespace {

constexpr int kMaxDepth = 64;

Node convert(const YAML::Node& in, const std::string& source, int depth) {
  // The root is depth 0, so 64 levels below it are accepted. The limit also bounds this function's
  // recursion.
  if (depth > kMaxDepth) throw std::runtime_error(source + ": nested deeper than " + std::to_string(kMaxDepth));
  Node out;
  out.line = in.Mark().line + 1;
  switch (in.Type()) {
    case YAML::NodeType::Scalar:
      out.kind = Node::Kind::scalar;
      out.scalar = in.Scalar();
      break;
    case YAML::NodeType::Sequence:
      out.kind = Node::Kind::sequence;
      for (const auto& item : in) out.items.push_back(convert(item, source, depth + 1));
      break;
    case YAML::NodeType::Map:
      out.kind = Node::Kind::mapping;
      for (const auto& kv : in) {
        if (!kv.first.IsScalar())
          throw std::runtime_error(source + ": line " + std::to_string(kv.first.Mark().line + 1) +
                                   ": a key that is no plain value");
        // Keys and items grow together, so keys[i] names items[i]; both lookups depend on it.
        out.keys.push_back(kv.first.Scalar());
        out.items.push_back(convert(kv.second, source, depth + 1));
      }
      break;
    // Null nodes keep the default kind, so a key without a value is found but has no scalar.
    default:
      break;
  }
  return out;
}

}  // namespace

const Node* Node::member(std::string_view key) const {
  if (kind != Kind::mapping) return nullptr;
  // The first match wins if a key is repeated. The pointer refers into this node and lasts only as
  // long as its items do.
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return &items[i];
  return nullptr;
}

Document Document::parse(std::string_view text, std::string source) {
  Document d;
  d.source_ = std::move(source);
  try {
    // Errors thrown by convert are plain runtime_errors, which the handler below does not catch,
    // so their messages pass through unchanged.
    d.root_ = convert(YAML::Load(std::string(text)), d.source_, 0);
  } catch (const YAML::Exception& e) {
    throw std::runtime_error(d.source_ + ": not valid YAML: " + e.what());
  }
  return d;
}

const Node* Document::find(std::string_view path) const {
  const Node* n = &root_;
  while (!path.empty()) {
    if (n->kind != Node::Kind::mapping) return nullptr;
    // Keys may hold dots themselves ("pyannote.audio"): the longest key that matches wins.
    const Node* next = nullptr;
    std::size_t used = 0;
    for (std::size_t i = 0; i < n->keys.size(); ++i) {
      const std::string& k = n->keys[i];
      // The match must end at a dot or at the end of the path, so "par" does not match "params".
      // With keys "pyannote" and "pyannote.audio", the path "pyannote.audio.version" takes the
      // second and leaves "version". A choice is final: shorter keys are not tried later.
      if (path.starts_with(k) && (path.size() == k.size() || path[k.size()] == '.') && k.size() > used) {
        next = &n->items[i];
        used = k.size();
      }
    }
    if (next == nullptr) return nullptr;
    n = next;
    // Drops the key and its dot; the last key has no dot after it, hence the min.
    path.remove_prefix(std::min(path.size(), used + 1));
  }
  return n;
}

void Document::fail(std::string_view path, const std::string& what) const {
  throw std::runtime_error(source_ + ": '" + std::string(path) + "' " + what);
}

std::string Document::text(std::string_view path) const {
  const Node* n = find(path);
  if (n == nullptr) fail(path, "is missing");
  if (n->kind != Node::Kind::scalar) fail(path, "at line " + std::to_string(n->line) + " is no single value");
  return n->scalar;
}

double Document::number(std::string_view path) const {
  const std::string t = text(path);
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(t.c_str(), &end);
  // The whole text must be used up, so "12px" fails at the p. Empty text needs its own test
  // because end then points at the terminator. errno, cleared beforehand, reveals values out of
  // range.
  if (t.empty() || *end != '\0' || errno != 0) fail(path, "is '" + t + "', not a number");
  return v;
}

long long Document::integer(std::string_view path) const {
  const std::string t = text(path);
  char* end = nullptr;
  errno = 0;
  // Base 10 is fixed, so "010" is 10 and "0x10" is refused at the x.
  const long long v = std::strtoll(t.c_str(), &end, 10);
  if (t.empty() || *end != '\0' || errno != 0) fail(path, "is '" + t + "', not an integer");
  return v;
}

bool Document::boolean(std::string_view path) const {
  const std::string t = text(path);
  if (t == "true" || t == "True" || t == "TRUE") return true;
  if (t == "false" || t == "False" || t == "FALSE") return false;
  fail(path, "is '" + t + "', not true or false");
}

}  // namespace quindle::platform::yaml
