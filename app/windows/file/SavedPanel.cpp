/*
 * Builds the result view of a job in two parts that behave differently. The headline, title, file
 * name and warning are read from the job once, in the constructor, and don't follow later changes.
 * The path line and the two buttons that act on the page stay live: both saved paths are observed,
 * and showPage() asks savedPage() afresh which of them counts. A click asks again and passes the
 * path to the callback it was given, so the panel itself opens nothing.
 */
#include "app/windows/file/SavedPanel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/theme/SharedControls.h"
#include "app/theme/Theme.h"
#include "app/windows/file/FileAreaState.h"
#include "app/windows/file/NoteBox.h"
#include "app/windows/file/WindowText.h"
#include "core/L10n.h"

namespace quindle::app {
namespace {

// The German text is itself the key that is looked up, so editing a literal below also changes
// which translation it finds.
QString savedText(const char* key) { return QString::fromStdString(core::T(core::LS(key))); }

}  // namespace

SavedPanel::SavedPanel(FileJobModel& job, PageAction open, PageAction reveal, QWidget* parent)
    : QWidget(parent), job_(job) {
  auto* column = new QVBoxLayout(this);
  column->setSpacing(12);
  column->setContentsMargins(0, 0, 0, 0);
  // Neither a job that recognised nothing nor one whose voices were not told apart may look like one that
  // went well: each says so where "Fertig" would stand.
  const auto& transcript = job_.transcript.get();
  const bool nothing = transcript && transcript->lines.empty();
  // An empty transcript takes precedence over its note. With no lines and a note set, nothing is
  // true and this is false, so the headline is "Nichts erkannt" and the warning about missing
  // speakers stays hidden.
  const bool unseparated = transcript && !nothing && transcript->note;
  column->addWidget(new Kicker(savedText(nothing       ? "Nichts erkannt"
                                         : unseparated ? "Gespeichert, ohne Sprecher"
                                                       : "Fertig"),
                               nothing || unseparated ? Theme::warnText() : Theme::ok(), this),
                    0, Qt::AlignLeft);
  title_ = new WindowText(savedText(nothing ? "In der Aufnahme wurde keine Sprache erkannt."
                                            : "Das Transkript ist gespeichert und bereit zum Lesen."),
                          {19, PaintedFontWeight::semibold, PaintedFontDesign::serif}, Theme::ink(), this);
  column->addWidget(title_);
  column->addWidget(new WindowText(QString::fromStdString(job_.fileName.get()), {12}, Theme::muted(), this));
  if (nothing) {
    column->addWidget(new WindowText(savedText("Es wurde keine Seite gespeichert. Die Aufnahme ist vielleicht still, "
                                               "sehr leise oder in einer Sprache, die das Modell nicht kennt."),
                                     {12}, Theme::ink(), this));
  }
  warning_ = new NoteBox(this);
  warning_->setText(
      savedText("Die Stimmen wurden nicht auseinandergehalten: Die Seite enthält den ganzen Text, aber "
                "ohne Sprecher. Warum, steht oben auf der Seite."));
  warning_->setVisible(unseparated);
  column->addWidget(warning_);
  where_ = new WindowText(QString(), {12}, Theme::muted(), this);
  column->addWidget(where_);

  auto* row = new QHBoxLayout();
  row->setSpacing(10);
  open_ = new DorvButton(savedText("Seite öffnen"), Theme::dorv(), this);
  open_->setSymbol("x-office-document");
  open_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  reveal_ = new PaperButton(savedText("Im Dateimanager zeigen"), this);
  reveal_->setSymbol("folder");
  next_ = new PaperButton(savedText("Nächste Datei"), this);
  next_->setSymbol("plus");
  row->addWidget(open_);
  row->addWidget(reveal_);
  row->addWidget(next_);
  row->addStretch(1);
  column->addLayout(row);
  column->addStretch(1);

  // Reads the job at the moment of the click, so a button acts on the page known then and not on
  // the one known when the panel was built.
  const auto page = [this] { return savedPage(job_.savedWithNames.get(), job_.savedWithoutNames.get()); };
  connect(open_, &QAbstractButton::clicked, this, [page, open = std::move(open)] {
    if (const auto p = page()) open(*p);
  });
  connect(reveal_, &QAbstractButton::clicked, this, [page, reveal = std::move(reveal)] {
    if (const auto p = page()) reveal(*p);
  });
  connect(next_, &QAbstractButton::clicked, this, [this] {
    job_.stage.set(FileJobModel::Stage::idle());
    job_.transcript.set(std::nullopt);
  });
  // The callbacks capture this, so the subscriptions are kept as a member beside the widgets they
  // update.
  watched_.push_back(job_.savedWithNames.observe([this](const auto&) { showPage(); }));
  watched_.push_back(job_.savedWithoutNames.observe([this](const auto&) { showPage(); }));
  // Sets the first state from the paths the job already holds; the widgets above were created
  // without it.
  showPage();
}

void SavedPanel::showPage() {
  const auto page = savedPage(job_.savedWithNames.get(), job_.savedWithoutNames.get());
  const bool known = page.has_value();
  open_->setVisible(known);
  reveal_->setVisible(known);
  where_->setVisible(known);
  // Without a page the old text stays in the label, which is harmless because the label was hidden
  // just above.
  if (page) where_->setText(QString::fromStdString(core::T(core::LS("Gespeichert unter %1", page->string()))));
}

}  // namespace quindle::app
