// How the file area's painted parts are heard: its texts as labels, each step of a running job as a list
// item named by the step, checked once it is done and busy while it runs; its symbols say nothing the texts
// beside them do not and are not heard.
#include "app/theme/AccessibleParts.h"
#include "app/windows/common/WindowsAccessibility.h"
#include "app/windows/file/StepRow.h"
#include "app/windows/file/SymbolMark.h"
#include "app/windows/file/WindowText.h"
#include "app/windows/main/ThemedLabel.h"
#include "core/L10n.h"

namespace quindle::app {

QAccessibleInterface* fileAccessible(QObject* object) {
  if (auto* text = dynamic_cast<WindowText*>(object)) {
    AccessibleLook look;
    look.role = QAccessible::StaticText;
    look.name = [text] { return text->text(); };
    // A text with nothing to say yet (the time left before it is known) keeps its place on the screen but
    // is not heard as an empty line.
    look.state = [text](QAccessible::State& s) { s.invisible = s.invisible || text->text().isEmpty(); };
    return paintedAccessible(text, std::move(look));
  }
  if (auto* step = dynamic_cast<StepRow*>(object)) {
    AccessibleLook look;
    look.role = QAccessible::ListItem;
    look.name = [step] { return QString::fromStdString(core::T(core::LS(step->state().text))); };
    const auto said = [step] {
      const StepRowState& s = step->state();
      return s.done ? uiText("erledigt") : s.active ? uiText("läuft") : uiText("ausstehend");
    };
    look.value = said;
    // The bus carries no text value for an element without numbers: its state is heard after its name.
    look.description = said;
    look.state = [step](QAccessible::State& s) {
      s.checkable = true;
      s.checked = step->state().done;
      s.busy = step->state().active;
    };
    return paintedAccessible(step, std::move(look));
  }
  if (auto* mark = dynamic_cast<SymbolMark*>(object)) {
    markDecoration(mark);
    return paintedAccessible(mark, {.role = QAccessible::Graphic});
  }
  return nullptr;
}

}  // namespace quindle::app
