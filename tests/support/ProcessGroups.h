// What is left of a process group: for tests that check that a command and everything it started ended.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace quindle::testing {

// The live (not zombie) processes whose process group is `group`.
[[nodiscard]] std::vector<int> liveMembersOfGroup(int group);

// The number written into `file` by a command ("echo $$ > file"), or nullopt when the file holds none.
[[nodiscard]] std::optional<int> pidFromFile(const std::filesystem::path& file);

}  // namespace quindle::testing
