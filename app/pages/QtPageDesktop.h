// The pages' desktop actions on Qt: the freedesktop Trash through QFile::moveToTrash, files and folders
// opened through QDesktopServices (xdg-open), and a file shown selected through the file manager's
// org.freedesktop.FileManager1 service on the session bus, its folder opened instead when no file manager
// answers. Main thread; opening and revealing need a QGuiApplication (the reveal's answer comes through
// its event loop).
#pragma once

#include "app/pages/PagesModel.h"

namespace quindle::app {

class QtPageDesktop final : public PageDesktop {
 public:
  [[nodiscard]] std::optional<std::string> moveToTrash(const std::filesystem::path& file) override;
  void openFolder(const std::filesystem::path& folder) override;
  void openFile(const std::filesystem::path& file) override;
  void reveal(const std::filesystem::path& file) override;
};

}  // namespace quindle::app
