// The application's diagnostic log. Log::app sends each message to standard error (the system log of
// this platform) and appends it with a time stamp to Application Support/Tarnwick/tarnwick.log,
// creating the folder and the file as needed: the first line makes them before it returns. The core log
// (core/CoreLog) writes the same line format into the same file, once it is there. Callable from any
// thread; returns at once; never throws.
#pragma once

#include <filesystem>
#include <string_view>

namespace quindle::app::Log {

// "[Tarnwick] <message>" to standard error now; "<yyyy-MM-dd HH:mm:ss.SSS>  <message>\n" to the file on
// the log's serial queue, with the time taken at the call. The message is written as it is: "%1" or
// "%d" in it stay literal.
void app(std::string_view message);

// The log file's address, fixed at first use. Making it creates the folder "Tarnwick".
[[nodiscard]] const std::filesystem::path& fileURL();

// Blocks until every line queued before this call has been written or dropped. Also runs at normal
// process exit.
void flush();

}  // namespace quindle::app::Log
