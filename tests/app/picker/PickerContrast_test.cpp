// Every text of the target picker is legible in each of the fourteen palettes, light and dark: the header
// and its key hint, the columns' titles (active and not), rows plain, open, hovered and current with their
// digits, and the notes of a column being read and of an empty one, measured on the pixels the picker's
// painter gives under each text's frame (tests/app/field/PaintedContrast.h). Its glass lets the desktop show
// through, so it is measured over black and over white, and solid as without a compositor. The table of
// the worst ratio per palette and appearance is written to build/test/pictures/contrast_picker.md.
#include <gtest/gtest.h>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/base/VirtualScheduler.h"
#include "app/field/qt/QtPaintedFont.h"
#include "app/picker/PickerPainter.h"
#include "app/picker/PickerView.h"
#include "app/picker/TargetList.h"
#include "app/theme/Palette.h"
#include "tests/app/field/GermanInterface.h"
#include "tests/app/field/PaintedContrast.h"
#include "tests/app/field/QtFieldEvents.h"

namespace quindle::app {
namespace {

using namespace testing_contrast;

TargetIcon squareIcon(std::uint32_t argb) {
  return {32, 32, std::make_shared<const std::vector<std::uint32_t>>(32 * 32, argb), {}};
}

TargetList::Row row(std::string title, bool branch, bool current = false) {
  TargetList::Row r;
  r.title = std::move(title);
  r.symbol = "application-window";
  r.current = current;
  if (branch) {
    r.icon = squareIcon(0xFF2060C0u);
    r.kind = TargetList::Branch{};
  } else {
    r.kind = TargetList::Cursor{};
  }
  return r;
}

// Applications (one open, one current) and windows; with `notes`, a third column being read and a fourth
// with nothing in it.
void fill(TargetList& list, std::size_t active, bool notes) {
  TargetList::Column apps;
  apps.title = "Apps";
  apps.rows = TargetList::numbered({row("Terminal", true), row("Firefox", true, true), row("Thunderbird", true)},
                                   TargetList::cursorRow(false));
  apps.openRow = apps.rows[1].id;
  TargetList::Column windows;
  windows.title = "Fenster";
  windows.rows = TargetList::numbered({row("Posteingang – Thunderbird", false), row("Entwurf", false, true)});
  std::vector<TargetList::Column> columns;
  columns.push_back(std::move(apps));
  columns.push_back(std::move(windows));
  if (notes) {
    TargetList::Column reading;
    reading.title = "Sitzungen";
    reading.loading = true;
    columns.push_back(std::move(reading));
    TargetList::Column none;
    none.title = "Tabs";
    columns.push_back(std::move(none));
  }
  list.setContent("Wohin soll Aufnahme 2?", std::move(columns), active);
}

struct Ground {
  const char* name;
  QColor colour;
  bool opaque;
};
const Ground kGrounds[] = {
    {"over black", Qt::black, false}, {"over white", Qt::white, false}, {"solid", Qt::gray, true}};

TEST(PickerContrast, EveryTextInEveryPaletteAndAppearance) {
  testing_field::qtApp();
  const QtTextMeasurer measurer;
  ContrastTable table({"Auswahl"});
  for (const Palette& palette : Palette::all()) {
    Palette::setCurrent(palette);
    for (const Appearance desktop : {Appearance::light, Appearance::dark}) {
      const Appearance look = palette.appearance(desktop);
      SCOPED_TRACE(palette.id + " " + appearanceName(look));
      struct Shown {
        std::size_t active;
        bool notes;
        std::optional<std::string> hovered;  // the id of the row under the pointer
      };
      const Shown shown[] = {
          {0, false, {}}, {1, false, {}}, {1, false, "column.1.row.1"}, {1, false, "column.0.row.2"}, {0, true, {}}};
      for (const Shown& s : shown) {
        TargetList list;
        VirtualScheduler scheduler;
        PickerView view(list, scheduler, measurer);
        fill(list, s.active, s.notes);
        std::string what = "active " + std::to_string(s.active) + (s.notes ? ", notes" : "");
        if (s.hovered) {
          const PickerDescription before = view.describe();
          const FieldElement* hit = before.field.find(*s.hovered);
          ASSERT_NE(hit, nullptr) << *s.hovered;
          const Rect r = flipRect(hit->frame, before.field.size.height);
          view.pointerMoved({r.midX(), r.midY()});
          what += ", hovering " + *s.hovered;
        }
        const PickerDescription d = view.describe();
        for (const Ground& ground : kGrounds) {
          const auto render = [&](const FieldDescription& field) {
            QImage image(static_cast<int>(std::ceil(field.size.width)), static_cast<int>(std::ceil(field.size.height)),
                         QImage::Format_ARGB32_Premultiplied);
            image.fill(ground.colour);
            QPainter p(&image);
            PickerPainter painter;
            painter.paint(p, {field, d.icons}, look, ground.opaque);
            p.end();
            return image.convertToFormat(QImage::Format_ARGB32);
          };
          for (const Measured& m : measureDescription(d.field, 1, render, what + ", " + ground.name)) {
            expectLegible(m);
            table.note(palette.id, desktop, "Auswahl", m);
          }
        }
      }
    }
  }
  EXPECT_GT(table.measured(), 1000u);
  table.write("contrast_picker.md");
  Palette::setCurrent(Palette::all().front());
}

}  // namespace
}  // namespace quindle::app
