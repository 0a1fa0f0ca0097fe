// What is left of a process group, and the children of a process: for tests that check that a command and
// everything it started ended, or that stop or kill what an application started.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace quindle::testing {

// The live (not zombie) processes whose process group is `group`.
[[nodiscard]] std::vector<int> liveMembersOfGroup(int group);

// The live processes `pid` started and that have not ended (an application's engine helper).
[[nodiscard]] std::vector<int> liveChildrenOf(int pid);

// The number written into `file` by a command ("echo $$ > file"), or nullopt when the file holds none.
[[nodiscard]] std::optional<int> pidFromFile(const std::filesystem::path& file);

}  // namespace quindle::testing
