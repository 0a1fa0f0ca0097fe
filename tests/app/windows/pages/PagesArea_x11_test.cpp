// The pages area's desktop actions on the test desktop: "Öffnen" and "Ordner öffnen" reach xdg-open (a
// stand-in on PATH records what it was asked to open), and "Im Dateimanager" asks the file manager on the
// desktop's session bus (a stand-in service records the items).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "app/base/NotificationBus.h"
#include "app/base/QtScheduler.h"
#include "app/pages/QtPageDesktop.h"
#include "app/windows/common/RowButton.h"
#include "app/windows/pages/PageRow.h"
#include "app/windows/pages/PagesArea.h"
#include "tests/app/field/GermanInterface.h"
#include "tests/app/field/QtFieldEvents.h"
#include "tests/app/windows/WidgetsOf.h"
#include "tests/desktop/support/TestDesktop.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;
[[maybe_unused]] const bool kGerman = testing_field::kGermanInterface;

class FakeFileManager final : public QDBusVirtualObject {
 public:
  QStringList shown;
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() != "ShowItems") return false;
    shown += message.arguments().value(0).toStringList();
    connection.send(message.createReply());
    return true;
  }
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PagesAreaOnTheDesktop, OpenRevealAndTheFolderReachTheDesktop) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  testing::TempFolder folder{"pages_x11"};
  const fs::path bin = folder / "bin";
  fs::create_directories(bin);
  const fs::path calls = folder / "calls.txt";
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho \"$@\" >> '" << calls.string() << "'\n";
  ::chmod((bin / "xdg-open").c_str(), 0755);
  setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
  setenv("TARNWICK_PAGES_ROOT", (folder / "pages").c_str(), 1);
  setenv("LANGUAGE", "de", 1);
  setenv("DISPLAY", desktop.display.c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", desktop.bus.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  testing_field::qtApp();
  fs::create_directories(folder / "pages" / "Diktate");
  const fs::path page = folder / "pages" / "Diktate" / "seite.html";
  std::ofstream(page) << "<title>Seite</title><p>Text</p>";

  QDBusConnection service = QDBusConnection::connectToBus(QString::fromStdString(desktop.bus), "fake-file-manager");
  ASSERT_TRUE(service.isConnected());
  FakeFileManager manager;
  ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/FileManager1", &manager));
  ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1")) << "another file manager holds the name";

  QtScheduler scheduler;
  QtPageDesktop pageDesktop;
  NotificationBus bus;
  PagesArea area(scheduler, pageDesktop, bus);
  area.resize(700, 500);
  area.show();
  ASSERT_EQ(area.rows().size(), 1u);
  for (RowButton* b : testing_windows::widgetsOf<RowButton>(*area.rows()[0])) {
    if (b->text() == "Öffnen" || b->text() == "Im Dateimanager") b->click();
  }
  for (QAbstractButton* b : testing_windows::widgetsOf<QAbstractButton>(area))
    if (b->text() == "Ordner öffnen") b->click();

  // Each button starts an xdg-open of its own: the two run side by side, and either may write first.
  const std::multiset<std::string> want = {page.string(), (folder / "pages").string()};
  std::multiset<std::string> got;
  EXPECT_TRUE(testing::runLoopUntil([&] {
    got.clear();
    std::istringstream lines(slurp(calls));
    for (std::string line; std::getline(lines, line);) {
      // xdg-open may be handed a file URL or a path, depending on the desktop services.
      if (line.starts_with("file://")) line.erase(0, 7);
      got.insert(line);
    }
    return got.size() >= want.size();
  })) << slurp(calls);
  EXPECT_EQ(got, want);
  ASSERT_TRUE(testing::runLoopUntil([&] { return !manager.shown.isEmpty(); }));
  EXPECT_EQ(manager.shown.value(0).toStdString(), "file://" + page.string());
  service.unregisterService("org.freedesktop.FileManager1");
  QDBusConnection::disconnectFromBus("fake-file-manager");
}

}  // namespace
}  // namespace quindle::app
