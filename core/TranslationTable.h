// One interface language's translations: German source texts mapped to the translated texts. A table
// is a JSON file holding one object whose members are the German keys and whose values are strings,
// e.g. {"Sprecher %1": "Speaker %1"}. Immutable once made; share freely between threads.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quindle::core {

// A table that cannot be read or is not an object of strings; what() names the file or member.
class TranslationTableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TranslationTable {
 public:
  TranslationTable() = default;

  // Throws TranslationTableError for text that is not a JSON object whose values are all strings.
  [[nodiscard]] static TranslationTable parse(std::string_view text);
  // Reads and parses a file; throws TranslationTableError naming the file.
  [[nodiscard]] static TranslationTable load(const std::filesystem::path& file);

  // The translation of key, or nullptr when the table has none.
  [[nodiscard]] const std::string* find(std::string_view key) const;
  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  [[nodiscard]] const std::map<std::string, std::string, std::less<>>& entries() const { return entries_; }

 private:
  std::map<std::string, std::string, std::less<>> entries_;
};

}  // namespace quindle::core
