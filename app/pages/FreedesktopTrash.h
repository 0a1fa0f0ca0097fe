// The freedesktop.org Trash, as file managers keep it: a file on the home folder's disk goes
// to $XDG_DATA_HOME/Trash, a file on another disk to that disk's own Trash ($topdir/.Trash/$uid when the
// administrator made a shared one, else $topdir/.Trash-$uid), each with its "files" and "info" folders and
// a .trashinfo that says where the file came from, so file managers list it and can put it back. Written
// for the pages' Trash: the toolkit's own loops forever when a disk's Trash cannot be written (a read-only
// disk) and never ends the click. Any thread; touches only the file system.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quindle::app {

// Moves `file` into its Trash; nothing on success, else why not (the file is then where it was).
[[nodiscard]] std::optional<std::string> moveToFreedesktopTrash(const std::filesystem::path& file);

// The Trash folder `file` goes to (holding "files" and "info"), or why there is none usable.
struct TrashPlace {
  std::filesystem::path folder;
  std::filesystem::path topdir;  // empty for the home Trash: its info keeps absolute paths
  std::string why;               // set when there is no Trash for the file
};
[[nodiscard]] TrashPlace trashFor(const std::filesystem::path& file);

}  // namespace quindle::app
