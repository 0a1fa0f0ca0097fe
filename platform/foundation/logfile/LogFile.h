// The shared pieces of the two diagnostic logs: the time stamp of a line and the append of one whole
// line to the log file. Both logs append to the same file from several threads and processes; every
// line goes out as a single write() on a descriptor opened with O_APPEND, so the kernel places each
// line at the then current end and lines never overwrite or tear each other.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace quindle::platform::logfile {

// "yyyy-MM-dd HH:mm:ss.SSS" in the local time zone, e.g. "2026-12-10 15:06:42.137".
[[nodiscard]] std::string timestamp(std::chrono::system_clock::time_point when);

// value with `decimals` digits after a ".", rounded as printf's "%.Nf" does in the C locale, whatever
// locale the process runs in: log lines keep one form for a German desktop too ("0.1", "inf", "nan").
[[nodiscard]] std::string fixed(double value, int decimals);

enum class Create { no, yes };

// Appends line (already ending in a line feed) to the file at path. With Create::no a missing file is
// an error. Returns 0 on success, else the errno of the failed step.
[[nodiscard]] int appendLine(const std::filesystem::path& path, std::string_view line, Create create);

// Writes text to standard error with one write() where the system allows, ignoring failures.
void writeStandardError(std::string_view text);

}  // namespace quindle::platform::logfile
