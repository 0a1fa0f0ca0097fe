// Every text the windows, the field, the tray, the target list, the dialogs and the notices show has an
// entry in the translation table of every shipped interface language (resources/l10n/<code>.json), so an
// interface in any of them shows no German text. The texts are found where the sources name them: the
// first argument of the lookups (uiText, ui, LS, T, t, tr) with its adjacent literals joined, and
// the rows of the tables of areas, tabs, statements, shortcuts and tour steps, whose first or second member
// is the text (a second member of adjacent literals joined), and rows of states whose last member is a text
// of words (the file job's steps). A text without a lower-case letter (a key cap
// such as "⌫", a name such as "GNOME") is not language.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/L10n.h"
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
  static const std::regex lookup(R"re(\b(?:uiText|ui|LS|T|t|tr|startsWith)\(\s*((?:"(?:[^"\\]|\\.)*"\s*)+))re");
  // A table row led by a text (capital first letter, ASCII or a German umlaut's first byte).
  static const std::regex textFirst("\\{\\s*\"((?:[A-Z]|\xC3)[^\"]*)\"\\s*,");
  // A row of a symbol name and a text with a space in it.
  static const std::regex symbolFirst(R"re(\{\s*"[a-z0-9.]+"\s*,\s*"([^"]*\s[^"]*)"\s*\})re");
  // A row of states ending in a text of words (the file job's steps).
  static const std::regex textLast("\\{[^{}\"]*,\\s*\"((?:[A-Z]|\xC3)[^\"]*\\s[^\"]*)\"\\s*\\}");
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
  for (const std::regex* row : {&textFirst, &symbolFirst, &textLast}) {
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

bool isLanguage(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// The folders whose sources show texts: every window, the field, the tray, the target list, the controller's
// dialogs and notices, the file job, the states the windows name.
std::vector<fs::path> shownSources(const fs::path& app) {
  std::vector<fs::path> files;
  for (const char* folder : {"windows", "field", "tray", "picker", "controller", "files", "model", "entry"}) {
    for (const auto& file : fs::recursive_directory_iterator(app / folder)) {
      // The self-tests' staged samples are not the interface.
      const std::string name = file.path().filename().string();
      if (file.path().extension() == ".cpp" && name.find("SelfTest") == std::string::npos) files.push_back(file.path());
    }
  }
  return files;
}

TEST(WindowTexts, TheFinderReadsEveryLookupFormAndSkipsKeyCaps) {
  const std::set<std::string> found =
      textsIn("t(\"Datei wählen …\"); tr(\"Einstellungen …\"); reset(\"nicht\"); startsWith(\"verworfen\");");
  EXPECT_EQ(found, (std::set<std::string>{"Datei wählen …", "Einstellungen …", "verworfen"}));
  EXPECT_FALSE(isLanguage("⌫"));
  EXPECT_FALSE(isLanguage("GNOME"));
  EXPECT_TRUE(isLanguage("Öffnen"));
}

TEST(WindowTexts, EveryTextShownHasAnEntryInEveryShippedLanguage) {
  unsetenv("QUINDLE_RESOURCES");
  const auto resources = platform::bundle::resourcesDir();
  ASSERT_TRUE(resources);
  const fs::path app = resources->parent_path() / "app";
  ASSERT_TRUE(fs::is_directory(app / "windows")) << app;
  std::map<fs::path, std::set<std::string>> textsOf;
  std::size_t texts = 0;
  for (const fs::path& file : shownSources(app)) {
    for (const std::string& text : textsIn(readFile(file))) {
      if (!isLanguage(text)) continue;
      textsOf[file].insert(text);
      ++texts;
    }
  }
  // The sources were read: the windows show several hundred texts.
  EXPECT_GT(texts, 300u);
  for (const auto& language : core::L10n::languages()) {
    if (language.code == "de") continue;  // the German texts are the keys
    SCOPED_TRACE(language.code);
    const auto table = core::TranslationTable::parse(readFile(*resources / "l10n" / (language.code + ".json")));
    for (const auto& [file, shown] : textsOf) {
      for (const std::string& text : shown) {
        EXPECT_TRUE(table.entries().contains(text)) << file.filename() << ": \"" << text << "\"";
      }
    }
  }
}

}  // namespace
}  // namespace quindle::app
