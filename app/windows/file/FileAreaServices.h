// What the file area needs besides the model: the file dialog, the desktop's open and reveal of a saved
// page, the log and the wall clock. Empty functions take the application's own (the application log, the
// system clock); open and reveal must be given.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "app/files/FileJobModel.h"
#include "app/windows/file/FileChooser.h"

namespace quindle::app {

struct FileAreaServices {
  FileChooser& chooser;
  std::function<void(const std::filesystem::path&)> openPage;    // the desktop's default application
  std::function<void(const std::filesystem::path&)> revealPage;  // the file manager, the page selected
  std::function<void(std::string_view)> log;
  std::function<FileJobModel::Date()> now;
};

}  // namespace quindle::app
