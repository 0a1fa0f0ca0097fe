/*
 * Rebuilds the configuration text that a running sway loaded, with its include lines replaced by
 * the files they name. swayConfigPath looks in /proc for the file that process was started with,
 * or goes through the search places using that process's own environment. withIncludes then takes
 * the main text and that path, which gives relative includes their folder, and hands both to
 * splice, which copies line by line and calls itself for each included file. One variable map and
 * one set of visited files are shared by the whole recursion, so the order of lines matters across
 * files.
 */
#include "platform/desktop/wayland/SwayConfigFiles.h"

#include <wordexp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace quindle::platform::desktop::wayland {

namespace {

// Nested includes deeper than this are a loop sway itself refuses.
constexpr int kDeepest = 16;

// Reads to the end of the stream instead of asking for a size first, because files under /proc
// report a size of zero. A file that cannot be opened gives an empty string, the same as an empty
// file.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The carriage return counts as blank, so a line from a file with CRLF endings compares like any
// other. A line of blanks alone comes back empty.
std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

std::string substituted(std::string text, const std::map<std::string, std::string>& variables) {
  // Longest names first, so that $mod does not eat into $modifier.
  std::vector<std::pair<std::string, std::string>> byLength(variables.begin(), variables.end());
  std::sort(byLength.begin(), byLength.end(),
            [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (const auto& [name, value] : byLength) {
    // The search goes on behind the inserted value, so a value that contains its own name is not
    // replaced again without end.
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
      text.replace(at, name.size(), value);
    }
  }
  return text;
}

// The files `pattern` names, as sway's wordexp finds them (no command substitution).
std::vector<std::string> expanded(std::string pattern, const std::string& folder) {
  if (!pattern.starts_with('/') && !pattern.starts_with('~') && !pattern.starts_with('$')) {
    pattern = folder + "/" + pattern;
  }
  std::vector<std::string> out;
  wordexp_t words{};
  // One pattern may give several files, through globs or through blanks between words. A glob
  // without a match comes back as the pattern itself, which splice drops because it is no regular
  // file. A pattern with a command substitution makes wordexp fail and yields nothing.
  if (::wordexp(pattern.c_str(), &words, WRDE_NOCMD) == 0) {
    for (std::size_t i = 0; i < words.we_wordc; ++i) out.emplace_back(words.we_wordv[i]);
  }
  ::wordfree(&words);
  return out;
}

// Since variables is shared by reference, a variable set inside an included file also holds for
// the lines after the include in the file that named it.
void splice(const std::string& text, const std::string& path, std::map<std::string, std::string>& variables,
            std::set<std::string>& seen, int depth, std::string& out) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::string t = trimmed(line);
    std::istringstream words(t);
    std::string first;
    std::string name;
    std::string value;
    words >> first;
    // A set line is recorded here for later include patterns and still copied to the output below,
    // where whoever parses the result needs it again.
    if (first == "set" && (words >> name >> value) && name.starts_with('$')) {
      variables[name] = substituted(value, variables);
    }
    // The main file is depth 0, so includes are expanded at depths 0 to 15; at 16 the include line
    // is copied as it stands.
    if (first != "include" || depth >= kDeepest) {
      out += line + "\n";
      continue;
    }
    const std::string pattern = substituted(trimmed(t.substr(first.size())), variables);
    for (const std::string& file : expanded(pattern, folder.empty() ? "." : folder)) {
      std::error_code error;
      const std::string canonical = std::filesystem::weakly_canonical(file, error).string();
      // The canonical path goes into the set before the file is read, so two files that include
      // each other, or two spellings of one path, end here.
      if (error || !seen.insert(canonical).second || !std::filesystem::is_regular_file(canonical, error)) continue;
      splice(readFile(canonical), canonical, variables, seen, depth + 1, out);
    }
  }
}

// The value of `name` in process `pid`'s environment; empty when unset or unreadable.
std::string environmentOf(int pid, const std::string& name) {
  const std::string all = readFile("/proc/" + std::to_string(pid) + "/environ");
  // The equals sign belongs to the prefix, so that HOME does not match an entry such as
  // HOMEPAGE=x.
  const std::string prefix = name + "=";
  for (std::size_t at = 0; at < all.size();) {
    // Entries are separated by NUL bytes; a last entry without one runs to the end of the data.
    const auto end = all.find('\0', at);
    const std::string entry = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (entry.starts_with(prefix)) return entry.substr(prefix.size());
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return {};
}

}  // namespace

std::string withIncludes(const std::string& text, const std::string& path) {
  std::map<std::string, std::string> variables;
  std::set<std::string> seen;
  std::error_code error;
  // The main file counts as visited from the start, so an include that leads back to it adds
  // nothing.
  if (!path.empty()) seen.insert(std::filesystem::weakly_canonical(path, error).string());
  std::string out;
  splice(text, path, variables, seen, 0, out);
  return out;
}

std::string swayConfigPath(int pid) {
  const std::string raw = readFile("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> arguments;
  for (std::size_t at = 0; at < raw.size();) {
    const auto end = raw.find('\0', at);
    arguments.push_back(raw.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  // A relative -c path was meant from sway's working directory, not from this process's.
  const std::string folder = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd").string();
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    std::string given;
    if ((a == "-c" || a == "--config") && i + 1 < arguments.size()) given = arguments[i + 1];
    // The prefix --config= is 9 characters long, so --config=/tmp/a leaves /tmp/a.
    if (a.starts_with("--config=")) given = a.substr(9);
    if (given.empty()) continue;
    return given.starts_with('/') || folder.empty() ? given : folder + "/" + given;
  }
  std::string home = environmentOf(pid, "HOME");
  std::string config = environmentOf(pid, "XDG_CONFIG_HOME");
  if (config.empty() && !home.empty()) config = home + "/.config";
  std::vector<std::string> places;
  if (!home.empty()) places.push_back(home + "/.sway/config");
  if (!config.empty()) places.push_back(config + "/sway/config");
  if (!home.empty()) places.push_back(home + "/.i3/config");
  if (!config.empty()) places.push_back(config + "/i3/config");
  places.insert(places.end(), {"/etc/sway/config", "/etc/i3/config"});
  // The order of the list decides: the first place that is a regular file wins, so a sway
  // configuration in the home folder goes before an i3 one, and both before /etc.
  for (const auto& place : places) {
    std::error_code error;
    if (std::filesystem::is_regular_file(place, error)) return place;
  }
  return {};
}

}  // namespace quindle::platform::desktop::wayland
