// The batched window reads against the single reads they stand for, on windows of the test desktop made
// with the properties a careless or hostile client may write. The windows are never mapped: the reads
// look at properties only.
#include "platform/desktop/x11/WindowFacts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/x11/WindowIcon.h"
#include "platform/desktop/x11/X11Connection.h"
#include "tests/desktop/support/TestDesktop.h"

// Last: Xlib's macros (None, Status, …) clash with names of the test framework.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace quindle::platform::desktop::x11 {
namespace {

// Keeps the ids of the windows a test makes and destroys those windows at the end of the test. It
// holds the connection by reference, so the connection must outlive it; both tests declare it
// after the connection for that reason.
class Windows {
 public:
  explicit Windows(const X11Connection& c) : c_(c) {}
  ~Windows() {
    for (const WindowId w : made_) XDestroyWindow(c_.display(), w);
    XSync(c_.display(), False);
  }
  Windows(const Windows&) = delete;
  Windows& operator=(const Windows&) = delete;

  WindowId make() {
    // Xlib picks the id on the client's side and only queues the request, so the id can be used at
    // once in the property calls that follow.
    const WindowId w = XCreateSimpleWindow(c_.display(), c_.root(), 0, 0, 10, 10, 0, 0, 0);
    made_.push_back(w);
    return w;
  }
  // Format-32 items, which Xlib takes as longs.
  void set32(WindowId w, const char* name, Atom type, const std::vector<unsigned long>& items) {
    // Xlib reads format-32 data as an array of long, even where a long has 64 bits. Passing 32-bit
    // integers here would make it read past the end of the vector.
    XChangeProperty(c_.display(), w, c_.atom(name), type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(items.data()), static_cast<int>(items.size()));
  }
  void set8(WindowId w, const char* name, Atom type, const std::string& bytes) {
    XChangeProperty(c_.display(), w, c_.atom(name), type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  }
  // A window made and destroyed again: its id names no window any more.
  WindowId gone() {
    // This id is not put into made_: the destructor would otherwise destroy the window a second
    // time and raise a BadWindow error.
    const WindowId w = XCreateSimpleWindow(c_.display(), c_.root(), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(c_.display(), w);
    XSync(c_.display(), False);
    return w;
  }

 private:
  const X11Connection& c_;
  std::vector<WindowId> made_;
};

// Builds a _NET_WM_ICON list: width, height, then the pixels, for each side. Sides {16, 48} give 2
// + 256 + 2 + 2304 = 2564 items. The pixel value is opaque and carries the side in its low bits,
// so a pixel tells which picture it came from.
std::vector<unsigned long> iconList(std::initializer_list<unsigned long> sides) {
  std::vector<unsigned long> items;
  for (const auto side : sides) {
    items.push_back(side);
    items.push_back(side);
    items.insert(items.end(), side * side, 0xFF000000UL | side);
  }
  return items;
}

// Each case is one window, read once by the batch and once by the single functions, and the two
// answers are compared field by field. Agreement alone would not notice both being wrong in the
// same way, hence the literal answers at the end.
TEST(WindowFactsOnTheDesktop, BatchedFactsAreWhatTheSingleReadsSay) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  std::string why;
  const auto c = X11Connection::open(desktop.display, why);
  ASSERT_TRUE(c) << why;
  Windows windows(*c);
  const Atom normal = c->atom("_NET_WM_WINDOW_TYPE_NORMAL");
  const Atom dock = c->atom("_NET_WM_WINDOW_TYPE_DOCK");
  const Atom skip = c->atom("_NET_WM_STATE_SKIP_TASKBAR");
  const Atom above = c->atom("_NET_WM_STATE_ABOVE");

  struct Case {
    const char* name;
    WindowId window;
  };
  std::vector<Case> cases;
  // The order of the calls matters: the checks at the end name their windows by index, 0 for the
  // one with nothing set up to 3 for the one that skips the taskbar.
  auto add = [&](const char* name) {
    cases.push_back({name, windows.make()});
    return cases.back().window;
  };
  add("nothing set");
  {
    const WindowId w = add("a normal window of a process");
    windows.set32(w, "_NET_WM_PID", XA_CARDINAL, {4242});
    windows.set32(w, "_NET_WM_WINDOW_TYPE", XA_ATOM, {normal});
    // The length is given because a string built from the bare literal would stop at the first
    // zero byte. Two names of five letters, each with its terminator, make 12 bytes.
    windows.set8(w, "WM_CLASS", XA_STRING, std::string("xterm\0XTerm\0", 12));
  }
  // The dock type comes first and the normal type second; the window must still not count as
  // normal.
  windows.set32(add("a dock"), "_NET_WM_WINDOW_TYPE", XA_ATOM, {dock, normal});
  // The wanted state stands second, so a reader that looks at the first atom alone would miss it.
  windows.set32(add("skips the taskbar among other states"), "_NET_WM_STATE", XA_ATOM, {above, skip});
  windows.set32(add("pid 0"), "_NET_WM_PID", XA_CARDINAL, {0});
  // 0x80000000 is 2147483648, one more than a signed 32-bit pid can hold.
  windows.set32(add("a pid no process has"), "_NET_WM_PID", XA_CARDINAL, {0x80000000UL});
  windows.set8(add("a pid of the wrong type"), "_NET_WM_PID", XA_STRING, "12");
  // Four bytes are as long as one atom and the type is right, so the format is all that gives this
  // property away.
  windows.set8(add("a window type of the wrong format"), "_NET_WM_WINDOW_TYPE", XA_ATOM, "abcd");
  windows.set8(add("a class without its second part"), "WM_CLASS", XA_STRING, "lonely");
  windows.set8(add("a Latin-1 class"), "WM_CLASS", XA_STRING, std::string("caf\xE9\0Caf\xE9\0", 10));
  windows.set8(add("a class of the wrong type"), "WM_CLASS", c->atom("UTF8_STRING"), std::string("a\0b\0", 4));
  // Neither of the last two ids names a window. Both must still get an entry in the result, since
  // the comparison below goes by index.
  cases.push_back({"a gone window", windows.gone()});
  cases.push_back({"window 0", 0});
  XSync(c->display(), False);

  std::vector<WindowId> ids;
  for (const auto& k : cases) ids.push_back(k.window);
  const auto facts = windowFacts(*c, ids);
  // Fatal on a mismatch, because the loop uses the indices of cases on facts.
  ASSERT_EQ(facts.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const WindowId w = cases[i].window;
    EXPECT_EQ(facts[i].window, w);
    EXPECT_EQ(facts[i].pid, windowPid(*c, w));
    EXPECT_EQ(facts[i].normal, isNormalWindow(*c, w));
    EXPECT_EQ(facts[i].skipsTaskbar, skipsTaskbar(*c, w));
    EXPECT_EQ(facts[i].windowClass, windowClass(*c, w));
  }
  // The table means what it says: a few of the answers spelled out.
  EXPECT_EQ(facts[1].pid, 4242);
  EXPECT_EQ(facts[1].windowClass, (WindowClass{"xterm", "XTerm"}));
  EXPECT_FALSE(facts[2].normal);
  EXPECT_TRUE(facts[3].skipsTaskbar);
  // The last entry but one is the gone window. It is not normal, while the living window without a
  // type, at index 0, is.
  EXPECT_FALSE(facts[cases.size() - 2].normal);
  EXPECT_TRUE(facts[0].normal);
  EXPECT_TRUE(windowFacts(*c, {}).empty());
}

TEST(WindowFactsOnTheDesktop, BatchedIconsAreTheWrittenListsPickedAlsoPastOneBatchOfPixels) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  std::string why;
  const auto c = X11Connection::open(desktop.display, why);
  ASSERT_TRUE(c) << why;
  Windows windows(*c);
  std::vector<WindowId> ids;
  std::vector<std::optional<IconImage>> expected;
  // The expected picture comes from running pickIcon on the written items, without the server in
  // between. Items are narrowed to 32 bits, the width they have in the property. An empty list
  // leaves the property unset.
  auto add = [&](const std::vector<unsigned long>& items) {
    const WindowId w = windows.make();
    if (!items.empty()) windows.set32(w, "_NET_WM_ICON", XA_CARDINAL, items);
    ids.push_back(w);
    const std::vector<std::uint32_t> values(items.begin(), items.end());
    expected.push_back(pickIcon(values, 36));
  };
  // With 36 wanted, 48 is the smallest side that is large enough, so 16 is passed over.
  add(iconList({16, 48}));
  add({});
  add({100, 100, 1, 2, 3});  // claims more pixels than follow
  // Five lists of the largest size: more than one batch may hold, so they are read in several.
  for (int i = 0; i < 5; ++i) add(iconList({1024}));
  // A small list behind the large ones shows that results keep their places across batches. Its 24
  // is below the wanted 36, but is taken as the largest there is.
  add(iconList({24}));
  ids.push_back(windows.gone());
  // The gone window has no icon; the empty entry keeps expected in step with ids.
  expected.emplace_back();
  XSync(c->display(), False);

  const auto icons = windowIcons(*c, ids, 36);
  ASSERT_EQ(icons.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(icons[i], expected[i]);
  }
  EXPECT_EQ(windowIcon(*c, ids[0], 36), expected[0]);
  ASSERT_TRUE(icons[0].has_value());
  EXPECT_EQ(icons[0]->width, 48);
  EXPECT_FALSE(icons[1].has_value());
  EXPECT_FALSE(icons[2].has_value());
  // Indices 3 to 7 are the five large lists, 8 is the list with side 24 and 9 the gone window.
  for (std::size_t i = 3; i < 8; ++i) {
    ASSERT_TRUE(icons[i].has_value());
    EXPECT_EQ(icons[i]->width, 1024);
  }
  ASSERT_TRUE(icons[8].has_value());
  EXPECT_EQ(icons[8]->argb.front(), 0xFF000000u | 24u);
  EXPECT_FALSE(icons[9].has_value());
}

}  // namespace
}  // namespace quindle::platform::desktop::x11
