/*
 * Turns JSON text into a fixed map that find() searches. load() reads a file and hands its text to
 * parse(), which checks the shape before it fills the table; an unreadable file and malformed
 * content both reach the caller as TranslationTableError.
 */
#include "core/TranslationTable.h"

#include <utility>

#include "platform/foundation/files/AtomicFile.h"
#include "platform/foundation/json/Json.h"

namespace quindle::core {

namespace json = platform::json;

TranslationTable TranslationTable::parse(std::string_view text) {
  json::Value root;
  try {
    root = json::parse(text);
  } catch (const json::DecodingError& e) {
    throw TranslationTableError(std::string("not JSON: ") + e.what());
  }
  if (!root.is_object())
    throw TranslationTableError("expected an object of German texts, found " + std::string(root.type_name()));
  TranslationTable table;
  for (auto& [key, value] : root.items()) {
    // One bad member rejects the whole table: {"a": "b", "c": 1} throws at "c", and the entry
    // already stored for "a" is dropped with the local table.
    if (!value.is_string()) {
      throw TranslationTableError("member \"" + key + "\": expected a string, found " + std::string(value.type_name()));
    }
    table.entries_.insert_or_assign(key, value.get<std::string>());
  }
  return table;
}

TranslationTable TranslationTable::load(const std::filesystem::path& file) {
  std::string text;
  try {
    text = platform::files::readFile(file);
  } catch (const std::exception& e) {
    throw TranslationTableError(e.what());
  }
  try {
    return parse(text);
  } catch (const TranslationTableError& e) {
    // parse() knows only the text, so the path is put in front here.
    throw TranslationTableError(file.string() + ": " + e.what());
  }
}

// The pointer refers into this table's own map, so it must not outlive the table.
const std::string* TranslationTable::find(std::string_view key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace quindle::core
