// A client that keeps CLIPBOARD: it claims it, and claims it back within milliseconds whenever another
// client takes it, serving its text as UTF8_STRING and STRING meanwhile, as an insistent clipboard manager
// would. It claims with the server's own time (CurrentTime), which no earlier claim can outdate. Runs on a
// thread of its own with its own display connection; `taken` is called there after every claim it answers.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

class ClipboardKeeper {
 public:
  ClipboardKeeper(std::string text, std::function<void()> taken);
  ~ClipboardKeeper();
  ClipboardKeeper(const ClipboardKeeper&) = delete;
  ClipboardKeeper& operator=(const ClipboardKeeper&) = delete;

 private:
  void run();

  std::string text_;
  std::function<void()> taken_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
