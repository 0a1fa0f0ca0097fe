/*
 * Checks how a repository's file tree is listed: the order of folders and pages, the include rule,
 * the limits on pagination, and how bad answers turn into errors. The fixture serves a small
 * repository from a local hub, and its helper runs the lister with a real session, so tests can
 * compare the returned files with the requests the hub saw. Canned listing pages replace the hub's
 * own answers where a test needs odd input, and the test of the page limits passes in its own
 * fetch function instead. The base URL is set through a static call and must be reset after each
 * test.
 */
#include "models/Download/HFTreeLister.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "models/Download/DownloadError.h"
#include "models/Download/HFClient.h"
#include "models/ModelRegistry.h"
#include "platform/foundation/json/Json.h"
#include "tests/support/hub/LogCapture.h"
#include "tests/support/hub/LoopbackHub.h"
#include "tests/support/hub/ScopedEnv.h"

namespace quindle::models {
namespace {

namespace http = platform::http;
using quindle::testing::LoopbackHub;
using ::testing::ElementsAre;

const std::string kRepo = "Pemberlyn/speaker-diarization-coreml";

class HFTreeListerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.unset("HF_TOKEN").unset("HUGGING_FACE_HUB_TOKEN").unset("HUGGINGFACEHUB_API_TOKEN");
    ModelRegistry::setBaseURL(hub_.baseURL());
    hub_.addRepo(kRepo, "main",
                 {{.path = "Embedding.mlmodelc/coremldata.bin", .content = "abc"},
                  {.path = "Embedding.mlmodelc/weights/weight.bin", .content = "0123456789"},
                  {.path = "README.md", .content = "r", .listSize = false},
                  {.path = "Segmentation.mlmodelc/coremldata.bin", .content = "s"},
                  {.path = "config.json", .content = "{}"},
                  {.path = "plda-parameters.json", .content = "{\"a\":1}"}});
  }
  void TearDown() override { ModelRegistry::setBaseURL(std::nullopt); }

  std::vector<RemoteFile> list(const std::string& start = "", HFTreeLister::Include include = {}) {
    // An empty std::function throws when called, so a missing rule becomes one that accepts
    // everything.
    if (!include) include = [](const std::string&, bool) { return true; };
    return HFTreeLister::listTree(kRepo, "main", start, include, HFTreeLister::fetch(session_));
  }
  std::string treeTarget(const std::string& folder = "") {
    return "/api/models/" + kRepo + "/tree/main" + (folder.empty() ? "" : "/" + folder);
  }

  testing::ScopedEnv env_;
  LoopbackHub hub_;
  http::Session session_;
};

TEST_F(HFTreeListerTest, ListsDepthFirstWithSizes) {
  auto files = list();
  // Each folder's content comes right where the folder stands among its siblings. Names sort by
  // byte, which puts "README.md" before "config.json".
  EXPECT_THAT(files, ElementsAre(RemoteFile{"Embedding.mlmodelc/coremldata.bin", 3},
                                 RemoteFile{"Embedding.mlmodelc/weights/weight.bin", 10}, RemoteFile{"README.md", -1},
                                 RemoteFile{"Segmentation.mlmodelc/coremldata.bin", 1}, RemoteFile{"config.json", 2},
                                 RemoteFile{"plda-parameters.json", 7}));
  auto requests = hub_.requests();
  // Guards the indexing below; a fatal check stops the test before it reads past the end.
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, treeTarget()) << "the first page has no query";
  EXPECT_EQ(requests[1].target, treeTarget("Embedding.mlmodelc"));
  EXPECT_FALSE(requests[0].header("Authorization"));
}

TEST_F(HFTreeListerTest, TheRuleDecidesWhichFoldersAreEnteredAndFilesKept) {
  std::vector<std::pair<std::string, bool>> asked;
  auto files = list("", [&](const std::string& p, bool dir) {
    asked.emplace_back(p, dir);
    // Folders and files are judged separately: entering Segmentation.mlmodelc does not keep its
    // files by itself, so the rule has to accept their full paths too.
    return dir ? p == "Segmentation.mlmodelc" : p.ends_with(".json") || p.starts_with("Segmentation");
  });
  EXPECT_THAT(files, ElementsAre(RemoteFile{"Segmentation.mlmodelc/coremldata.bin", 1}, RemoteFile{"config.json", 2},
                                 RemoteFile{"plda-parameters.json", 7}));
  EXPECT_EQ(asked.front(), std::make_pair(std::string("Embedding.mlmodelc"), true));
  // The two requests are the root and Segmentation.mlmodelc.
  EXPECT_EQ(hub_.requests().size(), 2u) << "the refused folder is never requested";
}

TEST_F(HFTreeListerTest, FollowsLinkPagesAndSendsTheTokenOnlyWhenThereIsOne) {
  // The paths form five root entries, so a page size of two splits the root into three pages:
  // Embedding.mlmodelc with README.md, Segmentation.mlmodelc with config.json, then
  // plda-parameters.json.
  hub_.setPageSize(2);
  env_.set("HF_TOKEN", "secret");
  EXPECT_EQ(list().size(), 6u);
  auto requests = hub_.requests();
  EXPECT_GT(requests.size(), 4u);
  for (const auto& r : requests) EXPECT_EQ(r.header("Authorization"), "Bearer secret") << r.target;
  EXPECT_EQ(requests[1].target, treeTarget("Embedding.mlmodelc")) << "a folder is listed before the next page";
  auto second = std::find_if(requests.begin(), requests.end(),
                             [&](const auto& r) { return r.target == treeTarget() + "?cursor=2"; });
  // The root, Embedding.mlmodelc and its weights folder take positions 0 to 2, so the root's
  // second page can come at 3 at the earliest.
  EXPECT_GT(second - requests.begin(), 2) << "the root's next page follows its folder's listing";
}

TEST_F(HFTreeListerTest, ARepeatedCursorEndsTheFolderWithAWarning) {
  const std::string root = hub_.baseURL() + treeTarget();
  // The first URL has to count as visited as well. In the second case the root leads to
  // "?cursor=b", which leads back to the root, and the walk stops after 2 pages. Files from the
  // pages already read are kept.
  struct Case {
    const char* name;
    std::vector<std::tuple<std::string, std::string, std::string>> pages;  // target, body, link
    std::vector<std::string> paths;
    std::string warning;
  } cases[] = {
      {"a page that names itself",
       {{treeTarget(), R"([{"type":"file","path":"a.json","size":1}])", "<" + root + ">; rel=\"next\""}},
       {"a.json"},
       "Pagination cursor for repo root repeats " + root + "; stopping after 1 page(s)."},
      {"two pages that name each other",
       {{treeTarget(), R"([{"type":"file","path":"a.json","size":1}])", "<" + root + "?cursor=b>; rel=\"next\""},
        {treeTarget() + "?cursor=b", R"([{"type":"file","path":"b.json","size":1}])", "<" + root + ">; rel=\"next\""}},
       {"a.json", "b.json"},
       "Pagination cursor for repo root repeats " + root + "; stopping after 2 page(s)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Canned pages stay on the shared hub between cases; the second case works because it sets the
    // root page anew.
    for (const auto& [target, body, link] : c.pages) hub_.setListingPage(target, 200, body, {{"Link", link}});
    // A fresh capture for each case keeps the previous warning out of the exact match below.
    testing::LogCapture log;
    ::testing::internal::CaptureStderr();
    auto files = list();
    ::testing::internal::GetCapturedStderr();
    std::vector<std::string> paths;
    for (const auto& f : files) paths.push_back(f.path);
    EXPECT_EQ(paths, c.paths);
    EXPECT_THAT(log.messages(AppLogger::Level::warning, "HFTreeLister"), ElementsAre(c.warning));
  }
}

TEST_F(HFTreeListerTest, AFolderThatNamesItselfIsNotEnteredAgain) {
  hub_.setListingPage(treeTarget(), 200,
                      R"([{"type":"directory","path":"a"},{"type":"file","path":"top.json","size":2}])", {});
  // None of these four directories lies below "a/": two repeat the folder itself, one is a
  // sibling, and "ab" merely shares its first letter, so a prefix test without the slash would let
  // it in.
  hub_.setListingPage(treeTarget("a"), 200, R"([{"type":"directory","path":"a"},{"type":"directory","path":"a"},
      {"type":"directory","path":"Embedding.mlmodelc"},{"type":"directory","path":"ab"},
      {"type":"file","path":"a/x.bin","size":1}])",
                      {});
  testing::LogCapture log;
  ::testing::internal::CaptureStderr();
  auto files = list();
  ::testing::internal::GetCapturedStderr();
  // The refused entries do not end the listing: the file beside them is kept, and the root goes on
  // to top.json.
  EXPECT_THAT(files, ElementsAre(RemoteFile{"a/x.bin", 1}, RemoteFile{"top.json", 2}));
  EXPECT_EQ(hub_.requests().size(), 2u);
  // One warning for each refused directory, the repeated "a" included.
  EXPECT_EQ(log.messages(AppLogger::Level::warning, "HFTreeLister").size(), 4u);
}

TEST(HFTreeListerBounds, EndlessFreshCursorsAreCutPerFolderAndPerListing) {
  ModelRegistry::setBaseURL("http://hub.invalid");
  // Eleven folders, each handing out a fresh cursor with every page, and never a file.
  size_t fetches = 0;
  // Answers from memory, which makes a hundred thousand pages affordable and needs no network.
  HFTreeLister::Fetch endless = [&](const std::string& url) {
    ++fetches;
    http::DataResponse page;
    page.response.statusCode = 200;
    if (url.ends_with("/tree/main")) {
      page.body = "[";
      for (int i = 0; i < 11; ++i) {
        page.body += std::string(i ? "," : "") + R"({"type":"directory","path":"d)" + std::to_string(i) + R"("})";
      }
      page.body += "]";
      return page;
    }
    page.body = "[]";
    const auto cursor = url.find("?c=");
    // A folder's first URL has no cursor and counts as 0, so it links to "?c=1", that page to
    // "?c=2", and so on; no URL repeats and the check for repeated cursors cannot end the walk.
    const long n = cursor == std::string::npos ? 0 : std::stol(url.substr(cursor + 3));
    // When no cursor was found, substr gets npos as its length and yields the whole URL. The rel
    // value is unquoted here, a form the lister must accept beside the quoted one.
    page.response.headers.add("Link", "<" + url.substr(0, cursor) + "?c=" + std::to_string(n + 1) + ">; rel=next");
    return page;
  };
  testing::LogCapture log;
  ::testing::internal::CaptureStderr();
  try {
    (void)HFTreeLister::listTree(
        "o/r", "main", "", [](const std::string&, bool) { return true; }, endless);
    ADD_FAILURE() << "expected the listing to give up";
  } catch (const DownloadError& e) {
    // Passing the limit for one folder only logs a warning and moves on, but passing the limit for
    // the whole listing is an error.
    EXPECT_EQ(e.kind(), DownloadError::Case::invalidResponse);
  }
  ::testing::internal::GetCapturedStderr();
  ModelRegistry::setBaseURL(std::nullopt);
  // The root takes 1 fetch and d0 to d8 take 10000 each, 90001 in all. The remaining 9999 are
  // spent in d9, which is cut before its own limit, and d10 is not reached.
  EXPECT_EQ(fetches, 100000u);
  const auto warnings = log.messages(AppLogger::Level::warning, "HFTreeLister");
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings.front(), "Listing of d0 passes 10000 pages; stopping there.");
}

TEST_F(HFTreeListerTest, BadAnswersEndTheListingWithTheirError) {
  using Kind = DownloadError::Case;
  // The expected messages name the folder being listed. The root's path is empty, which is why the
  // HTML message has two spaces after "for".
  struct Case {
    const char* name;
    std::string target;
    int status;
    std::string body;
    std::optional<Kind> kind;  // none: the JSON layer's error
    std::string message;
  } cases[] = {
      {"503 inside a folder", treeTarget("Embedding.mlmodelc"), 503, "[]", Kind::rateLimited,
       "Hugging Face rate limit encountered: Rate limited while listing files in Embedding.mlmodelc (HTTP 503)"},
      {"429 at the root", treeTarget(), 429, "[]", Kind::rateLimited,
       "Hugging Face rate limit encountered: Rate limited while listing files (HTTP 429)"},
      {"404 html page", treeTarget(), 404, "<!DOCTYPE html><html>Not Found</html>", Kind::htmlErrorResponse,
       "HuggingFace returned HTML instead of JSON for  (rate limit or server issue): <!DOCTYPE html><html>Not "
       "Found</html>"},
      {"404 json object", treeTarget(), 404, R"({"error":"Repository not found"})", Kind::invalidResponse,
       "Received an invalid response from Hugging Face."},
      {"array of non-objects", treeTarget(), 200, "[1,2]", Kind::invalidResponse,
       "Received an invalid response from Hugging Face."},
      {"garbage", treeTarget(), 200, "[{\"type\":", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new hub for each case keeps an earlier case's canned page from answering a later one. The
    // base URL must follow it, and the fixture's teardown resets it.
    LoopbackHub hub;
    hub.addRepo(kRepo, "main", {{.path = "Embedding.mlmodelc/coremldata.bin", .content = "abc"}});
    hub.setListingPage(c.target, c.status, c.body, {});
    ModelRegistry::setBaseURL(hub.baseURL());
    try {
      list();
      ADD_FAILURE() << "expected a failure";
    } catch (const DownloadError& e) {
      // Fatal on purpose, since the next line dereferences the optional.
      ASSERT_TRUE(c.kind);
      EXPECT_EQ(e.kind(), *c.kind);
      EXPECT_EQ(std::string(e.what()), c.message);
    } catch (const platform::json::DecodingError&) {
      // Reached by the truncated body, which fails in the JSON layer before it can be judged as a
      // listing.
      EXPECT_FALSE(c.kind);
    }
  }
}

TEST_F(HFTreeListerTest, AServerErrorWithAnArrayIsListed) {
  // An array body is read as a listing despite the 500. A size of 12.5 is no whole number and
  // 18446744073709551615 does not fit a signed 64-bit integer, so both become -1 while their files
  // stay. Entries without a path, without a type or of type "symlink" are dropped without a
  // warning.
  hub_.setListingPage(treeTarget(), 500, R"([{"type":"file","path":"x.bin","size":12.5},
      {"type":"file","size":3},{"type":"symlink","path":"l"},{"path":"n"},
      {"type":"file","path":"../escape.bin","size":1},{"type":"file","path":"big.bin","size":18446744073709551615}])",
                      {});
  testing::LogCapture log;
  ::testing::internal::CaptureStderr();
  EXPECT_THAT(list(), ElementsAre(RemoteFile{"x.bin", -1}, RemoteFile{"big.bin", -1}));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.messages(AppLogger::Level::warning).size(), 1u) << "the escaping path is named";
}

TEST_F(HFTreeListerTest, OfflineModeSendsNothing) {
  HFClient::setOfflineMode(true);
  try {
    list();
    ADD_FAILURE();
  } catch (const DownloadError& e) {
    EXPECT_EQ(std::string(e.what()), "Kelvarra offline mode: listTree(" + treeTarget() + ") blocked");
  }
  // The fixture's teardown resets only the base URL, so the offline flag has to be cleared here or
  // later tests would be blocked.
  HFClient::setOfflineMode(false);
  EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(HFTreeListerTest, AnInvalidBaseFailsBeforeAnyRequest) {
  // An empty string is a base URL that gets rejected, unlike nullopt, which teardown uses to drop
  // the override.
  ModelRegistry::setBaseURL("");
  EXPECT_THROW(list(), ModelRegistry::Error);
}

}  // namespace
}  // namespace quindle::models
