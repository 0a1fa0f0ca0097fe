/*
 * Finds the DevTools port of a running browser from its process id and lists, names or activates
 * tabs through it. list and current both go through listing, which calls port and then asks the
 * browser; port reads the command line under /proc and, for a port of 0, a file in the profile.
 * The reference they build carries the port, so select needs no process id. Nothing is cached, so
 * each call sees the browser as it is then.
 */
#include "app/targets/browser/BrowserTabs.h"

#include <charconv>
#include <filesystem>
#include <fstream>

#include "app/targets/common/TargetText.h"
#include "core/L10n.h"
#include "platform/browser/DevToolsClient.h"
#include "platform/foundation/paths/StandardPaths.h"

namespace quindle::app::BrowserTabs {
namespace {

namespace fs = std::filesystem;
namespace browser = platform::browser;

// Reads in pieces until the stream fails, because files under /proc do not report their real size.
// The last, short read also sets the fail state, so its bytes are appended before the loop tests
// the stream. A file that cannot be opened gives an empty string; reading stops at 1 MiB, which is
// 256 full buffers.
std::string readSmallFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  char buffer[4096];
  while (in && text.size() < (1u << 20)) {
    in.read(buffer, sizeof buffer);
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  return text;
}

std::vector<std::string> commandLine(int pid) {
  const std::string raw = readSmallFile("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < raw.size()) {
    const auto end = raw.find('\0', start);
    // Each argument ends with a zero byte, so "a\0b\0" gives "a" and "b" without an empty third
    // one.
    args.push_back(raw.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // A browser process in a window rewrites its title: its arguments then stand in the first string, joined
  // by spaces (a headless one keeps them apart).
  if (!args.empty() && args.front().find(" --") != std::string::npos) {
    std::vector<std::string> split;
    std::size_t at = 0;
    const std::string joined = std::move(args.front());
    while (at < joined.size()) {
      const auto space = joined.find(' ', at);
      const auto piece = joined.substr(at, space == std::string::npos ? std::string::npos : space - at);
      if (!piece.empty()) split.push_back(piece);
      if (space == std::string::npos) break;
      at = space + 1;
    }
    // Strings after the first are kept behind the pieces, so the order of the arguments stays the
    // same.
    split.insert(split.end(), std::make_move_iterator(args.begin() + 1), std::make_move_iterator(args.end()));
    args = std::move(split);
  }
  return args;
}

// Where each browser keeps its profile when its command line names none.
std::optional<fs::path> defaultProfile(int pid) {
  std::string name = readSmallFile("/proc/" + std::to_string(pid) + "/comm");
  // The kernel ends the name with a newline, with which none of the comparisons below would match.
  if (!name.empty() && name.back() == '\n') name.pop_back();
  const fs::path config = platform::paths::userConfig();
  if (name == "chromium") return config / "chromium";
  if (name == "chrome") return config / "google-chrome";
  if (name == "brave") return config / "BraveSoftware" / "Brave-Browser";
  if (name == "vivaldi-bin") return config / "vivaldi";
  if (name == "msedge") return config / "microsoft-edge";
  return std::nullopt;
}

std::string shown(const std::string& title) {
  const std::string text = title.empty() ? core::T(core::LS("Neuer Tab")) : title;
  return TargetText::prefix(TargetText::oneLine(text), Browsers::kTitleLength);
}

}  // namespace

std::optional<int> port(int pid) {
  if (pid <= 0) return std::nullopt;
  const auto flags = browser::debuggingFlags(commandLine(pid));
  if (!flags.port) return std::nullopt;
  // A port of 0 means that the browser chose one itself, so the number has to come from its
  // profile; a folder named on the command line goes before the default one.
  if (*flags.port != 0) return flags.port;
  const auto profile = flags.userDataDir ? std::optional<fs::path>(*flags.userDataDir) : defaultProfile(pid);
  if (!profile) return std::nullopt;
  return browser::portFromActivePortFile(readSmallFile(*profile / "DevToolsActivePort"));
}

namespace {

// The port travels with the tabs because each reference is built from both.
struct Listing {
  int port = 0;
  std::vector<browser::DevToolsTab> tabs;
};

std::optional<Listing> listing(int pid) {
  const auto found = port(pid);
  if (!found) return std::nullopt;
  std::string why;
  auto tabs = browser::DevToolsClient(*found, kLimit).tabs(why);
  if (!tabs) return std::nullopt;
  return Listing{*found, std::move(*tabs)};
}

}  // namespace

std::optional<std::vector<Browsers::Tab>> list(int pid) {
  const auto found = listing(pid);
  if (!found) return std::nullopt;
  std::vector<Browsers::Tab> out;
  out.reserve(found->tabs.size());
  const std::string portText = std::to_string(found->port);
  for (const auto& tab : found->tabs) {
    // out is still empty only while the first tab is added, which marks that one active. With port
    // 9222 and id "A1" the reference is "9222|A1".
    out.push_back({portText, portText + "|" + tab.id, shown(tab.title), out.empty()});
  }
  return out;
}

std::optional<Browsers::Found> current(int pid) {
  const auto found = listing(pid);
  // Unlike list, which returns an empty list for a browser without tabs, this gives nothing in
  // that case too.
  if (!found || found->tabs.empty()) return std::nullopt;
  const auto& tab = found->tabs.front();
  return Browsers::Found{std::to_string(found->port) + "|" + tab.id,
                         TargetText::prefix(TargetText::oneLine(tab.title), Browsers::kTitleLength)};
}

std::optional<std::pair<int, std::string>> referenceParts(const std::string& ref) {
  const auto bar = ref.find('|');
  if (bar == std::string::npos || bar == 0 || bar + 1 >= ref.size()) return std::nullopt;
  int value = 0;
  const auto [end, error] = std::from_chars(ref.data(), ref.data() + bar, value);
  // The number must fill the whole part before the bar: "92x|A1" stops at the x and is refused, as
  // are 0 and 65536. Only the first bar separates, so an id may hold others.
  if (error != std::errc() || end != ref.data() + bar || value <= 0 || value > 65535) return std::nullopt;
  return std::pair<int, std::string>{value, ref.substr(bar + 1)};
}

bool select(const std::string& ref) {
  const auto parts = referenceParts(ref);
  if (!parts) return false;
  std::string why;
  return browser::DevToolsClient(parts->first, kLimit).activate(parts->second, why);
}

}  // namespace quindle::app::BrowserTabs
