/*
 * Runs requests against a fake helper program and checks the life of its process: started by the
 * first request, reused, replaced after it dies or grows too big, and not started again after
 * close(). Each test sets the fake's behaviour through an environment variable, then sends
 * requests through a HelperEngine or straight through the HelperConnection. The process id, the
 * reported footprint, the kind of error and the captured standard error show what happened. Knobs
 * must be set before the request that launches a helper, because a running process doesn't see
 * later changes to its parent's environment.
 */
#include "core/HelperConnection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "core/EngineHelperError.h"
#include "core/HelperRecycling.h"
#include "platform/foundation/json/Json.h"

using namespace quindle;
using core::EngineHelperError;
using core::EngineRequest;
using core::HelperConnection;
using core::HelperEngine;
using ::testing::HasSubstr;

namespace {

// User-visible texts are compared in German, the source language; fixed before the first T().
[[maybe_unused]] const bool kGerman = [] { return ::setenv("LANGUAGE", "de", 1) == 0; }();

}  // namespace

namespace {

// Sets the fake helper's knobs for the helpers started while it lives.
class Knobs {
 public:
  // Commas separate the knobs, so a raw reply given as a knob is written with semicolons where
  // JSON has commas.
  explicit Knobs(const std::string& knobs) { ::setenv("QUINDLE_FAKE_HELPER", knobs.c_str(), 1); }
  ~Knobs() { ::unsetenv("QUINDLE_FAKE_HELPER"); }
};

// The process id in the name keeps test programs running at the same time from sharing a file.
std::filesystem::path tempFile(const std::string& name) {
  return std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
}

// True once the process is gone, or a zombie with no thread left: its parent can reap it now.
bool ended(pid_t pid) {
  // The proc entry disappears once the process has been reaped, so a failed first read means it is
  // gone.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  bool zombie = false;
  // Stays at 1 if there is no "Threads:" line, so that the state alone then decides.
  int threads = 1;
  std::string line;
  if (!std::getline(status, line)) return true;
  // The check above has already read the first line, so the loop handles that line before it reads
  // another.
  do {
    if (line.rfind("State:", 0) == 0) zombie = line.find('Z') != std::string::npos;
    // "Threads:" is 8 characters long, and std::stoi skips the whitespace that follows it.
    if (line.rfind("Threads:", 0) == 0) threads = std::stoi(line.substr(8));
  } while (std::getline(status, line));
  return zombie && threads <= 1;
}

void waitUntilEnded(pid_t pid) {
  // Gives up after 1000 waits of 5 ms, about 5 seconds. The assertion below leaves only this
  // function, so the calling test goes on after a failure.
  for (int i = 0; i < 1000 && !ended(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(ended(pid));
}

// Waits until the file has `lines` lines (the fake helper marks each request it has read).
void waitForMark(const std::filesystem::path& file, int lines) {
  // Opens the file anew in each round, so a file that doesn't exist yet simply counts as 0 lines.
  // The limit is 2000 waits of 5 ms, about 10 seconds. FAIL returns from this function only, so a
  // thread waiting here still goes on to its kill or stop, and the request it is meant to
  // interrupt doesn't hang on.
  for (int i = 0; i < 2000; ++i) {
    std::ifstream in(file);
    int n = 0;
    for (std::string l; std::getline(in, l);) ++n;
    if (n >= lines) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  FAIL() << "the helper never marked request " << lines;
}

// Googletest allows one capture of standard error at a time, so calls must not nest. Callbacks
// catch the errors they expect themselves, because an exception leaving f would skip the call that
// ends the capture.
template <class F>
std::string stderrOf(F&& f) {
  ::testing::internal::CaptureStderr();
  f();
  return ::testing::internal::GetCapturedStderr();
}

// Exceptions of other types pass through. If nothing is thrown, the failure is recorded here and
// the returned kind is just a filler.
EngineHelperError::Kind kindOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EngineHelperError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no EngineHelperError";
  return EngineHelperError::Kind::failed;
}

engine::DecodingOptions german() {
  engine::DecodingOptions options;
  options.language = "de";
  return options;
}

// The fake puts the number of samples it received into its reply, so 16000 comes back as "hallo
// 16000".
const std::vector<float> kSecond(16000, 0.125f);

}  // namespace

TEST(HelperConnection, FirstRequestStartsTheHelperAndLaterOnesReuseIt) {
  Knobs knobs("text=hallo");
  HelperConnection connection(QUINDLE_FAKE_HELPER);
  EXPECT_FALSE(connection.pid().has_value()) << "nothing starts at creation";
  HelperEngine main(connection, false);
  std::vector<engine::TranscriptionResult> first;
  const std::string log = stderrOf([&] { first = main.run(kSecond, german()); });
  ASSERT_TRUE(connection.pid().has_value());
  const pid_t pid = *connection.pid();
  EXPECT_THAT(log, HasSubstr("engine: helper process started (pid " + std::to_string(pid) + ")"));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].text, "hallo 16000") << "the samples crossed the pipe";
  EXPECT_EQ(first[0].language, "de") << "the options crossed the pipe";

  // Captured apart from the first request, so that a start message in this log could only come
  // from the second one.
  const std::string log2 = stderrOf([&] {
    const auto probs = main.languageProbs(std::vector<float>(800, 0.0f));
    EXPECT_EQ(probs.size(), 2u);
    EXPECT_FLOAT_EQ(probs.at("de"), -0.25f);
  });
  EXPECT_EQ(connection.pid(), pid);
  EXPECT_THAT(log2, ::testing::Not(HasSubstr("helper process started")));
}

// Here the helper dies while idle, so the caller sees no error: the request itself notices the
// loss and runs in a new process. Dying in the middle of a request is different and is tested
// next.
TEST(HelperConnection, HelperKilledBetweenRequestsIsReplacedAtTheNextRequest) {
  Knobs knobs("");
  HelperConnection connection(QUINDLE_FAKE_HELPER);
  HelperEngine engine(connection, false);
  (void)engine.run(kSecond, {});
  const pid_t first = *connection.pid();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  // kill() returns before the process has ended. Without this wait the next request could still
  // reach the old helper.
  waitUntilEnded(first);
  std::vector<engine::TranscriptionResult> results;
  const std::string log = stderrOf([&] { results = engine.run(kSecond, {}); });
  const pid_t second = *connection.pid();
  EXPECT_NE(second, first);
  EXPECT_THAT(log, HasSubstr("engine: helper process started (pid " + std::to_string(second) + ")"));
  EXPECT_EQ(results.size(), 1u);
}

TEST(HelperConnection, HelperDyingDuringARequestFailsItAsClosedAndTheNextStartsANewHelper) {
  // Both ways to die mid-request: the helper crashes by itself, or someone kills it while it works.
  const auto mark = tempFile("quindle-mark");
  std::filesystem::remove(mark);
  struct Case {
    const char* name;
    std::string knobs;
    bool killFromOutside;
  };
  const Case cases[] = {
      {"crash", "crash=2", false},
      {"killed", "delay=400,mark=" + mark.string(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Marks left from an earlier case or run would count towards the two lines the killer waits
    // for.
    std::filesystem::remove(mark);
    Knobs knobs(c.knobs);
    HelperConnection connection(QUINDLE_FAKE_HELPER);
    HelperEngine engine(connection, false);
    (void)engine.run(kSecond, {});  // request 1 succeeds
    const pid_t first = *connection.pid();
    std::thread killer;
    if (c.killFromOutside) {
      // Request 1 wrote the first mark, so the second line means that request 2 has been read. The
      // 400 ms delay before the answer leaves time for the kill to land while the helper is still
      // working.
      killer = std::thread([&] {
        waitForMark(mark, 2);
        ::kill(first, SIGKILL);
      });
    }
    std::string description;
    const std::string log = stderrOf([&] {
      try {
        (void)engine.run(kSecond, {});
        ADD_FAILURE() << "request 2 succeeded";
      } catch (const EngineHelperError& e) {
        EXPECT_EQ(e.kind(), EngineHelperError::Kind::closed);
        description = e.what();
      }
    });
    // Only the "killed" case started a thread. It must be joined before it goes out of scope,
    // since destroying a joinable std::thread ends the program.
    if (killer.joinable()) killer.join();
    EXPECT_EQ(description, "Die Umwandlung wurde unterbrochen (Hilfsprozess beendet).");
    EXPECT_THAT(log, HasSubstr("engine: helper process ended unexpectedly"));
    EXPECT_FALSE(connection.pid().has_value()) << "the dead helper is forgotten";

    (void)engine.run(kSecond, {});
    ASSERT_TRUE(connection.pid().has_value());
    EXPECT_NE(*connection.pid(), first) << "the next request runs in a new helper";
  }
  std::filesystem::remove(mark);
}

// JSON has no NaN, so such a result can't be sent as a normal reply. The caller sees the same
// error as for a crash, closed and not failed, and the following request gets a new process.
TEST(HelperConnection, NaNInAResultEndsTheHelperAndTheRequestAsClosed) {
  Knobs knobs("nan=2");
  HelperConnection connection(QUINDLE_FAKE_HELPER);
  HelperEngine engine(connection, false);
  (void)engine.run(kSecond, {});
  const auto first = connection.pid();
  const std::string log =
      stderrOf([&] { EXPECT_EQ(kindOf([&] { (void)engine.run(kSecond, {}); }), EngineHelperError::Kind::closed); });
  EXPECT_THAT(log, HasSubstr("engine: helper process ended unexpectedly"));
  EXPECT_EQ(engine.run(kSecond, {}).size(), 1u) << "a new helper answers";
  EXPECT_NE(connection.pid(), first);
}

// A refusal is an orderly reply: it raises the kind failed, with the helper's own text or a
// default one, and the process stays up. Its footprint is still taken over, although the request
// throws.
TEST(HelperConnection, RepliesWithOkFalseFailWithTheirTextAndUpdateTheFootprint) {
  struct Case {
    const char* name;
    std::string raw;
    std::string want;
  };
  const Case cases[] = {
      {"with text", R"(raw={"ok":false;"error":"kaputt";"footprintMB":321.5})", "kaputt"},
      {"without text", R"(raw={"ok":false;"footprintMB":12})", "Fehler im Hilfsprozess"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Knobs knobs(c.raw);
    HelperConnection connection(QUINDLE_FAKE_HELPER);
    try {
      (void)connection.requestLocked(EngineRequest::load(), {});
      FAIL() << "ok false must fail";
    } catch (const EngineHelperError& e) {
      EXPECT_EQ(e.kind(), EngineHelperError::Kind::failed);
      EXPECT_EQ(e.what(), c.want);
    }
    EXPECT_GT(connection.footprintMB(), 0.0);
    EXPECT_TRUE(connection.pid().has_value()) << "a refusal does not stop the helper";
  }
}

// A reply may leave out the results and the probabilities, and fields it doesn't know are skipped.
// Both calls then return empty containers and don't throw.
TEST(HelperConnection, RepliesWithoutResultsOrProbsGiveEmptyValues) {
  Knobs knobs(R"(raw={"ok":true;"footprintMB":50;"unknown":[1;2]})");
  HelperConnection connection(QUINDLE_FAKE_HELPER);
  HelperEngine engine(connection, true);
  EXPECT_TRUE(engine.run(kSecond, {}).empty());
  EXPECT_TRUE(engine.languageProbs(kSecond).empty());
  EXPECT_DOUBLE_EQ(connection.footprintMB(), 50.0);
}

TEST(HelperConnection, UndecodableReplyIsTheDecodingErrorAndKeepsHelperAndFootprint) {
  // "yes" is a string where a boolean belongs, so decoding fails. The 77 from the same reply must
  // not be taken over either, which is why the footprint is set to 5 beforehand and still expected
  // to be 5.
  Knobs knobs(R"(raw={"ok":"yes";"footprintMB":77})");
  HelperConnection connection(QUINDLE_FAKE_HELPER);
  connection.setFootprintMB(5);
  EXPECT_THROW((void)connection.requestLocked(EngineRequest::load(), {}), platform::json::DecodingError);
  const auto pid = connection.pid();
  ASSERT_TRUE(pid.has_value());
  EXPECT_DOUBLE_EQ(connection.footprintMB(), 5.0);
  // The whole frame was consumed, so the next exchange is in step (and fails the same way).
  EXPECT_THROW((void)connection.requestLocked(EngineRequest::load(), {}), platform::json::DecodingError);
  EXPECT_EQ(connection.pid(), pid);
}

// A launch that fails surfaces as std::system_error and not as EngineHelperError. Putting a
// working program at the same path shows that the failure isn't remembered: the same connection
// starts it at the next request.
TEST(HelperConnection, LaunchFailureIsReportedAndRetriedAtTheNextRequest) {
  const auto missing = tempFile("quindle-no-such-helper");
  std::filesystem::remove(missing);
  HelperConnection connection(missing);
  EXPECT_THROW((void)connection.requestLocked(EngineRequest::load(), {}), std::system_error);
  EXPECT_FALSE(connection.pid().has_value());
  std::filesystem::copy_file(QUINDLE_FAKE_HELPER, missing);
  // The file must be executable for the launch; owner_all includes that right.
  std::filesystem::permissions(missing, std::filesystem::perms::owner_all);
  Knobs knobs("");
  EXPECT_TRUE(connection.requestLocked(EngineRequest::load(), {}).ok);
  std::filesystem::remove(missing);
}

TEST(HelperConnection, StopDuringAnExchangeFailsItAsClosed) {
  const auto mark = tempFile("quindle-mark-stop");
  std::filesystem::remove(mark);
  // The helper answers 10 s after it has the request; the exchange must end with the stop long before.
  // Timed from the request's arrival, not from the launch, which a loaded machine can make slow.
  Knobs knobs("delay=10000,mark=" + mark.string());
  HelperConnection connection(QUINDLE_FAKE_HELPER);
  std::chrono::steady_clock::time_point arrived;
  // stop() is called from a second thread while the main thread is inside the exchange, so it
  // can't wait for that exchange to finish first.
  std::thread stopper([&] {
    waitForMark(mark, 1);
    arrived = std::chrono::steady_clock::now();
    connection.stop();
  });
  EXPECT_EQ(kindOf([&] { (void)connection.requestLocked(EngineRequest::load(), {}); }),
            EngineHelperError::Kind::closed);
  // Taken before the join, so that the time the other thread needs to finish doesn't count.
  const auto ended = std::chrono::steady_clock::now();
  // The join must come before arrived is read below, because the other thread writes it without a
  // lock.
  stopper.join();
  // Waiting for the answer would take about 10 seconds from arrival, so a limit of 5 tells the two
  // outcomes apart and leaves room for a slow machine.
  EXPECT_LT(ended - arrived, std::chrono::milliseconds(5000))
      << "the exchange ended with the helper, not after its answer";
  std::filesystem::remove(mark);
}

// Closing is final, unlike the loss of a helper, after which the next request starts another.
TEST(HelperConnection, AfterCloseNoRequestStartsAHelper) {
  Knobs knobs("");
  HelperConnection connection(QUINDLE_FAKE_HELPER);
  HelperEngine engine(connection, false);
  (void)engine.run(kSecond, {});
  const pid_t running = *connection.pid();
  connection.close();
  waitUntilEnded(running);
  // The rest of a conversion the quit cut short: each later call fails at once, and no helper starts.
  for (int call = 0; call < 2; ++call) {
    const std::string log =
        stderrOf([&] { EXPECT_EQ(kindOf([&] { (void)engine.run(kSecond, {}); }), EngineHelperError::Kind::closed); });
    EXPECT_THAT(log, ::testing::Not(HasSubstr("helper process started")));
    EXPECT_FALSE(connection.pid().has_value());
  }
}

TEST(HelperConnection, ConcurrentRequestsTakeTurnsAndEachGetsItsOwnReply) {
  Knobs knobs("delay=20");
  HelperConnection connection(QUINDLE_FAKE_HELPER);
  HelperEngine engine(connection, false);
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes only to its own element and the vector
  // never reallocates.
  std::vector<std::string> texts(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        // Each request has its own length, from 1000, 1001 and 1002 for the first thread to 4000,
        // 4001 and 4002 for the last. The fake echoes the length, so a reply delivered to the
        // wrong thread would show in the text.
        const auto results = engine.run(std::vector<float>(1000 * (t + 1) + round), {});
        texts[t] += results.at(0).text + ";";
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    std::string want;
    for (int round = 0; round < 3; ++round) want += "fake " + std::to_string(1000 * (t + 1) + round) + ";";
    EXPECT_EQ(texts[t], want);
  }
}

TEST(HelperConnection, RestartLimitFromTheEnvironment) {
  struct Case {
    const char* value;
    double want;
  };
  // The whole value must be a finite number, otherwise the default of 2000 applies: "12abc" and a
  // leading space are rejected, while "1e3" is read as 1000.
  const Case cases[] = {{nullptr, 2000}, {"", 2000},      {"abc", 2000}, {"1500", 1500}, {"2500.5", 2500.5},
                        {"12abc", 2000}, {" 1500", 2000}, {"nan", 2000}, {"1e3", 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(absent)");
    EXPECT_EQ(HelperConnection::parseRestartLimit(c.value), c.want);
  }
}

TEST(HelperConnection, FootprintAboveTheLimitRestartsTheHelperOnceAndEqualDoesNot) {
  // The fake reports 2000 MB for its first reply and 2000.5 MB after that; a fresh helper starts over.
  Knobs knobs("footprint=2000/2000.5/300");
  HelperConnection connection(QUINDLE_FAKE_HELPER);
  core::AsyncGate gate;
  HelperEngine engine(connection, false);
  (void)engine.run(kSecond, {});
  EXPECT_DOUBLE_EQ(connection.footprintMB(), 2000.0);
  const pid_t first = *connection.pid();
  // Only a footprint above the limit triggers a restart, so 2000 against 2000 leaves the process
  // alone.
  EXPECT_FALSE(core::recycleHelperIfBig(connection, gate, 2000.0)) << "equal to the limit";
  EXPECT_EQ(connection.pid(), first);

  (void)engine.run(kSecond, {});
  EXPECT_DOUBLE_EQ(connection.footprintMB(), 2000.5);
  bool restarted = false;
  const std::string log = stderrOf([&] { restarted = core::recycleHelperIfBig(connection, gate, 2000.0); });
  EXPECT_TRUE(restarted);
  const pid_t second = *connection.pid();
  EXPECT_NE(second, first);
  EXPECT_DOUBLE_EQ(connection.footprintMB(), 2000.0) << "the fresh helper's load reply";
  // The old footprint was 2000.5 but is logged without decimals, so both sides read 2000.
  EXPECT_THAT(log, HasSubstr("engine: helper restarted (2000 MB \u2192 2000 MB, "));
  EXPECT_THAT(log, HasSubstr("engine: helper process started (pid " + std::to_string(second) + ")"));
  // The new helper's 2000 has replaced the old 2000.5, so the comparison is again one of equals.
  EXPECT_FALSE(core::recycleHelperIfBig(connection, gate, 2000.0)) << "once, not again";
  EXPECT_EQ(connection.pid(), second);
}

TEST(HelperConnection, RealMemoryGrowthIsReportedAsFootprint) {
  Knobs knobs("grow=64");
  HelperConnection connection(QUINDLE_FAKE_HELPER);
  (void)connection.requestLocked(EngineRequest::load(), {});
  const double first = connection.footprintMB();
  (void)connection.requestLocked(EngineRequest::load(), {});
  (void)connection.requestLocked(EngineRequest::load(), {});
  // The fake grows by 64 MB with each request. Two more requests add about 128 MB, and the check
  // below asks for 120 to allow some slack.
  EXPECT_GT(first, 64.0);
  EXPECT_GE(connection.footprintMB(), first + 120.0);
  // The limit lies between the two states: the old helper is at least 120 MB above its first
  // value, while a new one has grown only once. The temporary gate lives until the call has
  // returned.
  EXPECT_TRUE(core::recycleHelperIfBig(connection, *std::make_unique<core::AsyncGate>(), first + 60.0));
  EXPECT_LT(connection.footprintMB(), first + 60.0) << "the new helper starts small";
}

TEST(HelperConnection, FailedRestartIsLoggedAndGoesNoFurther) {
  Knobs knobs("footprint=3000,loadfail=broken model");
  HelperConnection connection(QUINDLE_FAKE_HELPER);
  // Puts the connection above the limit without any request, so the recycling launches the first
  // helper of this test.
  connection.setFootprintMB(3000);
  core::AsyncGate gate;
  // The refused load is logged and doesn't throw, and the call still returns true. The 3000 MB
  // before the arrow is the value set by hand, the one after it comes from the reply that refused
  // the load.
  const std::string log = stderrOf([&] { EXPECT_TRUE(core::recycleHelperIfBig(connection, gate, 2000.0)); });
  EXPECT_THAT(log, HasSubstr("engine: helper restart failed: broken model"));
  EXPECT_THAT(log, HasSubstr("engine: helper restarted (3000 MB \u2192 3000 MB, "));
}

TEST(HelperConnection, TheHelpersStandardErrorIsDiscarded) {
  Knobs knobs("");
  HelperConnection connection(QUINDLE_FAKE_HELPER);
  HelperEngine fallback(connection, true);
  // Loading the fallback engine makes the helper log a line on its own standard error.
  const std::string log = stderrOf([&] { (void)fallback.languageProbs(kSecond); });
  EXPECT_THAT(log, HasSubstr("engine: helper process started"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("fallback engine loaded")));
}
