// A fake engine helper for the connection's tests: the real helper loop (EngineHelper::serve) over a
// scripted engine. Knobs come from the environment variable QUINDLE_FAKE_HELPER, a comma-separated
// list of key=value:
//   text=<s>       "run" answers one result whose text is "<s> <number of samples>" (default "fake"), with
//                  one segment of that text spanning the samples
//   footprint=<a>/<b>/...  the footprint reported in successive replies (the last repeats); default:
//                  the real footprint
//   grow=<MB>      every request allocates and touches this much more memory, kept to the end
//   crash=<n>      the n-th request (1-based) kills the helper after it was read, before the reply
//   nan=<n>        the n-th request's reply carries a NaN (the helper must then end with status 3)
//   delay=<ms>     every reply waits this long
//   mark=<path>    a line "<n>" is appended to this file when the n-th request has been read
//   loadfail=<s>   loading an engine fails with the text <s>
//   raw=<json>     every request is answered with exactly this JSON text (',' written as ';')
// The helper argument ("--engine-helper") is expected and ignored.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/EngineHelper.h"
#include "core/Wire.h"

namespace {

using namespace quindle;

std::map<std::string, std::string> knobs() {
  std::map<std::string, std::string> out;
  const char* env = std::getenv("QUINDLE_FAKE_HELPER");
  std::string text = env ? env : "";
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const auto comma = text.find(',', pos);
    const std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    const auto eq = item.find('=');
    if (!item.empty()) out[item.substr(0, eq)] = eq == std::string::npos ? "" : item.substr(eq + 1);
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return out;
}

struct Script {
  std::map<std::string, std::string> k = knobs();
  int requests = 0;
  std::vector<std::unique_ptr<char[]>> hoard;

  [[nodiscard]] bool has(const std::string& key) const { return k.count(key) != 0; }
  [[nodiscard]] long number(const std::string& key, long fallback = 0) const {
    return has(key) ? std::strtol(k.at(key).c_str(), nullptr, 10) : fallback;
  }
};

Script script;

class ScriptedKit final : public core::EngineKit {
 public:
  std::vector<engine::TranscriptionResult> transcribe(std::span<const float> samples,
                                                      const std::optional<engine::DecodingOptions>& options) override {
    engine::TranscriptionResult result;
    result.text =
        (script.has("text") ? script.k.at("text") : std::string("fake")) + " " + std::to_string(samples.size());
    result.language = options && options->language ? *options->language : "";
    engine::TranscriptionSegment segment;
    segment.end = static_cast<float>(samples.size()) / 16000.0f;
    segment.text = result.text;
    result.segments.push_back(segment);
    if (script.number("nan") == script.requests + 1) result.seekTime = std::numeric_limits<float>::quiet_NaN();
    return {result};
  }
  std::map<std::string, float> detectLanguage(std::span<const float>) override {
    return {{"de", -0.25f}, {"en", -2.5f}};
  }
};

double footprint() {
  // Called once per request after it was handled and before its reply: the "mid-request" moment.
  const int n = ++script.requests;
  if (script.has("mark")) {
    std::ofstream(script.k.at("mark"), std::ios::app) << n << "\n";
  }
  if (script.number("crash") == n) ::kill(::getpid(), SIGKILL);
  if (const long mb = script.number("grow"); mb > 0) {
    const std::size_t bytes = static_cast<std::size_t>(mb) << 20;
    script.hoard.push_back(std::make_unique<char[]>(bytes));
    std::memset(script.hoard.back().get(), 1, bytes);
  }
  if (const long ms = script.number("delay"); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  if (script.has("footprint")) {
    std::vector<double> values;
    const std::string& list = script.k.at("footprint");
    for (std::size_t pos = 0; pos <= list.size();) {
      const auto slash = list.find('/', pos);
      values.push_back(std::strtod(list.substr(pos, slash - pos).c_str(), nullptr));
      if (slash == std::string::npos) break;
      pos = slash + 1;
    }
    return values[std::min<std::size_t>(static_cast<std::size_t>(n - 1), values.size() - 1)];
  }
  return core::LocalEngine::footprintMB();
}

int serveRaw(const std::string& raw) {
  for (;;) {
    try {
      (void)core::Wire::readFrame(STDIN_FILENO);
      (void)footprint();
      core::Wire::write(STDOUT_FILENO, raw, {});
    } catch (...) {
      return 0;
    }
  }
}

}  // namespace

int main() {
  if (script.has("raw")) {
    std::string raw = script.k.at("raw");
    for (auto& c : raw) {
      if (c == ';') c = ',';
    }
    return serveRaw(raw);
  }
  core::EngineHelper::HelperState state(
      std::nullopt, [](const std::optional<engine::ModelComputeOptions>&, bool) -> std::unique_ptr<core::LocalEngine> {
        if (script.has("loadfail")) throw std::runtime_error(script.k.at("loadfail"));
        return std::make_unique<core::LocalEngine>(std::make_unique<ScriptedKit>());
      });
  return core::EngineHelper::serve(STDIN_FILENO, STDOUT_FILENO, state, footprint);
}
