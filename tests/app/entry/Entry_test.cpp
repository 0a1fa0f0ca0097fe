// The executable's two roles and its one instance, as processes: the helper role without any display, the
// application off screen (no display, no tray), a second start that hands over to the first, a killed first
// instance that blocks nothing, garbage on the instance socket, and an executable without its application
// module beside it.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "app/entry/ActivationBurst.h"
#include "app/entry/InstanceChannel.h"
#include "core/EngineReply.h"
#include "core/Wire.h"
#include "platform/foundation/json/Json.h"
#include "platform/foundation/process/Pipe.h"
#include "tests/app/AppProcess.h"
#include "tests/app/SocketFlood.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

namespace qp = platform::process;
using testsupport::AppHome;
using testsupport::waitForExit;

class Entry : public ::testing::Test {
 protected:
  testing::TempFolder folder{"entry_test"};
  AppHome home{folder.path()};
};

TEST_F(Entry, TheHelperRoleAnswersWithoutADisplayWhereverItsFlagStands) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--engine-helper"}, {"--verbose", "x", "--engine-helper"}}) {
    SCOPED_TRACE(args.back() + " after " + std::to_string(args.size() - 1) + " arguments");
    qp::SpawnOptions options;
    // Qt told to use X11 with no display would abort the moment a GUI object was made.
    options.environment = home.environment({{"QT_QPA_PLATFORM", "xcb"}});
    auto helper = qp::ChildProcess::spawn(QUINDLE_EXECUTABLE, args, options);
    const std::string load = core::Wire::encode(R"({"op":"load","fallback":false})", {});
    qp::writeAll(helper.stdinFd(), load.data(), load.size());
    const auto frame = core::Wire::readFrame(helper.stdoutFd());
    const auto reply = platform::json::decode<core::EngineReply>(frame.json);
    // No model in this home: the helper says so rather than dying.
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error.value_or(""), "Das Sprachmodell ist noch nicht geladen.");
    // Nor does it map the application's module and the desktop's libraries, the file decoder's, the sound
    // server's client or the downloads' HTTP library: it calls none of them.
    std::ifstream maps("/proc/" + std::to_string(helper.pid()) + "/maps");
    std::stringstream mapped;
    mapped << maps.rdbuf();
    for (const char* library : {"quindle-application.so", "libQt6Widgets", "libQt6WebEngineCore", "libavformat",
                                "libavcodec", "libswresample", "libpulse", "libcurl"}) {
      EXPECT_EQ(mapped.str().find(library), std::string::npos) << library << " is mapped in the helper";
    }
    helper.closeStdin();
    const auto status = waitForExit(helper);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->success()) << status->describe();
    EXPECT_FALSE(std::filesystem::exists(home.logFile())) << "the helper ran the application";
  }
}

TEST_F(Entry, WithoutItsApplicationModuleTheHelperRoleServesAndTheApplicationRoleNamesTheMissingFile) {
  const std::filesystem::path lone = folder.path() / "bin" / "quindle";
  std::filesystem::create_directories(lone.parent_path());
  std::filesystem::copy_file(QUINDLE_EXECUTABLE, lone);

  qp::SpawnOptions options;
  options.environment = home.environment({{"QT_QPA_PLATFORM", "offscreen"}});
  auto helper = qp::ChildProcess::spawn(lone.string(), {"--engine-helper"}, options);
  const std::string load = core::Wire::encode(R"({"op":"load","fallback":false})", {});
  qp::writeAll(helper.stdinFd(), load.data(), load.size());
  const auto reply = platform::json::decode<core::EngineReply>(core::Wire::readFrame(helper.stdoutFd()).json);
  EXPECT_EQ(reply.error.value_or(""), "Das Sprachmodell ist noch nicht geladen.");
  helper.closeStdin();
  const auto helperStatus = waitForExit(helper);
  ASSERT_TRUE(helperStatus.has_value());
  EXPECT_TRUE(helperStatus->success()) << helperStatus->describe();

  // Its standard error, through a shell, on the pipe we read; held to 30 s should it run after all.
  auto app = qp::ChildProcess::spawn("/bin/sh", {"-c", "exec timeout 30 \"$0\" 2>&1", lone.string()}, options);
  std::string said;
  char buffer[512];
  for (std::size_t n; (n = qp::readSome(app.stdoutFd(), buffer, sizeof buffer)) > 0;) said.append(buffer, n);
  const auto status = waitForExit(app);
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(status->success());
  EXPECT_NE(said.find("cannot load the application module " + (lone.parent_path() / "quindle-application.so").string()),
            std::string::npos)
      << said;
  EXPECT_FALSE(std::filesystem::exists(home.logFile())) << "the application started without its module";
}

TEST_F(Entry, AKeyFromTheCommandLineReachesTheRunningInstanceAndFailsWithoutOne) {
  // Without a running instance the key has nowhere to go: said, and a failure.
  auto alone = home.start({"--key", "hot-key"});
  const auto aloneStatus = waitForExit(alone);
  ASSERT_TRUE(aloneStatus.has_value());
  EXPECT_FALSE(aloneStatus->success()) << aloneStatus->describe();
  EXPECT_FALSE(std::filesystem::exists(home.logFile())) << "a key start ran the application";

  auto first = home.start();
  ASSERT_TRUE(home.waitFor("main window shown")) << "the first start never showed its window";
  auto key = home.start({"--key", "hot-key"});
  const auto status = waitForExit(key);
  ASSERT_TRUE(status.has_value()) << "the key start did not end";
  EXPECT_TRUE(status->success()) << status->describe();
  EXPECT_EQ(home.countPrefix("second instance"), 0u) << "a key start is no second start";
  first.signal(SIGTERM);
  EXPECT_TRUE(waitForExit(first).has_value());
}

TEST_F(Entry, ASecondStartHandsOverToTheFirstAndAKilledFirstBlocksNothing) {
  // Unknown arguments start the application all the same.
  auto first = home.start({"--no-such-flag", "file.txt"});
  ASSERT_TRUE(home.waitFor("main window shown")) << "the first start never showed its window";
  EXPECT_EQ(home.log().front(), "launch v0.1.0");
  // Off screen there is no tray; the launch goes on without the status item.
  EXPECT_EQ(home.count("status item ready"), 0u);
  EXPECT_EQ(home.countPrefix("hotkeys"), 1u);

  auto second = home.start();
  const auto status = waitForExit(second);
  ASSERT_TRUE(status.has_value()) << "the second start did not end";
  EXPECT_TRUE(status->success()) << status->describe();
  EXPECT_EQ(
      home.count("second instance blocked → activating existing PID " + std::to_string(first.pid()) + ", exiting"), 1u);
  EXPECT_EQ(home.countPrefix("launch v"), 1u);
  // The first shows itself again.
  EXPECT_TRUE(home.waitFor("reopen (second start)"));
  EXPECT_TRUE(home.waitFor("main window shown", 2));
  EXPECT_TRUE(first.isRunning());

  ASSERT_TRUE(first.signal(SIGKILL));
  (void)first.wait();
  auto third = home.start();
  EXPECT_TRUE(home.waitFor("main window shown", 3)) << "a start after the kill did not run";
  EXPECT_EQ(home.countPrefix("launch v"), 2u);
  EXPECT_EQ(home.countPrefix("second instance blocked"), 1u);

  // A polite end runs the termination.
  ASSERT_TRUE(third.signal(SIGTERM));
  const auto ended = waitForExit(third);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->success()) << ended->describe();
  EXPECT_EQ(home.count("terminate — stopping recorder"), 1u);
}

TEST_F(Entry, GarbageOnTheInstanceSocketIsIgnored) {
  auto app = home.start();
  ASSERT_TRUE(home.waitFor("main window shown"));
  const std::string path =
      (home.folder() / "runtime" / ("com.tarnwick.dictation-" + std::to_string(::getuid()) + ".socket")).string();
  const std::vector<std::string> payloads = {"hello\n", std::string(4096, 'x'), "activate-not\n",
                                             std::string("\0\n", 2), ""};
  for (const std::string& payload : payloads) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    if (!payload.empty()) (void)!::write(fd, payload.data(), payload.size());
    ::close(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(app.isRunning());
  EXPECT_EQ(home.countPrefix("reopen"), 0u);

  // The door still opens for a real second start.
  auto second = home.start();
  ASSERT_TRUE(waitForExit(second).has_value());
  EXPECT_TRUE(home.waitFor("reopen (second start)"));
}

// Thousands of connections held open and floods of "activate" cost the running instance a handful of
// descriptors and one showing of its window, say so in a few log lines, and a later start still gets
// through while they go on.
TEST_F(Entry, AFloodOfTheInstanceSocketCostsAFewDescriptorsAndShowsTheWindowOnce) {
  auto app = home.start();
  ASSERT_TRUE(home.waitFor("main window shown"));
  // What the application holds once it has settled: the last count of a quiet second.
  int before = testsupport::descriptorsOf(app.pid());
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
       std::chrono::steady_clock::now() < until;) {
    before = std::max(before, testsupport::descriptorsOf(app.pid()));
  }
  const double cpuBefore = testsupport::processorSeconds(app.pid());
  const std::string path =
      (home.folder() / "runtime" / ("com.tarnwick.dictation-" + std::to_string(::getuid()) + ".socket")).string();

  int most = before;
  {
    testsupport::SocketFlood flood(path, 2000);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((!flood.allHeld() || flood.lines() < 1'000'000) && std::chrono::steady_clock::now() < until) {
      most = std::max(most, testsupport::descriptorsOf(app.pid()));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(flood.allHeld()) << "the held connections did not all get in: " << flood.connected();
    EXPECT_GE(flood.lines(), 1'000'000);
    // The application held up for longer than a pause that ends a burst, as on a busy machine: the requests
    // that waited for it are still the flood's.
    ASSERT_EQ(::kill(app.pid(), SIGSTOP), 0);
    std::this_thread::sleep_for(ActivationBurst::kQuiet * 2);
    ASSERT_EQ(::kill(app.pid(), SIGCONT), 0);
    // A later start while the flood goes on: it hands over and ends.
    auto second = home.start();
    const auto status = waitForExit(second);
    ASSERT_TRUE(status.has_value()) << "the second start did not end";
    EXPECT_TRUE(status->success()) << status->describe();
    most = std::max(most, testsupport::descriptorsOf(app.pid()));
    std::cout << flood.connected() << " connections, " << flood.lines() << " activate lines; descriptors " << before
              << " before, at most " << most << "; " << testsupport::processorSeconds(app.pid()) - cpuBefore
              << " s of processor time\n";
  }
  ASSERT_TRUE(app.isRunning()) << home.tail();
  // The socket's whole budget: its open connections, those the server took ahead, and slack for the rest of
  // the application's own descriptors coming and going.
  EXPECT_LE(most, before + InstanceChannel::kMaxConnections + InstanceChannel::kMaxWaiting + 8);
  // The window came to the front once for the whole flood; the ignored requests are counted, not logged
  // one by one.
  EXPECT_EQ(home.countPrefix("reopen"), 1u) << home.tail();
  EXPECT_LE(home.countPrefix("single instance: "), 20u);
  EXPECT_LT(std::filesystem::file_size(home.logFile()), 64u * 1024u);

  // After the flood a start shows the window again.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::chrono::milliseconds quiet = ActivationBurst::kQuiet + std::chrono::milliseconds(200);
  while (home.countPrefix("reopen") < 2 && std::chrono::steady_clock::now() < until) {
    // A request sooner than twice the burst's pace is part of it: this start comes after a quiet second, and
    // one that came too soon (the flood's last requests still arriving) is followed by one after twice its pause.
    std::this_thread::sleep_for(quiet);
    quiet *= 2;
    auto again = home.start();
    (void)waitForExit(again);
  }
  EXPECT_EQ(home.countPrefix("reopen"), 2u) << home.tail();
  app.signal(SIGTERM);
  EXPECT_TRUE(waitForExit(app).has_value());
}

}  // namespace
}  // namespace quindle::app
