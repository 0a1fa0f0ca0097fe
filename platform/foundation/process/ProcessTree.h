// Who started whom among the running processes, read from /proc. A process that has ended, or one
// whose entry cannot be read, has no parent. Callable from any thread.
#pragma once

#include <optional>
#include <string_view>

namespace quindle::platform::process {

// The parent's process id; nothing for an unknown pid (and for the first process, whose parent is 0).
[[nodiscard]] std::optional<int> parentOf(int pid);

// The parent's process id a /proc/<pid>/stat text names; nothing when it names none above 0.
[[nodiscard]] std::optional<int> parentFromStat(std::string_view stat);

// True when `pid` is `ancestor` or one of its descendants.
[[nodiscard]] bool descendsFrom(int pid, int ancestor);

}  // namespace quindle::platform::process
