// Reading what our KWin script reports: windows without an id of kwin's form or a process are left out,
// fields of another kind read as absent, and a text that is no report is none.
#include "platform/desktop/kwin/KWinReport.h"

#include <gtest/gtest.h>

#include "platform/desktop/kwin/KWinScript.h"

namespace quindle::platform::desktop::kwin {
namespace {

TEST(KWinReport, AReportGivesTheActiveWindowAndEveryWindowWithAnIdAndAProcess) {
  const auto report = kwinReport(R"({"active": "{ab2dab93-67ed-4162-8a01-6acc510764fc}", "windows": [
    {"id": "{15c235f3-3b3f-4150-9fbd-7316bc4723b2}", "caption": "X11 B", "pid": 24467, "resourceClass": "fix-b",
     "resourceName": "fix-b", "overlay": false},
    {"id": "{ab2dab93-67ed-4162-8a01-6acc510764fc}", "caption": "Native A", "pid": 24462.0,
     "resourceClass": "fix-a", "resourceName": "quindle-fixture-app", "overlay": true},
    {"id": "not-an-id", "caption": "no id", "pid": 1},
    {"id": "{00000000-0000-0000-0000-000000000001}", "caption": "no process", "pid": 0},
    {"id": "{00000000-0000-0000-0000-000000000002}", "caption": "process too big", "pid": 1e12},
    {"id": "{00000000-0000-0000-0000-000000000003}", "caption": 7, "pid": "12", "overlay": "yes"},
    {"id": "{00000000-0000-0000-0000-000000000004}", "caption": ["x"], "pid": 12, "overlay": "yes"},
    "a window that is a text"
  ]})");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->active, "{ab2dab93-67ed-4162-8a01-6acc510764fc}");
  ASSERT_EQ(report->windows.size(), 3u);
  EXPECT_EQ(report->windows[0],
            (KWinWindow{"{15c235f3-3b3f-4150-9fbd-7316bc4723b2}", "X11 B", 24467, "fix-b", "fix-b", false}));
  EXPECT_EQ(report->windows[1], (KWinWindow{"{ab2dab93-67ed-4162-8a01-6acc510764fc}", "Native A", 24462, "fix-a",
                                            "quindle-fixture-app", true}));
  EXPECT_EQ(report->windows[2], (KWinWindow{"{00000000-0000-0000-0000-000000000004}", "", 12, "", "", false}));
}

TEST(KWinReport, WhatIsNoReportIsNoneAndAnActiveIdOfAnotherFormIsNoActiveWindow) {
  for (const char* text : {"", "[]", "{}", R"({"windows": {}})", "{\"windows\": [", "null", "\"text\""}) {
    EXPECT_FALSE(kwinReport(text)) << text;
  }
  const auto report = kwinReport(R"({"active": "\"); evil(); (\"", "windows": []})");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->active, "");
}

TEST(KWinReport, AnActivationAnswerNamesItsRequest) {
  struct Case {
    const char* json;
    bool read;
    unsigned long request;
    bool found;
  };
  for (const auto& c : std::initializer_list<Case>{{R"({"request": 7, "found": true})", true, 7, true},
                                                   {R"({"request": 8, "found": false})", true, 8, false},
                                                   {R"({"request": 9})", true, 9, false},
                                                   {R"({"request": -1, "found": true})", false, 0, false},
                                                   {R"({"request": "7", "found": true})", false, 0, false},
                                                   {"[7, true]", false, 0, false}}) {
    const auto answer = kwinActivation(c.json);
    ASSERT_EQ(answer.has_value(), c.read) << c.json;
    if (!answer) continue;
    EXPECT_EQ(answer->request, c.request) << c.json;
    EXPECT_EQ(answer->found, c.found) << c.json;
  }
}

TEST(KWinScript, ValuesAreWrittenIntoTheScriptsAsStringLiterals) {
  const ReportTarget target{":1.42", "/com/tarnwick/dictation/KWinWindows", "com.tarnwick.dictation.KWinWindows"};
  const std::string reporter = reporterScript(target);
  EXPECT_NE(reporter.find(R"(const service = ":1.42";)"), std::string::npos) << reporter;
  const std::string activation = activationScript({"\"quoted\"\n", "/p", "i"}, "{ab-12}", 5);
  EXPECT_NE(activation.find(R"(const service = "\"quoted\"\n";)"), std::string::npos) << activation;
  EXPECT_NE(activation.find(R"(const id = "{ab-12}";)"), std::string::npos) << activation;
  EXPECT_NE(activation.find("const request = 5;"), std::string::npos) << activation;
}

}  // namespace
}  // namespace quindle::platform::desktop::kwin
