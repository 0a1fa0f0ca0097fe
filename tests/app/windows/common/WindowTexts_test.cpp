// Every text the main window, its dictation area, the settings window and the guided tour show has an
// English entry in the translation table the whole interface uses (resources/l10n/en.json), so an English
// interface shows no German text there. The texts are found where the windows' sources name them: the
// first argument of the lookups (uiText, ui, LS, linuxT, T) with its adjacent literals joined, and the rows
// of the tables of areas, tabs, statements, shortcuts and tour steps, whose first or second member is the
// text (a second member of adjacent literals joined).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/TranslationTable.h"
#include "platform/foundation/bundle/Bundle.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The C++ escapes the windows' texts use.
std::string unescape(const std::string& literal) {
  std::string out;
  for (std::size_t i = 0; i < literal.size(); ++i) {
    if (literal[i] == '\\' && i + 1 < literal.size()) {
      const char next = literal[++i];
      out += next == 'n' ? '\n' : next;
    } else {
      out += literal[i];
    }
  }
  return out;
}

// The texts a source names, as above.
std::set<std::string> textsIn(const std::string& source) {
  static const std::regex literal(R"re("((?:[^"\\]|\\.)*)")re");
  static const std::regex lookup(R"re((?:uiText|ui|LS|linuxT|T)\(\s*((?:"(?:[^"\\]|\\.)*"\s*)+))re");
  // A table row led by a text (capital first letter, ASCII or a German umlaut's first byte).
  static const std::regex textFirst("\\{\\s*\"((?:[A-Z]|\xC3)[^\"]*)\"\\s*,");
  // A row of a symbol name and a text with a space in it.
  static const std::regex symbolFirst(R"re(\{\s*"[a-z0-9.]+"\s*,\s*"([^"]*\s[^"]*)"\s*\})re");
  std::set<std::string> texts;
  for (auto m = std::sregex_iterator(source.begin(), source.end(), lookup); m != std::sregex_iterator(); ++m) {
    const std::string joined = (*m)[1];
    std::string text;
    for (auto l = std::sregex_iterator(joined.begin(), joined.end(), literal); l != std::sregex_iterator(); ++l) {
      text += unescape((*l)[1]);
    }
    if (!text.empty()) texts.insert(text);
  }
  // A row of two texts, a title and a longer text that may run over several literals (a tour step).
  static const std::regex twoTexts("\\{\\s*\"(?:[A-Z]|\xC3)[^\"]*\"\\s*,\\s*((?:\"(?:[^\"\\\\]|\\\\.)*\"\\s*)+)\\}");
  for (auto m = std::sregex_iterator(source.begin(), source.end(), twoTexts); m != std::sregex_iterator(); ++m) {
    const std::string joined = (*m)[1];
    std::string text;
    for (auto l = std::sregex_iterator(joined.begin(), joined.end(), literal); l != std::sregex_iterator(); ++l) {
      text += unescape((*l)[1]);
    }
    if (text.find(' ') != std::string::npos) texts.insert(text);
  }
  for (const std::regex* row : {&textFirst, &symbolFirst}) {
    for (auto m = std::sregex_iterator(source.begin(), source.end(), *row); m != std::sregex_iterator(); ++m) {
      texts.insert(unescape((*m)[1]));
    }
  }
  return texts;
}

TEST(WindowTexts, TheFinderReadsLookupsJoinedLiteralsAndTableRows) {
  const std::set<std::string> found = textsIn(
      "x = uiText(\"Erste \"\n \"Zeile\\n\"); y = ui(core::LS(\"nicht\")); ui(\"Über\");\n"
      "{\"Diktieren\", \"mic.fill\", 1}, {\"lock.fill\", \"100 % lokal\"}, {\"wide\", ui(\"Gross\")};\n"
      "log(\"keine Übersetzung\"); {\"auto\", true}; {\"Seiten\", \"doc.text\"};\n"
      "{\"Ziel\",\n \"Wohin der \"\n \"Text kommt\"},");
  EXPECT_EQ(found, (std::set<std::string>{"Erste Zeile\n", "nicht", "Über", "Diktieren", "100 % lokal", "Gross",
                                          "Seiten", "Ziel", "Wohin der Text kommt"}));
}

TEST(WindowTexts, EveryTextOfTheWindowsHasAnEnglishEntry) {
  unsetenv("QUINDLE_RESOURCES");
  const auto resources = platform::bundle::resourcesDir();
  ASSERT_TRUE(resources);
  const auto table = core::TranslationTable::parse(readFile(*resources / "l10n" / "en.json"));
  const fs::path windows = resources->parent_path() / "app" / "windows";
  ASSERT_TRUE(fs::is_directory(windows)) << windows;
  std::size_t texts = 0;
  for (const char* folder : {"main", "dictation", "settings", "common", "tour"}) {
    for (const auto& file : fs::directory_iterator(windows / folder)) {
      if (file.path().extension() != ".cpp") continue;
      for (const std::string& text : textsIn(readFile(file.path()))) {
        ++texts;
        EXPECT_TRUE(table.entries().contains(text)) << file.path().filename() << ": \"" << text << "\"";
      }
    }
  }
  // The sources were read: the windows show well over a hundred texts.
  EXPECT_GT(texts, 100u);
}

}  // namespace
}  // namespace quindle::app
