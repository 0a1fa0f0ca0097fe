/*
 * Settles the work still running when the application quits: a conversion is waited for in a
 * nested event loop, and a model download is stopped. Both functions return early when the
 * services they need were not made.
 */
#include "app/entry/quit/QuitWithoutLoss.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <string>

#include "app/base/Log.h"
#include "app/entry/launch/LaunchServices.h"

namespace quindle::app {

namespace {

// One decimal place: 2500 ms gives "2.5 s".
std::string seconds(std::chrono::steady_clock::duration d) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(d).count());
  return text;
}

}  // namespace

void finishConversionBeforeQuit(LaunchServices& services, std::chrono::milliseconds bound) {
  if (!services.state || !services.state->converting()) return;
  const AppState& state = *services.state;
  Log::app("quit: a conversion is under way; waiting up to " + seconds(bound) + " for its text");
  const auto start = std::chrono::steady_clock::now();
  const auto until = start + bound;
  QEventLoop loop;
  // Another quit (a second SIGTERM, the tray) leaves this loop as it left the application's.
  QTimer look;
  // Polls the state on the loop instead of blocking, so the work that ends the conversion can
  // still be delivered to this thread.
  look.callOnTimeout([&] {
    if (!state.converting() || std::chrono::steady_clock::now() >= until) loop.quit();
  });
  look.start(20);
  loop.exec();
  const auto waited = std::chrono::steady_clock::now() - start;
  // The state is asked again because the loop can also end through the time limit or another quit.
  if (!state.converting()) {
    Log::app("quit: the conversion finished after " + seconds(waited) + "; its text is in the history");
  } else {
    Log::app("quit: the conversion did not finish within " + seconds(waited) +
             "; its recording is converted at the next start");
    // A helper that hangs would hold the quit for good: the conversion's thread ends with the helper.
    if (services.transcriber) services.transcriber->shutdown();
  }
}

void stopDownloadAtQuit(LaunchServices& services) {
  if (!services.transcriber || !services.state) return;
  // Read before the stop, so the log tells what was under way even if stopping changes the phase.
  const bool downloading = services.state->phase().kind == AppStatePhase::Kind::downloadingModel;
  services.transcriber->stopDownloads();
  if (downloading) Log::app("quit: the model download stops; the next start resumes it");
}

}  // namespace quindle::app
