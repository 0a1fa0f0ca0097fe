// Writes lines to the shared log file from several threads, for the test that runs two of these
// processes at once. Usage: quindle_test_log_writer app|core|both|launch <tag> <lines> <threads>
// ("both" alternates between the two logs line by line, so that their queues race inside one process;
// "launch" writes one application line and then one core line, as the application does at launch).
// Every line is "<tag> <thread> <index> " followed by a fixed run of letters, so that a torn or
// merged line is recognisable. Standard error is expected to be redirected by the caller.
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/base/Log.h"
#include "core/Constants.h"
#include "core/CoreLog.h"
#include "platform/foundation/bundle/Bundle.h"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const bool app = std::strcmp(argv[1], "app") == 0;
  const bool both = std::strcmp(argv[1], "both") == 0;
  const bool launch = std::strcmp(argv[1], "launch") == 0;
  if (!app && !both && !launch && std::strcmp(argv[1], "core") != 0) return 2;
  const std::string tag = argv[2];
  const int lines = std::atoi(argv[3]);
  const int threads = std::atoi(argv[4]);
  if (lines <= 0 || threads <= 0) return 2;
  quindle::platform::bundle::setIdentifier(std::string(quindle::core::Constants::bundleID));
  const std::string tail(120, 'q');
  if (launch) {
    quindle::app::Log::app(tag + " application");
    quindle::core::CoreLog::write(tag + " core");
    quindle::app::Log::flush();
    quindle::core::CoreLog::flush();
    return 0;
  }

  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = t; i < lines; i += threads) {
        std::string message = tag + " " + std::to_string(t) + " " + std::to_string(i) + " " + tail;
        if (app || (both && i % 2 == 0)) {
          quindle::app::Log::app(message);
        } else {
          quindle::core::CoreLog::write(message);
        }
      }
    });
  }
  for (auto& w : workers) w.join();
  // Returning from main also drains the queues; flushing here keeps the exit status honest.
  quindle::app::Log::flush();
  quindle::core::CoreLog::flush();
  return 0;
}
