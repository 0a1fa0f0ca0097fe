/*
 * Lays out the about page as one column: icon, name and version, the statements with their
 * symbols, and a closing text. Everything is created once in the constructor, and the texts are
 * looked up there, so they stay in the language that was current then. The icon and the symbols
 * resolve the accent colour each time they are painted, while the muted labels take theirs from
 * the widget palette.
 */
#include "app/windows/settings/AboutTab.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <string_view>
#include <utility>

#include "app/theme/AccessibleParts.h"
#include "app/theme/DesktopFonts.h"
#include "app/theme/SharedControls.h"
#include "app/theme/Symbols.h"
#include "app/theme/Theme.h"
#include "app/windows/common/AppIcon.h"
#include "core/L10n.h"

namespace quindle::app {
namespace {

QString aboutText(const core::LS& text) { return QString::fromStdString(core::T(text)); }

// The palette colour's alpha is left out, so the result is opaque.
QColor aboutTabColor(const DynamicColor& c, const QWidget* widget) {
  const Rgba r = c.resolve(controlAppearance(widget));
  return QColor::fromRgbF(float(r.red), float(r.green), float(r.blue));
}

QFont aboutFont(int pixels, bool bold = false) { return desktopFont(pixels, bold ? QFont::DemiBold : QFont::Normal); }

// The application's icon, 84 × 84, in the accent colour as the main window's header shows it.
class AboutIconView final : public QWidget {
 public:
  AboutIconView() {
    markDecoration(this);
    setObjectName(QStringLiteral("appIcon"));
    setFixedSize(84, 84);
  }

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintAppIcon(p, QRectF(rect()), aboutTabColor(Theme::dorv(), this));
  }
};

// A statement: its symbol before its text.
class Statement final : public QWidget {
 public:
  Statement(std::string symbol, QString text) : symbol_(std::move(symbol)), label_(new QLabel(std::move(text), this)) {
    label_->setWordWrap(true);
    label_->setFont(aboutFont(13));
    auto* box = new QHBoxLayout(this);
    // The left margin keeps the text clear of the symbol, which is painted from 2 to 18; 8 remain
    // between them.
    box->setContentsMargins(26, 0, 0, 0);
    box->addWidget(label_);
  }

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Centred against the whole height, so beside a wrapped text the symbol stands at its middle:
    // a height of 40 puts it at 12. Dividing by 2.0 keeps the half for odd heights, 33 giving 8.5.
    drawSymbol(p, symbol_, QRectF(2, (height() - 16) / 2.0, 16, 16), aboutTabColor(Theme::dorv(), this),
               PaintedFontWeight::semibold);
  }

 private:
  std::string symbol_;
  QLabel* label_;
};

}  // namespace

// A missing version and an empty one are treated alike; the optional is only read once it is known
// to hold a value.
std::string AboutTab::shownVersion(const std::optional<std::string>& version) {
  return version && !version->empty() ? *version : "?";
}

AboutTab::AboutTab(const std::optional<std::string>& version, QWidget* parent) : QWidget(parent) {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(24, 24, 24, 24);
  box->setSpacing(14);
  // Together with the equal stretch at the end, this centres the content vertically when the tab
  // is higher than it needs.
  box->addStretch(1);
  box->addWidget(new AboutIconView, 0, Qt::AlignHCenter);

  auto* name = new QLabel(aboutText("Quindle"));
  name->setFont(aboutFont(22, true));
  name->setAlignment(Qt::AlignHCenter);
  // The version is passed as an argument, so a single key serves whatever version is shown;
  // without one the placeholder is filled with "?".
  version_ = new QLabel(aboutText(core::LS("Version %1", shownVersion(version))));
  version_->setFont(aboutFont(11));
  version_->setAlignment(Qt::AlignHCenter);
  // Muted: the window's palette holds that colour as its placeholder text.
  version_->setForegroundRole(QPalette::PlaceholderText);
  // This layout belongs to no widget yet, so the two labels still have no parent when they are
  // added. Adding it to the tab's box below makes the tab their parent, which shows and deletes
  // them with itself.
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  titles->addWidget(name);
  titles->addWidget(version_);
  box->addLayout(titles);

  auto* list = new QVBoxLayout;
  list->setSpacing(8);
  list->setContentsMargins(8, 0, 8, 0);
  // Symbol name and German key of each statement; their order here is the order on the page.
  const std::pair<const char*, const char*> statements[] = {
      {"changes-prevent", "100 % lokal: Deine Stimme und deine Texte verlassen diesen Computer nie."},
      {"network-offline", "Keine Cloud, kein Konto, keine Werbung, keine Datensammlung."},
      {"cpu", "Spracherkennung: OpenAI Whisper, komplett auf deinem Gerät."},
      // The speaker-separation models' licence asks that they and their makers be named.
      {"system-users",
       "Sprechertrennung: pyannote speaker-diarization-community-1 von pyannote.audio, auf Modellen von WeSpeaker "
       "und VBx, unter der Lizenz CC-BY-4.0, komplett auf deinem Gerät."},
  };
  for (const auto& [symbol, text] : statements) list->addWidget(new Statement(symbol, aboutText(text)));
  box->addLayout(list);

  auto* closing =
      new QLabel(aboutText("Datenschutz ist hier keine Einstellung, sondern das Fundament. Was du sagst, gehört dir."));
  closing->setFont(aboutFont(11));
  closing->setWordWrap(true);
  closing->setAlignment(Qt::AlignHCenter);
  closing->setForegroundRole(QPalette::PlaceholderText);
  closing->setContentsMargins(0, 2, 0, 0);
  box->addWidget(closing);
  box->addStretch(1);
}

}  // namespace quindle::app
