// A history row's text selected with the desktop's own mouse on the test desktop: a drag over it, then a
// double click on a word; each selection is what another program reads as the primary selection (what a
// middle click pastes).
#include <gtest/gtest.h>
#include <QApplication>
#include <QFontMetricsF>
#include <QProcess>
#include <QProcessEnvironment>
#include <QWindow>

#include <string>
#include <vector>

#include "app/base/VirtualScheduler.h"
#include "app/windows/common/ClampedLabel.h"
#include "app/windows/history/HistoryArea.h"
#include "app/windows/history/HistoryRow.h"
#include "tests/app/field/GermanInterface.h"
#include "tests/app/field/QtFieldEvents.h"
#include "tests/desktop/support/TestDesktop.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

[[maybe_unused]] const bool kGerman = testing_field::kGermanInterface;

class PlainClipboard final : public Clipboard {
 public:
  void setText(const std::string&) override {}
  [[nodiscard]] std::string text() const override { return {}; }
};

TEST(HistoryAreaOnTheDesktop, ASelectionWithTheMouseIsThePrimarySelection) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  testing::TempFolder folder{"history_x11"};
  setenv("TARNWICK_HISTORY_ROOT", (folder / "root").c_str(), 1);
  setenv("HOME", (folder / "home").c_str(), 1);
  setenv("LANGUAGE", "de", 1);
  setenv("DISPLAY", desktop.display.c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", desktop.bus.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  testing_field::qtApp();

  const std::string text = "Grüße aus Köln";
  History history{[](std::string_view) {}};
  history.add(History::Entry::make(text, History::Kind::dictation, std::nullopt, std::nullopt));
  PlainClipboard clipboard;
  VirtualScheduler scheduler;
  HistoryArea area({history, clipboard, scheduler, {}});
  area.resize(700, 400);
  area.show();
  ASSERT_TRUE(testing::runLoopUntil([&] { return area.rowAt(0) != nullptr && area.rowAt(0)->isVisible(); }));
  ClampedLabel& label = *area.rowAt(0)->textLabel();
  ASSERT_TRUE(testing::runLoopUntil([&] { return label.isVisible() && label.width() > 0; }));

  // The other program asks while this one answers: it runs beside the event loop, not before it.
  const auto primary = [&] {
    QProcess xclip;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(desktop.display));
    xclip.setProcessEnvironment(env);
    xclip.start("xclip", {"-o", "-selection", "primary"});
    if (!testing::runLoopUntil([&] { return xclip.state() == QProcess::NotRunning; }, std::chrono::seconds(20)))
      return std::string("(xclip did not end)");
    return QString::fromUtf8(xclip.readAllStandardOutput()).toStdString();
  };
  const auto at = [&](QPoint p) {
    const QPoint in = label.mapTo(&area, p);
    return std::vector<std::string>{"mousemove", "--window", std::to_string(area.winId()), std::to_string(in.x()),
                                    std::to_string(in.y())};
  };
  const auto xdotool = [&](std::vector<std::string> argv) {
    argv.insert(argv.begin(), "xdotool");
    return testsupport::runOn(desktop, argv).status;
  };

  // The drag goes to the window once the X server shows it; on a loaded machine a first drag can still come
  // before the window manager has put the window where the pointer is sent (seen at load 30), so it is
  // dragged again, at most three times, until the text is selected.
  ASSERT_TRUE(
      testing::runLoopUntil([&] { return area.windowHandle() != nullptr && area.windowHandle()->isExposed(); }));
  const int middle = label.laidOut().height > 0 ? static_cast<int>(label.laidOut().height / 2) : 5;
  bool selected = false;
  for (int attempt = 0; attempt < 3 && !selected; ++attempt) {
    ASSERT_EQ(xdotool(at({0, middle})), 0);
    ASSERT_EQ(xdotool({"mousedown", "1"}), 0);
    ASSERT_EQ(xdotool(at({label.width() / 2, middle})), 0);
    ASSERT_EQ(xdotool(at({label.width() - 2, middle})), 0);
    ASSERT_EQ(xdotool({"mouseup", "1"}), 0);
    selected =
        testing::runLoopUntil([&] { return label.selectedText().toStdString() == text; }, std::chrono::seconds(10));
  }
  ASSERT_TRUE(selected) << label.selectedText().toStdString();
  EXPECT_EQ(primary(), text);

  // A double click on "Köln".
  const QString shown = label.laidOut().lines[0];
  const int inKoeln =
      static_cast<int>(QFontMetricsF(label.textFont()).horizontalAdvance(shown.left(shown.indexOf("K") + 2)));
  ASSERT_EQ(xdotool(at({inKoeln, middle})), 0);
  ASSERT_EQ(xdotool({"click", "--repeat", "2", "--delay", "80", "1"}), 0);
  ASSERT_TRUE(testing::runLoopUntil([&] { return label.selectedText() == QString::fromUtf8("Köln"); }))
      << label.selectedText().toStdString();
  EXPECT_EQ(primary(), "Köln");
}

}  // namespace
}  // namespace quindle::app
