// Pictures of the application's windows as a user sees them on the test desktop: grabbed from its X server
// by the test's own connection, kept in build/test/pictures to look at, and measured by colour.
#pragma once

#include <unistd.h>
#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/desktop/support/Accessibility.h"
#include "tests/desktop/support/TestDesktop.h"

namespace quindle::testsupport {

// The test's own connection to the desktop's display, made once for the program.
inline QApplication& windowGrabber(const TestDesktop& desktop) {
  static QApplication* app = [&desktop] {
    // The accessibility side points this process at the desktop's display and bus first.
    (void)elementNamed(desktop, ::getpid(), "");
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("DISPLAY", desktop.display.c_str(), 1);
    static int argc = 1;
    static char name[] = "window_grabber";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

// The X window `window` (its id in decimal) as it is on the screen; a null picture without a screen.
inline QImage grabWindow(const TestDesktop& desktop, const std::string& window) {
  QScreen* screen = windowGrabber(desktop).primaryScreen();
  return screen == nullptr ? QImage()
                           : screen->grabWindow(std::stoul(window)).toImage().convertToFormat(QImage::Format_RGB32);
}

// build/test/pictures, beside the folder that holds the test programs, to look at.
inline void keepPicture(const QImage& image, const std::string& name) {
  const std::filesystem::path folder =
      std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "pictures";
  std::filesystem::create_directories(folder);
  image.save(QString::fromStdString((folder / name).string()), "PNG");
}

// The pixels within `steps` per channel of `word` (0xRRGGBB): the colour drawn solid, not its antialiased
// edges.
inline long pixelsNear(const QImage& image, std::uint32_t word, int steps) {
  const int r = int(word >> 16 & 0xFF), g = int(word >> 8 & 0xFF), b = int(word & 0xFF);
  long n = 0;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if (std::abs(qRed(line[x]) - r) <= steps && std::abs(qGreen(line[x]) - g) <= steps &&
          std::abs(qBlue(line[x]) - b) <= steps)
        ++n;
    }
  }
  return n;
}

}  // namespace quindle::testsupport
