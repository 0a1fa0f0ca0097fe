// A QGuiApplication for tests on the offscreen platform (no display needed), made once per program,
// and a way to run its loop until something has happened.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <chrono>
#include <cstdlib>

namespace quindle::testing {

inline QGuiApplication& qtTestApp() {
  static int argc = 1;
  static char name[] = "quindle_test";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return new QGuiApplication(argc, argv);
  }();
  return *app;
}

// Runs the loop until `done()` holds or `limit` passes; returns `done()`. The limit is a guard against
// a hang, not a measure: the awaited events normally come much sooner.
template <class Pred>
bool runLoopUntil(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  QEventLoop loop;
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  guard.start(limit);
  poll.start(5);
  if (!done()) loop.exec();
  return done();
}

// Runs the loop until `done()` holds or `limit` passes, asking it at most once every `every` (for a question
// that runs programs, such as a compositor's tree); returns its last answer.
template <class Pred>
bool runLoopAskingEvery(Pred done, std::chrono::milliseconds every, std::chrono::milliseconds limit) {
  auto last = std::chrono::steady_clock::now() - every;
  bool held = false;
  (void)runLoopUntil(
      [&] {
        const auto now = std::chrono::steady_clock::now();
        if (now - last < every) return false;
        last = now;
        held = done();
        return held;
      },
      limit);
  return held;
}

}  // namespace quindle::testing
