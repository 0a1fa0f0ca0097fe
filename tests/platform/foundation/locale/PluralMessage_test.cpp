// Counts take the plural form the language's rules give: German and English have "one" only for 1, French
// also for 0, Japanese has no singular; numbers are written as the locale writes them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/locale/PluralMessage.h"

namespace quindle::platform::locale {
namespace {

constexpr const char* kPages = "{0, plural, one {# Seite} other {# Seiten}} · {1}";

TEST(PluralMessage, EachLanguageTakesItsOwnForm) {
  struct Case {
    const char* locale;
    const char* message;
    std::vector<std::string> values;
    const char* want;
  };
  const Case cases[] = {
      {"de", kPages, {"1", "neu"}, "1 Seite · neu"},
      {"de", kPages, {"0", "neu"}, "0 Seiten · neu"},
      {"de", kPages, {"2", "neu"}, "2 Seiten · neu"},
      {"de", kPages, {"1234", "x"}, "1.234 Seiten · x"},
      {"en", "{0, plural, one {# entry} other {# entries}}", {"1"}, "1 entry"},
      {"en", "{0, plural, one {# entry} other {# entries}}", {"21"}, "21 entries"},
      {"fr", "{0, plural, one {# page} other {# pages}}", {"0"}, "0 page"},
      {"fr", "{0, plural, one {# page} other {# pages}}", {"2"}, "2 pages"},
      {"pt-BR", "{0, plural, one {# item} other {# itens}}", {"1"}, "1 item"},
      {"ja", "{0, plural, other {# ページ}}", {"1"}, "1 ページ"},
      {"zh-Hans", "{0, plural, other {# 条记录}}", {"3"}, "3 条记录"},
      // The French apostrophe is text, and a value that is not a number passes as text.
      {"fr", "{0, plural, one {l’entrée} other {les # entrées}} de {1}", {"1", "Ilka"}, "l’entrée de Ilka"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.message);
    std::string error;
    const auto shown = formatPlural(c.message, c.locale, c.values, &error);
    ASSERT_TRUE(shown) << error;
    EXPECT_EQ(*shown, c.want);
  }
}

TEST(PluralMessage, BrokenMessagesAndNonNumbersAreErrors) {
  std::string error;
  EXPECT_FALSE(formatPlural("{0, plural, one {# Seite} other {# Seiten}", "de", {"1"}, &error));
  EXPECT_NE(error.find("not a valid message"), std::string::npos) << error;
  error.clear();
  EXPECT_FALSE(formatPlural("{0, plural, one {# Seite} other {# Seiten}}", "de", {"viele"}, &error));
  EXPECT_FALSE(error.empty());
}

TEST(PluralMessage, OnlySelectionsNeedTheFormatter) {
  EXPECT_TRUE(isPluralMessage(kPages));
  EXPECT_FALSE(isPluralMessage("%1 Seiten"));
  EXPECT_FALSE(isPluralMessage("Sprecher {1}"));
}

}  // namespace
}  // namespace quindle::platform::locale
