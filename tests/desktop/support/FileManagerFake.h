// A file manager faked on the test desktop's session bus (python3-dbusmock): it owns
// org.freedesktop.FileManager1 and takes ShowItems, and the test reads the calls it took. Only one may run
// on a bus at a time; it gives the name up when it goes.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/process/ChildProcess.h"
#include "tests/desktop/support/TestDesktop.h"

namespace quindle::testsupport {

class FileManagerFake {
 public:
  // nullptr with `why` when the fake did not take the name.
  [[nodiscard]] static std::unique_ptr<FileManagerFake> start(const TestDesktop& desktop, std::string& why);
  ~FileManagerFake();
  FileManagerFake(const FileManagerFake&) = delete;
  FileManagerFake& operator=(const FileManagerFake&) = delete;

  // The calls the fake took, as dbusmock's GetCalls prints them.
  [[nodiscard]] std::string calls() const;
  // Waits until the printed calls hold `text`.
  bool waitForCall(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  explicit FileManagerFake(const TestDesktop& desktop) : desktop_(desktop) {}

  TestDesktop desktop_;
  std::optional<platform::process::ChildProcess> mock_;
};

}  // namespace quindle::testsupport
