// The field laid out in the desktop's font, for three families a Linux desktop ships (DejaVu Sans, GNOME's
// Cantarell, Noto Sans): in every shape, state and band of the sample table, while the keys are live
// and not, the texts the field never shortens are whole ("Einfügen", "Enter", "Abbrechen", the countdown's
// number and "Sek."; the title that says the user is away and a queued dictation's target may shrink but
// are not cut) and the countdown stands clear of the boxes below it.
#include <gtest/gtest.h>
#include <QApplication>
#include <QFont>

#include <string>
#include <vector>

#include "app/field/FieldSnapshot.h"
#include "app/field/data/FieldDescription.h"
#include "app/field/data/FieldTexts.h"
#include "app/field/qt/QtPaintedFont.h"
#include "app/theme/DesktopFonts.h"
#include "tests/app/field/GermanInterface.h"
#include "tests/app/field/QtFieldEvents.h"

namespace quindle::app {
namespace {

bool overlap(const Rect& a, const Rect& b) {
  return a.origin.x < b.origin.x + b.size.width && b.origin.x < a.origin.x + a.size.width &&
         a.origin.y < b.origin.y + b.size.height && b.origin.y < a.origin.y + a.size.height;
}

class FieldFonts : public ::testing::TestWithParam<const char*> {
 protected:
  FieldFonts() {
    testing_field::qtApp();
    was_ = QApplication::font();
    QFont font{QString::fromLatin1(GetParam())};
    font.setPointSizeF(10);
    QApplication::setFont(font);
  }
  ~FieldFonts() override { QApplication::setFont(was_); }

  QFont was_;
};

TEST_P(FieldFonts, TextsNeverShortenedAreWholeInEveryShapeAndState) {
  ASSERT_EQ(desktopFamily(FontFamily::sans), QString::fromLatin1(GetParam())) << "the family is not installed";
  const QtTextMeasurer measurer;
  const FieldMode modes[] = {FieldMode::wide, FieldMode::square, FieldMode::tall, FieldMode::pill};
  const char* modeNames[] = {"wide", "square", "tall", "pill"};
  const FieldSampleBand bands[] = {FieldSampleBand::none, FieldSampleBand::demo, FieldSampleBand::target,
                                   FieldSampleBand::away, FieldSampleBand::queue};
  const char* whole[] = {"band.paste.text", "band.enter.text", "band.cancel.text", "countdown.number",
                         "countdown.unit"};
  const char* below[] = {"away.background", "target.background"};
  std::size_t checked = 0;
  for (const FieldSample& sample : fieldSampleTable()) {
    for (int m = 0; m < 4; ++m) {
      for (const FieldSampleBand band : bands) {
        // The counting states in minutes and in seconds ("Sek."); the keys live (the hold key's cap in the
        // band) or not.
        for (const int seconds : {74, 42}) {
          for (const bool keys : {false, true}) {
            const std::optional<double> countdown =
                sample.icon == "hourglass" ? std::optional<double>(seconds + 0.5) : std::nullopt;
            FieldContent v = sampleFieldContent(sample, modes[m], band, countdown);
            if (v.band) v.band->keysActive = [keys] { return keys; };
            const auto field = describeField(v, {[] { return true; }, [] { return false; }},
                                             countdown ? std::optional<int>(seconds) : std::nullopt, measurer);
            SCOPED_TRACE(std::string(modeNames[m]) + ", " + sample.title + ", band " +
                         std::to_string(static_cast<int>(band)) + (keys ? ", keys live" : "") + ", " +
                         std::to_string(seconds) + " s");
            for (const char* id : whole) {
              if (const FieldElement* e = field.find(id)) {
                ++checked;
                EXPECT_FALSE(e->truncated) << id << " reads \"" << e->text() << "\"";
                EXPECT_EQ(e->scale, 1) << id << " shrunk";
              }
            }
            // Away, the title tells the user so, and a queued dictation names where it goes (a session's
            // name of 16 letters): they may shrink, never be cut.
            const char* named = band == FieldSampleBand::away    ? "shortTitle"
                                : band == FieldSampleBand::queue ? "queue.1.label"
                                                                 : nullptr;
            if (const FieldElement* e = named != nullptr ? field.find(named) : nullptr) {
              EXPECT_FALSE(e->truncated) << named << " reads \"" << e->text() << "\"";
            }
            for (const char* count : {"countdown.number", "countdown.unit"}) {
              const FieldElement* e = field.find(count);
              if (e == nullptr) continue;
              for (const char* box : below) {
                if (const FieldElement* under = field.find(box)) {
                  EXPECT_FALSE(overlap(e->frame, under->frame)) << count << " lies under " << box;
                }
              }
            }
          }
        }
      }
    }
  }
  EXPECT_GT(checked, 100u);
}

INSTANTIATE_TEST_SUITE_P(DesktopFamilies, FieldFonts, ::testing::Values("DejaVu Sans", "Cantarell", "Noto Sans"),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::erase(name, ' ');
                           return name;
                         });

}  // namespace
}  // namespace quindle::app
