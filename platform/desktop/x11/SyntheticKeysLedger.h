// The keys this process is about to send as synthetic events, so that its own key observer (KeyTap)
// does not take them for the user's: a paste's Ctrl+V must not end or abort a hold of Right Ctrl, and
// releasing the user's modifiers before it must not look like the user letting go.
//
// The sender records each press and release it will send, by X key code, with a deadline; the
// observer, seeing a raw event, consumes the oldest matching record that is still due and ignores the
// event. The server echoes every synthetic press and release as a raw event, a release of a key it
// does not see down included; a record that still meets no event (the connection died) is dropped at
// its deadline, so a stale record never swallows a later key of the user's.
//
// Thread rules: any thread; every member locks.
#pragma once

#include <chrono>
#include <vector>

#include "platform/foundation/sync/Mutex.h"

namespace quindle::platform::desktop::x11 {

class SyntheticKeysLedger {
 public:
  using Clock = std::chrono::steady_clock;
  // How long a record waits for its event: far longer than a local server takes to echo one.
  static constexpr std::chrono::milliseconds kLifetime{1000};

  // The process's ledger, shared by its senders and its key observer.
  static SyntheticKeysLedger& process();

  SyntheticKeysLedger() = default;
  SyntheticKeysLedger(const SyntheticKeysLedger&) = delete;
  SyntheticKeysLedger& operator=(const SyntheticKeysLedger&) = delete;

  // A press (or release) of X key code `keycode` is about to be sent.
  void expect(unsigned keycode, bool press, Clock::time_point now = Clock::now());
  // True, and the record gone, when the event is one of ours.
  [[nodiscard]] bool consume(unsigned keycode, bool press, Clock::time_point now = Clock::now());
  // Records still waiting (expired ones included until the next call prunes them).
  [[nodiscard]] std::size_t pending() const;

 private:
  struct Record {
    unsigned keycode;
    bool press;
    Clock::time_point deadline;
  };
  void prune(Clock::time_point now) REQUIRES(mutex_);

  mutable sync::Mutex mutex_;
  std::vector<Record> records_ GUARDED_BY(mutex_);  // oldest first
};

}  // namespace quindle::platform::desktop::x11
