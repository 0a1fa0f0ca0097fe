// The running program seen as an application bundle: its identifier and its resources folder.
// Callable from any thread.
//
// Identifier: the installed executable (named like the project's executable) is the application and
// carries the application's identifier; any other program linking these libraries (tests, tools) has
// none, so it never writes to the user's files by accident. Tests may set it explicitly.
//
// Resources: the first existing folder of
//   1. $QUINDLE_RESOURCES (when set and not empty),
//   2. <folder of the executable>/../share/quindle/resources, or /../../share/… for an installed tree
//      whose executable lies in libexec/quindle/,
//   3. the source tree's resources/ folder, compiled in (running from a build folder).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quindle::platform::bundle {

// The main bundle's identifier; nullopt when the running program is not the application.
[[nodiscard]] std::optional<std::string> identifier();

// Replaces the identifier for the rest of the process (nullopt: no identifier).
void setIdentifier(std::optional<std::string> value);

// Absolute path of the running executable; empty when the system cannot tell.
[[nodiscard]] std::filesystem::path executablePath();

// The resources folder, or nullopt when none of the candidates exists.
[[nodiscard]] std::optional<std::filesystem::path> resourcesDir();

}  // namespace quindle::platform::bundle
