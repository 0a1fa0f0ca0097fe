/*
 * Gives a painted widget one live accessible interface and its painted elements further interfaces
 * below it. When Qt asks for an object's interface, the factory asks the families in order and
 * takes the first one made. Questions from assistive technology are then answered by calling the
 * look's functions afresh. Paint events drive the other direction: a snapshot of the look is
 * compared with the previous one and the differences go out as accessibility events. Element
 * interfaces are made on demand, are identified by their path of keys, and find their data through
 * the widget's interface, which must outlive them.
 */
#include "app/theme/AccessibleParts.h"

#include "app/theme/AccessibleAnnouncement.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QEvent>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <utility>

namespace quindle::app {
namespace {

constexpr char kDecorationProperty[] = "quindleDecoration";
constexpr char kPaintedTextProperty[] = "quindlePaintedText";
constexpr char kGroupRoleProperty[] = "quindleGroupRole";

using Path = std::vector<std::string>;

// A function-local static is built on first use, so the list is ready even for a family added
// during static initialisation.
std::vector<AccessibleFamily>& families() {
  static std::vector<AccessibleFamily> list;
  return list;
}

// Families get the object alone, so the class name plays no part in the choice. Returning nullptr
// lets Qt go on to its own interfaces.
QAccessibleInterface* askFamilies(const QString& /*className*/, QObject* object) {
  for (AccessibleFamily family : families()) {
    if (QAccessibleInterface* made = family(object)) return made;
  }
  return nullptr;
}

// Descends one key per level: {"bar", "save"} finds "bar" among the top nodes, then "save" among
// its children. An empty path finds nothing. The result points into `nodes`, so it is good only as
// long as that list lives.
const AccessibleNode* findIn(const std::vector<AccessibleNode>& nodes, const Path& path, std::size_t depth = 0) {
  if (depth >= path.size()) return nullptr;
  for (const AccessibleNode& node : nodes) {
    if (node.key != path[depth]) continue;
    return depth + 1 == path.size() ? &node : findIn(node.children, path, depth + 1);
  }
  return nullptr;
}

// Every node with its path, parents before children.
void flatten(const std::vector<AccessibleNode>& nodes, Path& at, std::map<Path, const AccessibleNode*>& out) {
  for (const AccessibleNode& node : nodes) {
    at.push_back(node.key);
    // The map holds pointers into `nodes`, which must outlive it. Where siblings repeat a key,
    // emplace keeps the first.
    out.emplace(at, &node);
    flatten(node.children, at, out);
    at.pop_back();
  }
}

// The states whose change a screen reader tells.
QAccessible::State changedStates(const QAccessible::State& was, const QAccessible::State& now) {
  // A set bit means "this differs", not "this is now on"; the state event expects that, and the
  // new value is read from the interface.
  QAccessible::State changed;
  changed.checked = was.checked != now.checked;
  changed.checkStateMixed = was.checkStateMixed != now.checkStateMixed;
  changed.selected = was.selected != now.selected;
  changed.disabled = was.disabled != now.disabled;
  changed.pressed = was.pressed != now.pressed;
  changed.expanded = was.expanded != now.expanded;
  changed.busy = was.busy != now.busy;
  changed.focused = was.focused != now.focused;
  return changed;
}

// Must test the same bits that changedStates fills: a bit missing here would go untold when it
// changes alone.
bool anyChanged(const QAccessible::State& changed) {
  return changed.checked || changed.checkStateMixed || changed.selected || changed.disabled || changed.pressed ||
         changed.expanded || changed.busy || changed.focused;
}

// Declared ahead because the two classes refer to each other; element methods that call the owner
// are defined after it.
class PaintedAccessible;

// A painted element: its data is read afresh from its widget's look at every question.
class NodeAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  NodeAccessible(PaintedAccessible* owner, Path path) : owner_(owner), path_(std::move(path)) {}

  [[nodiscard]] const Path& path() const { return path_; }
  [[nodiscard]] const PaintedAccessible* owner() const { return owner_; }

  bool isValid() const override;
  // No QObject stands behind an element, so events about it are built from its interface.
  QObject* object() const override { return nullptr; }
  QWindow* window() const override;
  QAccessibleInterface* childAt(int x, int y) const override;
  QAccessibleInterface* parent() const override;
  QAccessibleInterface* child(int index) const override;
  int childCount() const override;
  int indexOfChild(const QAccessibleInterface* child) const override;
  QString text(QAccessible::Text t) const override;
  void setText(QAccessible::Text /*t*/, const QString& /*text*/) override {}
  QRect rect() const override;
  QAccessible::Role role() const override;
  QAccessible::State state() const override;
  void* interface_cast(QAccessible::InterfaceType type) override {
    // With two base classes the action part has its own address, so the cast to it must come
    // before the conversion to void*.
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
  }

  QStringList actionNames() const override;
  void doAction(const QString& name) override;
  QStringList keyBindingsForAction(const QString& /*name*/) const override { return {}; }

 private:
  [[nodiscard]] std::optional<AccessibleNode> data() const;

  // Not owned; the owner deletes its elements' interfaces in its destructor.
  PaintedAccessible* owner_;
  // The element's identity. Being keys and not positions, it still names the same element after
  // its siblings are reordered.
  Path path_;
};

// Tells the owner each time its widget paints, and when it hides.
class PaintWatch final : public QObject {
 public:
  PaintWatch(QWidget* widget, std::function<void()> painted, std::function<void()> hidden)
      : painted_(std::move(painted)), hidden_(std::move(hidden)) {
    widget->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    // A filter sees the event before the widget does, so the comparison runs ahead of the drawing.
    if (event->type() == QEvent::Paint) painted_();
    if (event->type() == QEvent::Hide) hidden_();
    // False passes the event on; true would keep the widget from painting.
    return false;
  }

 private:
  std::function<void()> painted_;
  std::function<void()> hidden_;
};

class PaintedAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  // The base is initialised before look_, so look.role is read before the look is moved away.
  PaintedAccessible(QWidget* widget, AccessibleLook look)
      : QAccessibleWidget(widget, look.role), look_(std::move(look)) {
    if (!look_.press) {
      // A button whose look names no action of its own is pressed through click(), which emits the
      // signals a user's click would.
      if (auto* button = qobject_cast<QAbstractButton*>(widget)) look_.press = [button] { button->click(); };
    }
    // Nothing is read yet: the widget may still be in its constructor, and its look would read its parts.
    watch_ = std::make_unique<PaintWatch>(
        widget, [this] { tell(); }, [this] { announced_.reset(); });
  }
  ~PaintedAccessible() override {
    // Qt's cache owns the registered interfaces, so they are deleted by id. Left there, they would
    // hold a pointer to a destroyed owner.
    for (const auto& [path, id] : ids_) QAccessible::deleteAccessibleInterface(id);
  }

  // The look's elements as they are now.
  [[nodiscard]] std::vector<AccessibleNode> nodes() const {
    // Once the widget is gone the look's function is not called, and the list is empty.
    return look_.nodes && widget() != nullptr ? look_.nodes() : std::vector<AccessibleNode>{};
  }
  [[nodiscard]] QWidget* shownWidget() const { return widget(); }

  // The interface of the element at `path`, made on first asking.
  QAccessibleInterface* nodeInterface(const Path& path) const {
    // One path keeps one interface and one id while the element lasts, so events and answers speak
    // of the same object. The path is not checked against the look: an interface made for an
    // absent element reports itself invalid. Registering hands ownership to Qt's cache.
    const auto known = ids_.find(path);
    if (known != ids_.end()) return QAccessible::accessibleInterface(known->second);
    auto* made = new NodeAccessible(const_cast<PaintedAccessible*>(this), path);
    ids_.emplace(path, QAccessible::registerAccessibleInterface(made));
    return made;
  }
  [[nodiscard]] bool hasInterface(const Path& path) const { return ids_.contains(path); }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name && look_.name) return look_.name();
    if (t == QAccessible::Description && look_.description) return look_.description();
    if (t == QAccessible::Value && look_.value) return look_.value();
    // A look's own value text wins over the fraction. A fraction of 0.256 reads "26 %"; one that
    // is absent for now gives an empty text.
    if (t == QAccessible::Value && look_.fraction) {
      const auto f = look_.fraction();
      return f ? QString::number(static_cast<int>(std::lround(*f * 100))) + QStringLiteral(" %") : QString();
    }
    return QAccessibleWidget::text(t);
  }
  QAccessible::Role role() const override { return look_.role; }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    if (widget()->property(kDecorationProperty).toBool()) s.invisible = true;
    // Runs last, so the look can also override what Qt and the decoration mark have set.
    if (look_.state) look_.state(s);
    return s;
  }

  int childCount() const override { return QAccessibleWidget::childCount() + static_cast<int>(nodes().size()); }
  // Child widgets take the first indexes and painted elements follow: with two child widgets,
  // index 3 is the second element. childCount and indexOfChild must keep the same order.
  QAccessibleInterface* child(int index) const override {
    const int widgets = QAccessibleWidget::childCount();
    if (index < widgets) return QAccessibleWidget::child(index);
    const auto list = nodes();
    const auto at = static_cast<std::size_t>(index - widgets);
    return at < list.size() ? nodeInterface({list[at].key}) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (const auto* node = dynamic_cast<const NodeAccessible*>(child)) {
      // Deeper elements are children of another element, so a path longer than one key is no
      // direct child here.
      if (node->owner() != this || node->path().size() != 1) return -1;
      const auto list = nodes();
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].key == node->path().front()) return QAccessibleWidget::childCount() + static_cast<int>(i);
      }
      return -1;
    }
    return QAccessibleWidget::indexOfChild(child);
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    // Runs from the last child back, so painted elements are tried before child widgets, and a
    // later one wins where rectangles overlap.
    for (int i = childCount() - 1; i >= 0; --i) {
      QAccessibleInterface* c = child(i);
      if (c != nullptr && c->rect().contains(x, y)) return c;
    }
    return nullptr;
  }
  QAccessibleInterface* focusChild() const override {
    // An element's focus mark counts only while the widget itself holds the keyboard focus.
    // Elements at any depth are looked at, in path order, so a marked parent comes before its
    // marked child.
    if (widget()->hasFocus()) {
      std::map<Path, const AccessibleNode*> all;
      const auto list = nodes();
      Path at;
      flatten(list, at, all);
      for (const auto& [path, node] : all) {
        if (node->state.focused) return nodeInterface(path);
      }
    }
    return QAccessibleWidget::focusChild();
  }

  void* interface_cast(QAccessible::InterfaceType type) override {
    // The value interface is offered only with a fraction, so other widgets are not taken for
    // progress bars.
    if (type == QAccessible::ValueInterface && look_.fraction) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QStringList actionNames() const override {
    QStringList names;
    // The name follows the full state, including what the look adds, so a look that sets checkable
    // turns "press" into "toggle".
    if (look_.press && widget()->isEnabled()) names << (state().checkable ? toggleAction() : pressAction());
    return names + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& name) override {
    // Either name runs the look's press, whichever was listed. On a disabled widget the request
    // ends here and is not passed to Qt.
    if ((name == pressAction() || name == toggleAction()) && look_.press) {
      if (widget()->isEnabled()) look_.press();
      return;
    }
    QAccessibleWidget::doAction(name);
  }

  QVariant currentValue() const override {
    const auto f = look_.fraction ? look_.fraction() : std::nullopt;
    // Scaled to match the limits below: 0.5 gives 50, and 1.2 is held at 100. Without a fraction
    // the result is an invalid QVariant.
    return f ? QVariant(std::clamp(*f, 0.0, 1.0) * 100) : QVariant();
  }
  void setCurrentValue(const QVariant& /*value*/) override {}
  QVariant maximumValue() const override { return 100.0; }
  QVariant minimumValue() const override { return 0.0; }
  QVariant minimumStepSize() const override { return 0.0; }

 private:
  // A full copy of what was last told, held by value so that a later look can be compared with it.
  struct Said {
    QString name;
    QString value;
    QAccessible::State state;
    std::optional<double> fraction;
    std::vector<AccessibleNode> nodes;
  };

  [[nodiscard]] Said saying() const {
    // Goes through text() and state(), so the comparison sees what assistive technology would
    // read, Qt's fallbacks included.
    return {text(QAccessible::Name), text(QAccessible::Value), state(),
            look_.fraction ? look_.fraction() : std::nullopt, nodes()};
  }

  // Tells the bus what changed since it was last told.
  void tell() {
    // With no assistive technology active, a paint costs no call into the look, and the snapshot
    // stays as it was.
    if (!QAccessible::isActive()) return;
    // Comes before the first-paint return because announcements keep their own memory in
    // announced_.
    announce();
    Said now = saying();
    // The first snapshot is only recorded, as there is nothing yet to compare it with.
    if (!told_) {
      told_ = true;
      said_ = std::move(now);
      return;
    }
    QObject* object = widget();
    if (now.name != said_.name) {
      QAccessibleEvent event(object, QAccessible::NameChanged);
      QAccessible::updateAccessibility(&event);
    }
    if (const QAccessible::State changed = changedStates(said_.state, now.state); anyChanged(changed)) {
      QAccessibleStateChangeEvent event(object, changed);
      QAccessible::updateAccessibility(&event);
    }
    // A changed fraction usually changes the value text too, so the else keeps one step from being
    // told twice. From 0.25 to 0.5 one value event with 50 goes out. A fraction that vanishes
    // falls through to the text comparison.
    if (now.fraction != said_.fraction && now.fraction) {
      QAccessibleValueChangeEvent event(object, *now.fraction * 100);
      QAccessible::updateAccessibility(&event);
    } else if (now.value != said_.value) {
      QAccessibleEvent event(object, QAccessible::DescriptionChanged);
      QAccessible::updateAccessibility(&event);
    }
    // Must run before said_ is replaced, since it compares against said_.nodes.
    tellNodes(now.nodes);
    said_ = std::move(now);
  }

  // A widget that appears is heard with what it shows (the bus tells its showing); only a change while it
  // stays shown is said.
  void announce() {
    if (!look_.announcement) return;
    QString now = look_.announcement();
    // After a hide announced_ is empty, so the first text painted is recorded silently. An empty
    // text is not sent but is remembered: "Ready", then nothing, then "Ready" says the word again.
    if (announced_ && *announced_ != now) announceAccessibly(this, now);
    announced_ = std::move(now);
  }

  // Matches old and new elements by path in two passes, first those that went, then those that
  // came or changed. An element moved under another parent has a new path, so it counts as gone
  // and come.
  void tellNodes(const std::vector<AccessibleNode>& nodes) {
    std::map<Path, const AccessibleNode*> was;
    std::map<Path, const AccessibleNode*> is;
    Path at;
    flatten(said_.nodes, at, was);
    flatten(nodes, at, is);
    for (const auto& [path, node] : was) {
      if (is.contains(path)) continue;
      const auto known = ids_.find(path);
      // Without an interface, no one was ever given this element, so its going needs no event.
      if (known == ids_.end()) continue;
      // Gone: the bus hears it while the interface still answers, and forgets it after.
      QAccessibleEvent event(QAccessible::accessibleInterface(known->second), QAccessible::ObjectDestroyed);
      QAccessible::updateAccessibility(&event);
      QAccessible::deleteAccessibleInterface(known->second);
      // Forgetting the id lets an element that returns under this path get a fresh interface.
      ids_.erase(known);
    }
    for (const auto& [path, node] : is) {
      const auto before = was.find(path);
      if (before == was.end()) {
        // A new element is told only if its parent is known; a top one's parent is the widget.
        // Paths sort parents first, so a new "menu" gets its interface here before its child
        // "open" is reached, and both are told.
        if (path.size() == 1 || hasInterface({path.begin(), path.end() - 1})) {
          QAccessibleEvent event(nodeInterface(path), QAccessible::ObjectCreated);
          QAccessible::updateAccessibility(&event);
        }
        continue;
      }
      // Changes are told only for elements that already have an interface. For these a new name or
      // state sends an event, while a new value or description is simply read at the next
      // question.
      if (!hasInterface(path)) continue;
      QAccessibleInterface* iface = nodeInterface(path);
      if (before->second->name != node->name) {
        QAccessibleEvent event(iface, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
      }
      if (const QAccessible::State changed = changedStates(before->second->state, node->state); anyChanged(changed)) {
        QAccessibleStateChangeEvent event(iface, changed);
        QAccessible::updateAccessibility(&event);
        // When focus moves from one element to another, both send a state change, but only the one
        // gaining it sends the focus event.
        if (changed.focused && node->state.focused && widget()->hasFocus()) {
          QAccessibleEvent focus(iface, QAccessible::Focus);
          QAccessible::updateAccessibility(&focus);
        }
      }
    }
  }

  AccessibleLook look_;
  Said said_;
  bool told_ = false;                 // said_ holds what was said at the first paint
  std::optional<QString> announced_;  // none: not yet painted since it showed
  // Elements that were asked for or told as new. Mutable because Qt's const questions add to it.
  mutable std::map<Path, QAccessible::Id> ids_;
  // Declared last so that it is destroyed first, and its callbacks cannot reach fields already
  // gone.
  std::unique_ptr<PaintWatch> watch_;
};

// ---- NodeAccessible ----

std::optional<AccessibleNode> NodeAccessible::data() const {
  // Rebuilds the whole list for each question and returns a copy, since the pointer found leads
  // into this local list.
  const auto list = owner_->nodes();
  const AccessibleNode* node = findIn(list, path_);
  if (node == nullptr) return std::nullopt;
  return *node;
}

// Turns false when the widget goes or when the look no longer lists the path.
bool NodeAccessible::isValid() const { return owner_->isValid() && data().has_value(); }

QWindow* NodeAccessible::window() const { return owner_->window(); }

QAccessibleInterface* NodeAccessible::parent() const {
  // The path must hold at least one key: {"bar", "save"} has {"bar"} as its parent, and {"bar"}
  // has the widget.
  if (path_.size() == 1) return owner_;
  return owner_->nodeInterface({path_.begin(), path_.end() - 1});
}

int NodeAccessible::childCount() const {
  const auto node = data();
  return node ? static_cast<int>(node->children.size()) : 0;
}

QAccessibleInterface* NodeAccessible::child(int index) const {
  const auto node = data();
  if (!node || index < 0 || static_cast<std::size_t>(index) >= node->children.size()) return nullptr;
  Path path = path_;
  path.push_back(node->children[static_cast<std::size_t>(index)].key);
  return owner_->nodeInterface(path);
}

int NodeAccessible::indexOfChild(const QAccessibleInterface* child) const {
  const auto* other = dynamic_cast<const NodeAccessible*>(child);
  const auto node = data();
  // A child has the same owner, a path one key longer and this path as its beginning. The length
  // is checked before std::equal, which reads that many keys from the other path.
  if (other == nullptr || !node || other->owner_ != owner_ || other->path_.size() != path_.size() + 1 ||
      !std::equal(path_.begin(), path_.end(), other->path_.begin())) {
    return -1;
  }
  for (std::size_t i = 0; i < node->children.size(); ++i) {
    if (node->children[i].key == other->path_.back()) return static_cast<int>(i);
  }
  return -1;
}

QAccessibleInterface* NodeAccessible::childAt(int x, int y) const {
  for (int i = childCount() - 1; i >= 0; --i) {
    QAccessibleInterface* c = child(i);
    if (c != nullptr && c->rect().contains(x, y)) return c;
  }
  return nullptr;
}

QString NodeAccessible::text(QAccessible::Text t) const {
  const auto node = data();
  if (!node) return {};
  switch (t) {
    case QAccessible::Name:
      return node->name;
    case QAccessible::Description:
      return node->description;
    case QAccessible::Value:
      return node->value;
    default:
      return {};
  }
}

QRect NodeAccessible::rect() const {
  const auto node = data();
  QWidget* widget = owner_->shownWidget();
  if (!node || widget == nullptr) return {};
  // Only the corner is moved to screen coordinates: an element at (10, 5) in a widget at (100,
  // 200) is reported at (110, 205), its size unchanged.
  return QRect(widget->mapToGlobal(node->rect.topLeft()), node->rect.size());
}

QAccessible::Role NodeAccessible::role() const {
  const auto node = data();
  return node ? node->role : QAccessible::NoRole;
}

QAccessible::State NodeAccessible::state() const {
  const auto node = data();
  QAccessible::State s = node ? node->state : QAccessible::State();
  // The widget's hidden or disabled state passes down to its elements, while focus is dropped
  // unless the widget holds it.
  const QAccessible::State whole = owner_->state();
  if (whole.invisible) s.invisible = true;
  if (whole.disabled) s.disabled = true;
  if (!node) s.invalid = true;
  if (!(owner_->shownWidget() != nullptr && owner_->shownWidget()->hasFocus())) s.focused = false;
  return s;
}

QStringList NodeAccessible::actionNames() const {
  const auto node = data();
  if (!node || !node->press || node->state.disabled || owner_->state().disabled) return {};
  return {node->state.checkable ? toggleAction() : pressAction()};
}

void NodeAccessible::doAction(const QString& name) {
  // The element is looked up again because it may have changed since its actions were listed. As
  // the copy holds the function, press stays alive even if running it removes the element.
  const auto node = data();
  if (!node || !node->press || (name != pressAction() && name != toggleAction())) return;
  if (node->state.disabled || owner_->state().disabled) return;
  node->press();
}

// The marks of widgets in anonymous corners of the windows.
QAccessibleInterface* markedWidgets(QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget == nullptr) return nullptr;
  if (widget->property(kDecorationProperty).toBool()) {
    AccessibleLook look;
    look.role = QAccessible::Graphic;
    return paintedAccessible(widget, std::move(look));
  }
  if (widget->property(kPaintedTextProperty).toBool()) {
    AccessibleLook look;
    look.role = QAccessible::StaticText;
    return paintedAccessible(widget, std::move(look));
  }
  // Validity tells whether the property was set at all, so a role whose number is zero still
  // counts as a mark.
  if (const QVariant role = widget->property(kGroupRoleProperty); role.isValid()) {
    AccessibleLook look;
    look.role = static_cast<QAccessible::Role>(role.toInt());
    return paintedAccessible(widget, std::move(look));
  }
  return nullptr;
}

}  // namespace

QAccessibleInterface* paintedAccessible(QWidget* widget, AccessibleLook look) {
  // Ownership passes to the caller; as the factory's result it goes to Qt's cache.
  return new PaintedAccessible(widget, std::move(look));
}

void addAccessibleFamily(AccessibleFamily family) {
  // Runs once, at the first call. The marks enter the list first, so a marked widget is answered
  // by its mark even if a later family knows it too.
  static const bool installed = [] {
    families().push_back(markedWidgets);
    QAccessible::installFactory(askFamilies);
    return true;
  }();
  (void)installed;
  if (std::find(families().begin(), families().end(), family) == families().end()) families().push_back(family);
}

// Besides choosing the interface, this property is read at every state question, so it also hides
// a painted widget marked later.
void markDecoration(QWidget* widget) { widget->setProperty(kDecorationProperty, true); }

void markPaintedText(QWidget* widget, const QString& text) {
  widget->setProperty(kPaintedTextProperty, true);
  // The look made for this mark has no name function, so Qt's own text lookup supplies this name.
  widget->setAccessibleName(text);
}

void markGroup(QWidget* widget, QAccessible::Role role, const QString& name) {
  widget->setProperty(kGroupRoleProperty, static_cast<int>(role));
  widget->setAccessibleName(name);
}

}  // namespace quindle::app
