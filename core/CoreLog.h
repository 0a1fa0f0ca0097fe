// The core library's diagnostic log. Every line goes to standard error; when the running program is the
// application (its bundle identifier is Constants::bundleID) the line is also appended to the log file
// Application Support/Tarnwick/tarnwick.log, but only when that folder and file already exist: the
// application log (app/Log) creates them. Callable from any thread; never throws.
#pragma once

#include <filesystem>
#include <string_view>

namespace quindle::core::CoreLog {

// Writes "<yyyy-MM-dd HH:mm:ss.SSS>  <message>\n": to standard error on the calling thread, to the
// log file on the log's own serial queue. The message is written as it is.
void write(std::string_view message);

// The log file's address, fixed at first use.
[[nodiscard]] const std::filesystem::path& logFileURL();

// Blocks until every line handed to the file queue before this call has been written or dropped.
// Also runs at normal process exit, so that the last lines are not lost.
void flush();

}  // namespace quindle::core::CoreLog
