// The Qt application of a test on the test desktop's display, and what another client (xclip) reads from
// its selections while this process keeps serving them.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "tests/desktop/support/TestDesktop.h"

namespace quindle::testsupport {

// Made once per program, on the test desktop's display.
inline QGuiApplication& desktopApp(const TestDesktop& desktop) {
  static int argc = 1;
  static char name[] = "quindle_test";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = [&] {
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("DISPLAY", desktop.display.c_str(), 1);
    return new QGuiApplication(argc, argv);
  }();
  return *app;
}

// Runs the loop until `done()` holds or `limit` passes; returns `done()`.
template <class Pred>
bool runLoopUntil(Pred done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return done();
}

// `xclip -o -selection <selection>` on the desktop, run while this process's loop keeps serving the
// selection it owns; nullopt when xclip failed or did not finish.
inline std::optional<std::string> xclipOut(const TestDesktop& desktop, const std::string& selection) {
  QProcess xclip;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", QString::fromStdString(desktop.display));
  xclip.setProcessEnvironment(env);
  xclip.start("xclip", {"-o", "-selection", QString::fromStdString(selection)});
  if (!xclip.waitForStarted(5000)) return std::nullopt;
  bool finished = false;
  QObject::connect(&xclip, &QProcess::finished, [&] { finished = true; });
  if (!runLoopUntil([&] { return finished; }, std::chrono::seconds(10))) {
    xclip.kill();
    xclip.waitForFinished(1000);
    return std::nullopt;
  }
  if (xclip.exitStatus() != QProcess::NormalExit || xclip.exitCode() != 0) return std::nullopt;
  return xclip.readAllStandardOutput().toStdString();
}

}  // namespace quindle::testsupport
