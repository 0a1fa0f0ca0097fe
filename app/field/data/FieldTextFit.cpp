#include "app/field/data/FieldTextFit.h"

#include <algorithm>
#include <cstddef>

namespace quindle::app {
namespace {

constexpr std::string_view kEllipsis = "…";
// Widths are sums of many small advances: a text measured at exactly its room must not be cut for a rounding
// error in the last digit.
constexpr double kSlack = 1e-6;

// Byte offsets where the UTF-8 characters of the text begin, and the text's size at the end.
std::vector<std::size_t> charStarts(std::string_view text) {
  std::vector<std::size_t> starts;
  starts.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  starts.push_back(text.size());
  return starts;
}

PaintedFont scaled(const PaintedFont& font, double scale) {
  PaintedFont f = font;
  f.size = font.size * scale;
  return f;
}

// Splits at spaces into lines no wider than maxWidth; a word wider than a line is broken between characters.
std::vector<std::string> wrap(std::string_view text, const PaintedFont& font, double maxWidth,
                              const FieldTextMeasurer& measurer) {
  std::vector<std::string> lines;
  std::string line;
  auto fits = [&](std::string_view s) { return measurer.width(s, font) <= maxWidth + kSlack; };
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(at, end - at);
    std::string candidate = line.empty() ? std::string(word) : line + " " + std::string(word);
    if (fits(candidate) || (line.empty() && word.empty())) {
      line = std::move(candidate);
    } else {
      if (!line.empty()) lines.push_back(std::move(line));
      line.clear();
      // Break an over-long word between characters.
      std::string_view rest = word;
      while (!rest.empty() && !fits(rest)) {
        const auto starts = charStarts(rest);
        std::size_t keep = 1;
        while (keep + 1 < starts.size() && fits(rest.substr(0, starts[keep + 1]))) ++keep;
        lines.emplace_back(rest.substr(0, starts[keep]));
        rest.remove_prefix(starts[keep]);
      }
      line = std::string(rest);
    }
    at = end + 1;
  }
  lines.push_back(std::move(line));
  return lines;
}

bool fitsAt(std::string_view text, const PaintedFont& font, const FieldTextFit& fit, const FieldTextMeasurer& measurer,
            std::vector<std::string>& lines) {
  if (fit.maxLines <= 1) {
    lines = {std::string(text)};
    return measurer.width(text, font) <= fit.maxWidth + kSlack;
  }
  lines = wrap(text, font, fit.maxWidth, measurer);
  return static_cast<int>(lines.size()) <= fit.maxLines;
}

}  // namespace

std::string truncateText(std::string_view text, const PaintedFont& font, double maxWidth, FieldTruncation truncation,
                         const FieldTextMeasurer& measurer) {
  if (measurer.width(text, font) <= maxWidth + kSlack) return std::string(text);
  const auto starts = charStarts(text);
  const std::size_t count = starts.size() - 1;
  auto build = [&](std::size_t keep) {
    std::string out;
    if (truncation == FieldTruncation::tail) {
      out.append(text.substr(0, starts[keep]));
      out.append(kEllipsis);
    } else {
      const std::size_t head = (keep + 1) / 2;
      const std::size_t tail = keep - head;
      out.append(text.substr(0, starts[head]));
      out.append(kEllipsis);
      out.append(text.substr(starts[count - tail]));
    }
    return out;
  };
  // The most characters that still fit with the ellipsis; widths grow with the count kept.
  std::size_t low = 0;
  std::size_t high = count;
  while (low < high) {
    const std::size_t mid = (low + high + 1) / 2;
    if (measurer.width(build(mid), font) <= maxWidth + kSlack) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return build(low);
}

FieldFittedText fitText(std::string_view text, const PaintedFont& font, const FieldTextFit& fit,
                        const FieldTextMeasurer& measurer) {
  FieldFittedText out;
  std::vector<std::string> lines;
  double scale = 1;
  bool fits = fitsAt(text, font, fit, measurer, lines);
  if (!fits && fit.minScale < 1) {
    // The largest scale that fits, to a hundredth.
    if (fitsAt(text, scaled(font, fit.minScale), fit, measurer, lines)) {
      double low = fit.minScale;
      double high = 1;
      while (high - low > 0.005) {
        const double mid = (low + high) / 2;
        if (fitsAt(text, scaled(font, mid), fit, measurer, lines)) {
          low = mid;
        } else {
          high = mid;
        }
      }
      scale = low;
      fits = fitsAt(text, scaled(font, scale), fit, measurer, lines);
    } else {
      scale = fit.minScale;
    }
  }
  const PaintedFont used = scaled(font, scale);
  if (!fits) {
    out.truncated = true;
    if (fit.maxLines <= 1) {
      lines = {truncateText(text, used, fit.maxWidth, fit.truncation, measurer)};
    } else {
      lines = wrap(text, used, fit.maxWidth, measurer);
      // The last line that is shown takes the rest of the text, shortened.
      std::string rest;
      for (std::size_t i = static_cast<std::size_t>(fit.maxLines) - 1; i < lines.size(); ++i) {
        if (!rest.empty()) rest += ' ';
        rest += lines[i];
      }
      lines.resize(static_cast<std::size_t>(fit.maxLines));
      lines.back() = truncateText(rest, used, fit.maxWidth, FieldTruncation::tail, measurer);
    }
  }
  out.lines = std::move(lines);
  out.font = used;
  out.scale = scale;
  for (const auto& l : out.lines) out.width = std::max(out.width, measurer.width(l, used));
  out.height = measurer.lineHeight(used) * static_cast<double>(out.lines.size());
  return out;
}

}  // namespace quindle::app
