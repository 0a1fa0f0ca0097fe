// The pages' desktop actions on Qt: the freedesktop Trash through QFile::moveToTrash and the file
// manager through QDesktopServices (xdg-open). Main thread; openFolder needs a QGuiApplication.
#pragma once

#include "app/pages/PagesModel.h"

namespace quindle::app {

class QtPageDesktop final : public PageDesktop {
 public:
  [[nodiscard]] std::optional<std::string> moveToTrash(const std::filesystem::path& file) override;
  void openFolder(const std::filesystem::path& folder) override;
};

}  // namespace quindle::app
