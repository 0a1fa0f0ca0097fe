// The real executable in its helper role, with no model installed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/EngineHelperError.h"
#include "core/EngineReply.h"
#include "core/Wire.h"
#include "platform/foundation/json/Json.h"
#include "platform/foundation/process/ChildProcess.h"
#include "platform/foundation/process/Pipe.h"

// POSIX leaves this declaration to the program. It stands outside the unnamed namespace so that it
// means the process's own environment.
extern char** environ;

using namespace quindle;
namespace qp = platform::process;

namespace {

// Starts `quindle --engine-helper` with data and home folders that hold no model, and no display.
class HelperProcess {
 public:
  // The process id in the folder name keeps test programs running at the same time apart. The
  // folder and the environment must be complete before the spawn, hence the optional child.
  HelperProcess() : home_(std::filesystem::temp_directory_path() / ("quindle-helper-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(home_);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      // No display either: the helper role must not need one.
      const bool replaced = entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_", 0) == 0 ||
                            entry.rfind("LANGUAGE=", 0) == 0 || entry.rfind("DISPLAY=", 0) == 0 ||
                            entry.rfind("WAYLAND_DISPLAY=", 0) == 0;
      if (!replaced) env.push_back(entry);
    }
    // The old entries were dropped above, so each name appears once and the helper cannot pick up
    // the caller's value. The language is fixed because the expected message is German.
    env.push_back("HOME=" + home_.string());
    env.push_back("LANGUAGE=de");
    env.push_back("XDG_DATA_HOME=" + (home_ / "data").string());
    qp::SpawnOptions options;
    options.environment = env;
    child_.emplace(qp::ChildProcess::spawn(QUINDLE_EXECUTABLE, {"--engine-helper"}, options));
  }
  ~HelperProcess() {
    // The child object goes first, while the folders it was given still exist.
    child_.reset();
    std::filesystem::remove_all(home_);
  }
  // Takes raw bytes, so a test can also send malformed or unfinished frames.
  void send(const std::string& bytes) { qp::writeAll(child_->stdinFd(), bytes.data(), bytes.size()); }
  // Waits for the next frame and throws if the output has ended. Replies carry JSON only, never
  // samples.
  core::EngineReply reply() {
    const auto frame = core::Wire::readFrame(child_->stdoutFd());
    EXPECT_TRUE(frame.samples.empty());
    return platform::json::decode<core::EngineReply>(frame.json);
  }
  qp::ChildProcess& child() { return *child_; }

 private:
  std::filesystem::path home_;
  std::optional<qp::ChildProcess> child_;
};

const std::string kModelMissing = "Das Sprachmodell ist noch nicht geladen.";

}  // namespace

// One helper serves all the cases in turn, so each answer also shows that the bad request before
// it was read to its end and left the stream in step.
TEST(EngineHelperProcess, WithoutModelAnswersModelMissingAndExits0AtEndOfInput) {
  HelperProcess helper;
  struct Case {
    const char* name;
    std::string frame;
    std::optional<std::string> error;  // absent: any decoding error
  };
  // The last frame is built by hand: a length of 2, the text "{}", a length of 10, then ten bytes,
  // which are no whole number of four-byte floats. The explicit size 10 (4 + 2 + 4) keeps the zero
  // bytes in the string.
  const Case cases[] = {
      {"load", core::Wire::encode(R"({"op":"load","fallback":false})", {}), kModelMissing},
      {"run with audio", core::Wire::encode(R"({"op":"run","fallback":false})", std::vector<float>(16000)),
       kModelMissing},
      {"unknown op, fallback", core::Wire::encode(R"({"op":"zap","fallback":true})", {}), kModelMissing},
      {"J = 0", core::Wire::encode("", {}), std::nullopt},
      {"truncated JSON", core::Wire::encode(R"({"op":"ru)", {}), std::nullopt},
      {"wrong shape", core::Wire::encode("[1,2]", {}), std::nullopt},
      {"missing fallback", core::Wire::encode(R"({"op":"run"})", {}), std::nullopt},
      {"A = 10", std::string("\x02\x00\x00\x00{}\x0a\x00\x00\x00", 10) + std::string(10, '\x01'), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    helper.send(c.frame);
    const auto reply = helper.reply();
    EXPECT_FALSE(reply.ok);
    ASSERT_TRUE(reply.error.has_value());
    if (c.error) {
      EXPECT_EQ(*reply.error, *c.error);
    } else {
      EXPECT_NE(*reply.error, kModelMissing) << "a request that does not decode loads nothing";
    }
    EXPECT_GT(reply.footprintMB, 0.0);
    EXPECT_TRUE(helper.child().isRunning());
  }
  // The end of input tells the helper to leave; without it, wait() would block on a process still
  // waiting for a request.
  helper.child().closeStdin();
  const auto status = helper.child().wait();
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
  // Nothing but reply frames on standard output.
  EXPECT_THROW((void)helper.reply(), core::EngineHelperError);
}

TEST(EngineHelperProcess, EndsCleanlyWhenInputEndsInsideAHugeFrame) {
  // Lengths are little-endian, so these announce 2147483648 and 4294967295 bytes. Input ends right
  // after the first length and one byte into the second body. The sizes 4 and 5 are given because
  // the first string starts with a zero byte.
  for (const std::string& prefix : {std::string("\x00\x00\x00\x80", 4), std::string("\xff\xff\xff\xff{", 5)}) {
    HelperProcess helper;
    helper.send(prefix);
    helper.child().closeStdin();
    const auto status = helper.child().wait();
    EXPECT_TRUE(status.exited) << status.describe();
    EXPECT_EQ(status.code, 0);
  }
}
