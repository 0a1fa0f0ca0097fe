// Checks on the shared log line format "yyyy-MM-dd HH:mm:ss.SSS  message".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quindle::testing {

// The message after a well-formed time stamp and two spaces; nullopt when the line does not start so.
[[nodiscard]] std::optional<std::string> messageAfterTimestamp(std::string_view line);

// The file's lines without their line feeds; a last line without a line feed is kept too.
[[nodiscard]] std::vector<std::string> linesOf(const std::string& text);

[[nodiscard]] std::string readWholeFile(const std::string& path);

}  // namespace quindle::testing
