/*
 * Turns a signal into an ordinary read on the event loop through a process-wide socket pair, which
 * a later instance reuses.
 */
#include "app/entry/quit/QuitSignals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

namespace quindle::app {

namespace {

// Kept open for the process's life, as the handlers stay installed.
int gQuitSignalPipe[2] = {-1, -1};

// Runs in signal context, where only async-signal-safe calls such as write are permitted.
void onQuitSignal(int) {
  const char byte = 1;
  (void)!::write(gQuitSignalPipe[1], &byte, 1);
}

}  // namespace

QuitSignals::QuitSignals(Scheduler& scheduler, std::function<void()> quit)
    : scheduler_(scheduler), quit_(std::move(quit)) {
  if (gQuitSignalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gQuitSignalPipe) != 0) return;
  watch_ = scheduler_.watchReadable(gQuitSignalPipe[0], [this] {
    char byte = 0;
    (void)!::read(gQuitSignalPipe[0], &byte, 1);
    quit_();
  });
  // Installed last, so that the handler finds an open descriptor to write to.
  std::signal(SIGTERM, onQuitSignal);
  std::signal(SIGINT, onQuitSignal);
}

QuitSignals::~QuitSignals() { scheduler_.cancel(watch_); }

}  // namespace quindle::app
