// Kept recordings whose conversion is under way, marked on disk beside them ("<recording>.converting"): a
// mark left behind names a recording whose conversion a quit or a crash cut, to be converted at the next
// start. A mark is an empty file; one whose recording is gone means nothing.
//
// Main thread, as the kept recordings' other calls. Nothing here throws: a mark that cannot be written costs
// only the conversion at the next start (the recording still comes back without text).
#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace quindle::app::ConversionMarks {

// Marks the recording `name` in `folder` as being converted.
void begin(const std::filesystem::path& folder, const std::string& name);
// Its conversion ended, whatever it gave.
void end(const std::filesystem::path& folder, const std::string& name);
// The marked recordings whose files are there; the marks of recordings that are gone are removed.
[[nodiscard]] std::set<std::string> marked(const std::filesystem::path& folder);

}  // namespace quindle::app::ConversionMarks
