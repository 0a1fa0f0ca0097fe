// Reading the windows out of sway's tree: native and XWayland views, floating and scratchpad ones, the
// order of their last focus, and replies that are no tree.
#include "platform/desktop/wayland/SwayWindowTree.h"

#include <gtest/gtest.h>

#include <string>

namespace quindle::platform::desktop::wayland {
namespace {

// Workspace 1 splits an editor (focused earlier) and an X11 terminal (focused now) and floats a dialog
// over the terminal; workspace 2 holds a browser focused before both; the scratchpad hides a notes app.
// Containers that only split space carry no shell and are no windows.
constexpr const char* kTree = R"({
  "id": 1, "type": "root", "name": "root", "focus": [3, 99],
  "nodes": [
    {"id": 99, "type": "output", "name": "__i3", "focus": [100], "nodes": [
      {"id": 100, "type": "workspace", "name": "__i3_scratch", "focus": [], "nodes": [],
       "floating_nodes": [
         {"id": 30, "type": "floating_con", "name": "Notizen", "app_id": "notes", "pid": 300, "shell": "xdg_shell",
          "focused": false, "nodes": []}]}]},
    {"id": 3, "type": "output", "name": "HEADLESS-1", "focus": [4, 9], "nodes": [
      {"id": 4, "type": "workspace", "name": "1", "focus": [12, 5],
       "nodes": [
         {"id": 5, "type": "con", "name": null, "focus": [7, 6], "nodes": [
           {"id": 6, "type": "con", "name": "main.cpp – Editor", "app_id": "org.example.Editor", "pid": 101,
            "shell": "xdg_shell", "focused": false, "nodes": []},
           {"id": 7, "type": "con", "name": "bash", "app_id": null, "pid": 202, "shell": "xwayland",
            "focused": true, "window_properties": {"class": "XTerm", "instance": "xterm", "window_type": "normal",
            "transient_for": null}, "nodes": []}]}],
       "floating_nodes": [
         {"id": 12, "type": "floating_con", "name": "Speichern?", "pid": 202, "shell": "xwayland",
          "focused": false, "window_properties": {"class": "XTerm", "instance": "xterm", "window_type": "dialog",
          "transient_for": 4194305}, "nodes": []}]},
      {"id": 9, "type": "workspace", "name": "2", "focus": [10], "nodes": [
        {"id": 10, "type": "con", "name": "Start – Browser", "app_id": "chromium", "pid": 404,
         "shell": "xdg_shell", "focused": false, "nodes": []}]}]}]
})";

TEST(SwayWindowTree, ReadsEveryViewWithItsKindAndTheOrderOfItsLastFocus) {
  const auto windows = swayWindows(kTree);
  ASSERT_EQ(windows.size(), 5u);
  auto byId = [&](long id) {
    for (const auto& w : windows) {
      if (w.id == id) return w;
    }
    ADD_FAILURE() << "no window " << id;
    return SwayWindow{};
  };
  const SwayWindow notes = byId(30), editor = byId(6), term = byId(7), dialog = byId(12), browser = byId(10);
  EXPECT_EQ(editor.appId, "org.example.Editor");
  EXPECT_EQ(editor.title, "main.cpp – Editor");
  EXPECT_EQ(editor.pid, 101);
  EXPECT_FALSE(editor.xwayland);
  EXPECT_TRUE(term.focused);
  EXPECT_TRUE(term.xwayland);
  EXPECT_EQ(term.appId, "") << "a null app id reads as none";
  EXPECT_EQ(term.x11Class, "XTerm");
  EXPECT_EQ(term.x11Instance, "xterm");
  EXPECT_FALSE(term.overlay);
  EXPECT_TRUE(dialog.overlay);
  EXPECT_TRUE(dialog.floating);
  EXPECT_EQ(dialog.title, "Speichern?");
  EXPECT_TRUE(notes.scratchpad);
  EXPECT_FALSE(browser.scratchpad);
  EXPECT_EQ(std::count_if(windows.begin(), windows.end(), [](const auto& w) { return w.focused; }), 1);

  // Output 3 before the scratchpad's; workspace 1 (the dialog, then the split: terminal before editor),
  // then workspace 2.
  EXPECT_EQ(dialog.recency, 0);
  EXPECT_EQ(term.recency, 1);
  EXPECT_EQ(editor.recency, 2);
  EXPECT_EQ(browser.recency, 3);
  EXPECT_EQ(notes.recency, 4);
}

TEST(SwayWindowTree, AReplyThatIsNoTreeGivesNoWindowsAndOddFieldsAreLeftOut) {
  struct Row {
    const char* name;
    std::string reply;
    std::size_t windows;
  };
  std::string deep;
  for (int i = 0; i < kDeepest + 10; ++i) deep += R"({"id": 1, "nodes": [)";
  deep += R"({"id": 2, "shell": "xdg_shell", "pid": 5})";
  for (int i = 0; i < kDeepest + 10; ++i) deep += "]}";
  const Row rows[] = {
      {"empty", "", 0},
      {"a list", "[]", 0},
      {"cut short", R"({"nodes": [{"id": 2, "shell": "xdg_shell", "pid": 5})", 0},
      {"nodes not a list", R"({"nodes": 5, "floating_nodes": "x"})", 0},
      {"a view without a process", R"({"nodes": [{"id": 2, "shell": "xdg_shell"}]})", 0},
      {"fields of the wrong kind", R"({"nodes": [{"id": "2", "shell": "xdg_shell", "pid": 5, "name": 7,
           "app_id": [], "focused": "yes", "window_properties": 3}], "focus": ["x", 2.5, null]})",
       1},
      {"nested beyond any tree of sway's", deep, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto windows = swayWindows(r.reply);
    ASSERT_EQ(windows.size(), r.windows);
    for (const auto& w : windows) {
      EXPECT_EQ(w.title, "");
      EXPECT_EQ(w.appId, "");
      EXPECT_FALSE(w.focused);
    }
  }
}

}  // namespace
}  // namespace quindle::platform::desktop::wayland
