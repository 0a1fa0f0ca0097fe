// The legibility of a rendered text, measured on its pixels: WCAG's contrast ratio between the colour
// behind the text (the most frequent one in the text's rectangle) and the pixel that stands out most from
// it, held to WCAG AA's 4.5:1, 3:1 for large text (24 px, or 18.7 px bold). The windows', the field's and
// the target list's contrast tests share it, and each writes its table of the worst ratio per palette,
// appearance and place to build/test/pictures/.
#pragma once

#include <gtest/gtest.h>
#include <QImage>
#include <QRect>
#include <QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/theme/Color.h"

namespace quindle::app::testing_contrast {

inline double channel(int c) {
  const double v = c / 255.0;
  return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

inline double luminance(QRgb c) {
  static const std::array<double, 256> linear = [] {
    std::array<double, 256> table{};
    for (int i = 0; i < 256; ++i) table[static_cast<std::size_t>(i)] = channel(i);
    return table;
  }();
  return 0.2126 * linear[static_cast<std::size_t>(qRed(c))] + 0.7152 * linear[static_cast<std::size_t>(qGreen(c))] +
         0.0722 * linear[static_cast<std::size_t>(qBlue(c))];
}

inline double ratioOfLuminances(double la, double lb) { return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05); }

inline double ratio(QRgb a, QRgb b) { return ratioOfLuminances(luminance(a), luminance(b)); }

// The contrast of the text inside `box` of `image`: the rectangle's most frequent colour against the pixel
// farthest from it. 1 (no contrast, a failure) when the rectangle holds one colour only or lies outside the
// image: a text drawn in its background's colour, transparent or elsewhere is not read.
inline double textContrast(const QImage& image, const QRect& box) {
  if (image.format() != QImage::Format_ARGB32 && image.format() != QImage::Format_RGB32) {
    return textContrast(image.convertToFormat(QImage::Format_ARGB32), box);
  }
  const QRect r = box.intersected(image.rect());
  if (r.isEmpty()) return 1;
  auto each = [&](const auto& visit) {
    for (int y = r.top(); y <= r.bottom(); ++y) {
      const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int x = r.left(); x <= r.right(); ++x) visit(line[x] | 0xFF000000u);
    }
  };
  // Behind a text lies most of its rectangle: the colour of more than half the pixels (a majority vote),
  // else the most frequent one counted out.
  QRgb behind = 0;
  std::size_t votes = 0;
  each([&](QRgb c) {
    if (votes == 0) behind = c;
    if (c == behind) {
      ++votes;
    } else {
      --votes;
    }
  });
  std::size_t pixels = 0, same = 0;
  double darkest = 2, lightest = -1;
  each([&](QRgb c) {
    ++pixels;
    same += c == behind ? 1 : 0;
    const double l = luminance(c);
    darkest = std::min(darkest, l);
    lightest = std::max(lightest, l);
  });
  if (same == pixels) return 1;
  if (2 * same <= pixels) {
    std::map<QRgb, std::size_t> counts;
    each([&](QRgb c) { ++counts[c]; });
    behind =
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
  }
  const double back = luminance(behind);
  return std::max({1.0, ratioOfLuminances(darkest, back), ratioOfLuminances(lightest, back)});
}

// WCAG's large text: 18 pt (24 px), or 14 pt (18.66 px) bold.
inline bool largeText(double pixelSize, bool bold) { return pixelSize >= 24 || (bold && pixelSize >= 18.66); }

inline double neededRatio(bool large) { return large ? 3.0 : 4.5; }

// One text measured: its ratio, whether it is large, its words and where it stood (for the failure).
struct Measured {
  double ratio = 0;
  bool large = false;
  std::string text;
  std::string where;
};

// Fails the test when the text falls short of its need.
inline void expectLegible(const Measured& m) {
  EXPECT_GE(m.ratio, neededRatio(m.large)) << "\"" << m.text << "\" " << m.where;
}

inline std::string appearanceName(Appearance a) { return a == Appearance::dark ? "dark" : "light"; }

// The worst ratio per palette, desktop appearance and place, with the text it was found on, as a
// Markdown table; rows in the order first noted.
class ContrastTable {
 public:
  explicit ContrastTable(std::vector<std::string> places) : places_(std::move(places)) {}

  void note(const std::string& palette, Appearance desktop, const std::string& place, const Measured& m) {
    ++measured_;
    const std::string row = palette + " | " + appearanceName(desktop);
    if (std::find(order_.begin(), order_.end(), row) == order_.end()) order_.push_back(row);
    Measured& worst = cells_[{row, place}];
    if (worst.text.empty() || m.ratio < worst.ratio) worst = m;
  }

  [[nodiscard]] std::size_t measured() const { return measured_; }

  [[nodiscard]] std::string markdown() const {
    std::ostringstream out;
    out << "| palette | appearance |";
    for (const auto& p : places_) out << " " << p << " |";
    out << "\n|---|---|";
    for (std::size_t i = 0; i < places_.size(); ++i) out << "---|";
    out << "\n";
    for (const auto& row : order_) {
      out << "| " << row << " |";
      for (const auto& p : places_) {
        const auto it = cells_.find({row, p});
        if (it == cells_.end()) {
          out << " – |";
          continue;
        }
        QString text = QString::fromStdString(it->second.text).left(40);
        text.replace('|', '/').replace('\n', ' ');
        out << " " << std::fixed << std::setprecision(2) << it->second.ratio << " «" << text.toStdString() << "» |";
      }
      out << "\n";
    }
    return out.str();
  }

  // Writes the table to build/test/pictures/`file` (beside the test programs' folder) and prints it.
  void write(const std::string& file) const {
    namespace fs = std::filesystem;
    const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "pictures";
    fs::create_directories(folder);
    std::ofstream(folder / file) << markdown();
    std::cout << markdown();
  }

 private:
  std::vector<std::string> places_;
  std::vector<std::string> order_;
  std::map<std::pair<std::string, std::string>, Measured> cells_;
  std::size_t measured_ = 0;
};

}  // namespace quindle::app::testing_contrast
