// The settings' about tab: the application's icon, name and version, three statements on privacy and
// on-device processing, the credit its speaker-separation models' licence asks for, and a closing line.
// No actions. Main thread only.
#pragma once

#include <QWidget>

#include <optional>
#include <string>

class QLabel;

namespace quindle::app {

class AboutTab final : public QWidget {
 public:
  explicit AboutTab(const std::optional<std::string>& version, QWidget* parent = nullptr);
  [[nodiscard]] QLabel* versionLine() const { return version_; }

  // The version shown: the given one, "?" when it is absent or empty.
  [[nodiscard]] static std::string shownVersion(const std::optional<std::string>& version);

 private:
  QLabel* version_;
};

}  // namespace quindle::app
