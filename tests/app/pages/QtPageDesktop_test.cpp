/*
 * Runs QtPageDesktop against real files, a real shell script and a private message bus, with the
 * home folder, the search path and the bus address pointed into a temporary folder. Each test sets
 * that environment before it makes the desktop object. Trashing is checked as soon as the call
 * returns. Opening and revealing take effect in other processes or over the bus, so those tests
 * run the Qt loop until a text file or a recorded list shows the result.
 */
#include "app/pages/QtPageDesktop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QUrl>

#include <fstream>
#include <string>

#include "tests/support/QtTestApp.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;

// A file that can't be opened reads as an empty string, so a missing file fails the caller's
// comparison instead of throwing.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(QtPageDesktop, TrashKeepsTheFileAndItsInfoUnderTheDataHome) {
  testing::TempFolder folder{"trash_test"};
  testing::ScopedEnvironment env({{"HOME", (folder / "home").string()},
                                  {"XDG_DATA_HOME", (folder / "data").string()},
                                  {"QT_QPA_PLATFORM", "offscreen"}});
  fs::create_directories(folder / "home" / "Tarnwick" / "Diktate");
  fs::create_directories(folder / "data");
  const fs::path page = folder / "home" / "Tarnwick" / "Diktate" / "a.html";
  // The unnamed stream closes at the end of this statement, so the content is on disk before the
  // page is moved.
  std::ofstream(page) << "<title>A</title>";

  QtPageDesktop desktop;
  // An empty optional means success; a failure carries a message, as the page that was never
  // created shows below.
  EXPECT_EQ(desktop.moveToTrash(page), std::nullopt);
  EXPECT_FALSE(fs::exists(page));
  EXPECT_EQ(slurp(folder / "data" / "Trash" / "files" / "a.html"), "<title>A</title>");
  const std::string info = slurp(folder / "data" / "Trash" / "info" / "a.html.trashinfo");
  EXPECT_NE(info.find("[Trash Info]"), std::string::npos) << info;
  EXPECT_NE(info.find("Path="), std::string::npos) << info;

  const auto missing = desktop.moveToTrash(folder / "home" / "gone.html");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->empty());
}

TEST(QtPageDesktop, OpenFolderRunsXdgOpen) {
  testing::TempFolder folder{"open_test"};
  const fs::path bin = folder / "bin";
  fs::create_directories(bin);
  const fs::path calls = folder / "calls.txt";
  {
    // The block closes the script before it is run: Linux refuses to execute a file that is still
    // open for writing.
    std::ofstream script(bin / "xdg-open");
    // Appending gives every call a line of its own, so a second call would show up as a second
    // line.
    script << "#!/bin/sh\necho \"$@\" >> '" << calls.string() << "'\n";
  }
  ::chmod((bin / "xdg-open").c_str(), 0755);
  testing::ScopedEnvironment env(
      {{"HOME", folder.path().string()}, {"PATH", bin.string() + ":/usr/bin:/bin"}, {"QT_QPA_PLATFORM", "offscreen"}});
  (void)testing::qtTestApp();

  QtPageDesktop desktop;
  desktop.openFolder(folder / "pages");
  // The shell creates the file before echo writes to it, so existence alone would end the wait too
  // early.
  ASSERT_TRUE(testing::runLoopUntil([&] { return fs::exists(calls) && !slurp(calls).empty(); }));
  EXPECT_NE(slurp(calls).find((folder / "pages").string()), std::string::npos) << slurp(calls);
}

// A file manager on a bus of the test's own: records the items ShowItems was asked to show.
class FakeFileManager final : public QDBusVirtualObject {
 public:
  QStringList shown;
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    // Returning false leaves the message unhandled, and Qt then answers the caller with an error.
    if (message.interface() != "org.freedesktop.FileManager1" || message.member() != "ShowItems") return false;
    // Appending rather than assigning lets the size check below notice a repeated request. A call
    // without arguments adds nothing.
    shown += message.arguments().value(0).toStringList();
    // Without a reply the caller would wait until its call timed out.
    connection.send(message.createReply());
    return true;
  }
};

TEST(QtPageDesktop, RevealAsksTheFileManagerAndOpensTheFolderWhenNoneAnswers) {
  testing::TempFolder folder{"reveal_test"};
  const fs::path bin = folder / "bin";
  fs::create_directories(bin);
  const fs::path calls = folder / "calls.txt";
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\necho \"$@\" >> '" << calls.string() << "'\n";
  }
  ::chmod((bin / "xdg-open").c_str(), 0755);
  (void)testing::qtTestApp();
  // A session bus that activates nothing, so that no file manager of this machine answers.
  QProcess daemon;
  QProcessEnvironment daemonEnv = QProcessEnvironment::systemEnvironment();
  daemonEnv.insert("XDG_DATA_DIRS", QString::fromStdString((folder / "none").string()));
  daemonEnv.insert("XDG_DATA_HOME", QString::fromStdString((folder / "none").string()));
  daemon.setProcessEnvironment(daemonEnv);
  // Without forking, the daemon stays this QProcess's own child, so the kill at the end reaches
  // it; its address comes out on standard output.
  daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1",
                               QString::fromStdString("--address=unix:path=" + (folder / "bus").string())});
  ASSERT_TRUE(daemon.waitForStarted()) << "dbus-daemon is missing";
  ASSERT_TRUE(testing::runLoopUntil([&] { return daemon.canReadLine(); }));
  const std::string address = QString::fromUtf8(daemon.readLine()).trimmed().toStdString();
  // Must precede the first use of the session bus, because Qt reads the address when it connects.
  testing::ScopedEnvironment env({{"HOME", folder.path().string()},
                                  {"PATH", bin.string() + ":/usr/bin:/bin"},
                                  {"DBUS_SESSION_BUS_ADDRESS", address}});

  const fs::path page = folder / "pages" / "Diktate" / "a b.html";
  QtPageDesktop desktop;
  desktop.reveal(page);
  ASSERT_TRUE(testing::runLoopUntil([&] { return fs::exists(calls) && !slurp(calls).empty(); }));
  // Comparing the whole content proves one call, with the folder and not the page as its argument.
  EXPECT_EQ(slurp(calls), (folder / "pages" / "Diktate").string() + "\n");

  // A named connection of its own makes the fake a separate peer on the bus.
  QDBusConnection service = QDBusConnection::connectToBus(QString::fromStdString(address), "fake-file-manager");
  ASSERT_TRUE(service.isConnected());
  FakeFileManager manager;
  // The object is registered before the service name, so whoever finds the name also finds
  // something that answers.
  ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/FileManager1", &manager));
  ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));
  desktop.reveal(page);
  ASSERT_TRUE(testing::runLoopUntil([&] { return !manager.shown.isEmpty(); }));
  ASSERT_EQ(manager.shown.size(), 1);
  // The item travels as a URL, so the space in "a b.html" becomes %20.
  EXPECT_EQ(manager.shown[0].toStdString(), "file://" + (folder / "pages" / "Diktate").string() + "/a%20b.html");
  // Still the single line left by the first reveal.
  EXPECT_EQ(slurp(calls), (folder / "pages" / "Diktate").string() + "\n") << "the folder is not opened as well";
  service.unregisterService("org.freedesktop.FileManager1");
  QDBusConnection::disconnectFromBus("fake-file-manager");
  daemon.kill();
  // Waits for the daemon to end before its QProcess and the folder holding its socket are
  // destroyed.
  daemon.waitForFinished();
}

}  // namespace
}  // namespace quindle::app
