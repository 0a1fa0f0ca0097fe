// The desktop's own file chooser through the FileChooser portal (GNOME's or KDE's dialog): one file to
// open, with a filter and a starting folder. The dialog belongs to the desktop; its answer comes later, on
// the portal's bus thread.
//
// Thread rules: openFile() from any thread; `done` runs on the bus thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quindle::platform::desktop::portal {

class PortalBus;

struct FileFilter {
  std::string name;                   // as the dialog lists it, "Audio- und Videodateien"
  std::vector<std::string> patterns;  // glob patterns, "*.m4a"
};

struct OpenFileRequest {
  std::string parentWindow;  // "x11:1c00007", or empty
  std::string title;
  FileFilter filter;
  std::string folder;  // where the dialog starts; empty leaves it to the desktop
};

enum class FileChoice {
  chosen,       // path names the file
  cancelled,    // the user closed the dialog
  unavailable,  // no file chooser answers on this bus; path is empty, why says what failed
};

using FileChosen = std::function<void(FileChoice choice, const std::string& path)>;

class FileChooserPortal {
 public:
  // Connects to the session bus at `address` (empty: the session bus); nullptr with `why`.
  [[nodiscard]] static std::unique_ptr<FileChooserPortal> open(const std::string& address, std::string& why);
  ~FileChooserPortal();
  FileChooserPortal(const FileChooserPortal&) = delete;
  FileChooserPortal& operator=(const FileChooserPortal&) = delete;

  void openFile(const OpenFileRequest& request, FileChosen done);

 private:
  FileChooserPortal() = default;
  std::unique_ptr<PortalBus> bus_;
};

// A file:// URI's local path ("" for any other URI).
[[nodiscard]] std::string pathOfFileUri(const std::string& uri);

}  // namespace quindle::platform::desktop::portal
