/*
 * Checks the helpers around a hub request without sending one: the token and the header made from
 * it, the next page in a Link header, the wait in Retry-After, the guard against HTML in place of
 * JSON, and the offline switch. The two header parsers give an empty optional for text they cannot
 * use. The environment and the offline switch belong to the whole process, so a test that changes
 * them must not leave its values behind.
 */
#include "models/Download/HFClient.h"

#include <gtest/gtest.h>

#include <ctime>

#include "models/Download/DownloadError.h"
#include "tests/support/hub/ScopedEnv.h"

namespace quindle::models {
namespace {

using quindle::testing::ScopedEnv;

TEST(HFClientToken, ExistenceDecidesInOrder) {
  ScopedEnv env;
  // The machine running the tests may have real tokens set, so all three variables are cleared
  // first.
  env.unset("HF_TOKEN").unset("HUGGING_FACE_HUB_TOKEN").unset("HUGGINGFACEHUB_API_TOKEN");
  EXPECT_FALSE(HFClient::huggingFaceToken());
  // The variables are set from the lowest rank to the highest, so each step shows the new one
  // winning over those already set.
  env.set("HUGGINGFACEHUB_API_TOKEN", "c");
  EXPECT_EQ(HFClient::huggingFaceToken(), "c");
  env.set("HUGGING_FACE_HUB_TOKEN", "b");
  EXPECT_EQ(HFClient::huggingFaceToken(), "b");
  env.set("HF_TOKEN", "");
  EXPECT_EQ(HFClient::huggingFaceToken(), "") << "an empty first variable wins";

  platform::http::Request request;
  HFClient::authorize(request);
  // An empty token still counts as a token, so the header is present with nothing after "Bearer ".
  // Only when no variable exists is the header left out, as the second request shows.
  EXPECT_EQ(request.headers.get("Authorization"), "Bearer ");
  env.unset("HF_TOKEN").unset("HUGGING_FACE_HUB_TOKEN").unset("HUGGINGFACEHUB_API_TOKEN");
  platform::http::Request bare;
  HFClient::authorize(bare);
  EXPECT_FALSE(bare.headers.get("Authorization"));
}

// A comma inside angle brackets belongs to the address, while one inside quotes still separates
// entries: title="x,y" parts the address ending in /a from its rel, so /b is found. The rel value
// is compared as whole words without regard to case, so "prefetch next" matches and nextish does
// not.
TEST(HFClientLink, FindsTheNextPage) {
  struct Case {
    const char* header;
    std::optional<std::string> next;
  } cases[] = {
      {R"(<https://hub/api/x?cursor=abc&limit=2>; rel="next")", "https://hub/api/x?cursor=abc&limit=2"},
      {R"(<https://hub/p>; rel="prev", <https://hub/n>; rel="next")", "https://hub/n"},
      {R"(<https://hub/p>; rel=prev)", std::nullopt},
      {"no angle brackets; rel=next", std::nullopt},
      {"", std::nullopt},
      {R"(<https://hub/n>; REL="Next")", "https://hub/n"},
      {R"(<https://hub/n>; rel="prefetch next")", "https://hub/n"},
      {R"(<https://hub/a,b>; rel=next)", "https://hub/a,b"},
      {R"(<https://hub/a>; title="x,y"; rel=next, <https://hub/b>; rel=next)", "https://hub/b"},
      {R"(<not a url>; rel=next)", std::nullopt},
      {R"(<https://hub/n; rel=next)", std::nullopt},
      {R"(<https://hub/a>; rel=nextish, <https://hub/b>; rel="next";)", "https://hub/b"},
      {R"(<<<>>>,,,;rel=;rel=next)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(HFClient::nextPageURL(std::string_view(c.header)), c.next);
  }
  platform::http::Response response;
  EXPECT_FALSE(HFClient::nextPageURL(response));
  response.headers.add("Link", "<https://hub/n>; rel=next");
  EXPECT_EQ(HFClient::nextPageURL(response), "https://hub/n");
}

// Gives the moment that many seconds from now, or before now if negative, as an HTTP date in whole
// seconds. gmtime_r yields UTC, which the fixed GMT in the format requires.
std::string httpDateIn(long seconds) {
  std::time_t t = std::time(nullptr) + seconds;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

// Negative numbers, nan and past dates become 0, while spaces around a number, another time zone
// or a day 32 give no value. Large numbers pass uncut, since the 30 s limit is applied in
// withRetry.
TEST(HFClientRetryAfter, NumbersAndDates) {
  struct Case {
    std::string value;
    std::optional<double> seconds;
  } cases[] = {
      {"30", 30.0},
      {"1.5", 1.5},
      {"1e3", 1000.0},
      {"-5", 0.0},
      {"soon", std::nullopt},
      {" 30", std::nullopt},
      {"30 ", std::nullopt},
      {"1000000000000", 1e12},
      {"", std::nullopt},
      {"nan", 0.0},
      {httpDateIn(-3600), 0.0},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 0.0},
      {"Sun, 06 Nov 1994 08:49:37 PST", std::nullopt},
      {"Sun, 32 Nov 1994 08:49:37 GMT", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(HFClient::retryAfter(c.value), c.seconds);
  }
  auto ahead = HFClient::retryAfter(httpDateIn(60));
  ASSERT_TRUE(ahead);
  // The date drops fractions and the clock moves on between the two readings, so the result can
  // fall a little short of 60.
  EXPECT_NEAR(*ahead, 60.0, 2.0);
  platform::http::Response none;
  EXPECT_FALSE(HFClient::retryAfter(none));
}

TEST(HFClientGuards, HtmlOrJson) {
  EXPECT_TRUE(HFClient::looksLikeHTML("   \n<!DOCTYPE HTML>\n<html></html>"));
  EXPECT_TRUE(HFClient::looksLikeHTML("<?xml version=\"1.0\"?><a/>"));
  EXPECT_FALSE(HFClient::looksLikeHTML("[]"));
  EXPECT_FALSE(HFClient::looksLikeHTML(std::string(600, ' ') + "<html>")) << "only the first 512 bytes count";

  EXPECT_NO_THROW(HFClient::validateJSONResponse("[]", "p"));
  // An empty body passes: the guard refuses HTML and does not check that the text is complete
  // JSON.
  EXPECT_NO_THROW(HFClient::validateJSONResponse("", "p"));
  // The snippet is the page without its outer white space, cut to 100 characters: 15 for the
  // doctype tag and 85 of the 2000 letters.
  struct Case {
    const char* name;
    std::string body;
    std::string snippet;
  } cases[] = {
      {"empty xml element", "<empty/>", "<empty/>"},
      {"indented page", "\n  <html><body>Too many requests</body></html>  ",
       "<html><body>Too many requests</body></html>"},
      {"long page", "<!doctype html>" + std::string(2000, 'a'), "<!doctype html>" + std::string(85, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      HFClient::validateJSONResponse(c.body, "Embedding.mlmodelc");
      ADD_FAILURE() << "expected htmlErrorResponse";
    } catch (const DownloadError& e) {
      EXPECT_EQ(e.kind(), DownloadError::Case::htmlErrorResponse);
      EXPECT_EQ(e.path(), "Embedding.mlmodelc");
      EXPECT_EQ(e.detail(), c.snippet);
    }
  }
  // A cut through a multi-byte character at byte 512: not strict UTF-8, judged by sniffing alone.
  std::string cut = "<html>" + std::string(505, 'a') + "\xC3\xA4";
  // The 6 + 505 = 511 bytes before it put \xC3 at byte 512 and \xA4 beyond the part examined. The
  // page is still refused, but with an empty snippet.
  try {
    HFClient::validateJSONResponse(cut, "p");
    ADD_FAILURE();
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.detail(), "");
  }
  // The same cut after 1 + 510 bytes, but without an HTML marker, so text that cannot be decoded
  // is not refused for that alone.
  EXPECT_NO_THROW(HFClient::validateJSONResponse("[" + std::string(510, ' ') + "\xC3\xA4]", "p"));
}

TEST(HFClientOffline, IsAProcessWideSwitch) {
  EXPECT_FALSE(HFClient::offlineMode());
  HFClient::setOfflineMode(true);
  EXPECT_TRUE(HFClient::offlineMode());
  // Later tests in this process would otherwise run offline. The EXPECT above does not leave the
  // test when it fails, so this reset still runs.
  HFClient::setOfflineMode(false);
}

}  // namespace
}  // namespace quindle::models
