// A text painted in a palette colour that is resolved when it is drawn, for the window's own appearance:
// one line, or wrapped over as many lines as it needs (never truncated; its height follows its width).
// And the interface texts: German keys looked up in the interface language.
// Main thread only.
#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

#include <string>
#include <string_view>
#include <vector>

#include "app/theme/Color.h"

namespace quindle::app {

// T() of the German key as a QString; values fill its placeholders.
[[nodiscard]] QString uiText(std::string_view german, const std::vector<std::string>& values = {});

enum class FontDesign { system, serif, monospaced };

// The windows' font at a size in points (drawn as pixels at 1:1).
[[nodiscard]] QFont windowFont(double size, int weight = QFont::Normal, FontDesign design = FontDesign::system);

class ThemedLabel final : public QWidget {
 public:
  struct Style {
    double size = 13;
    int weight = QFont::Normal;
    FontDesign design = FontDesign::system;
    DynamicColor color;
    bool centred = false;
    bool wrap = false;
  };

  explicit ThemedLabel(Style style, QWidget* parent = nullptr);
  void setText(const QString& text);
  [[nodiscard]] const QString& text() const { return text_; }
  [[nodiscard]] const QFont& textFont() const { return font_; }

  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override;
  [[nodiscard]] bool hasHeightForWidth() const override { return style_.wrap; }
  [[nodiscard]] int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  [[nodiscard]] int flags() const;

  Style style_;
  QFont font_;
  QString text_;
};

}  // namespace quindle::app
