// What the file area needs besides the model: the file dialog, the desktop's open and reveal of a saved
// page, the log and the wall clock. What is left empty takes the application's own: the area's own
// QtFileChooser, xdg-open, the file manager's ShowItems, the application log, the system clock.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "app/files/FileJobModel.h"
#include "app/windows/file/chooser/FileChooser.h"

namespace quindle::app {

struct FileAreaServices {
  FileChooser* chooser = nullptr;                                // outlives the area
  std::function<void(const std::filesystem::path&)> openPage;    // the desktop's default application
  std::function<void(const std::filesystem::path&)> revealPage;  // the file manager, the page selected
  std::function<void(std::string_view)> log;
  std::function<FileJobModel::Date()> now;
};

}  // namespace quindle::app
