// app/picker/: the target picker — its columns and rows, its painter and its never-focused panel. Uses base/,
// theme/, model/, field/ (the panel and fonts), targets/, delivery/ and keys/.
//
// The target picker: columns read from left to right like a file browser. The first column lists the
// running applications and the cursor; a branch row opens a further column whose rows arrive from its
// loader, at once or later. Choosing a leaf hands its DictationTarget to the caller, the cursor row hands
// none (paste where the cursor is), esc and a click outside cancel.
//
// This is the plain model: it decides what the columns hold, which keys it takes, how large the panel is
// and where it stands. The panel that draws it, the pointer, the screens and the watch for clicks outside
// come through Desktop, so the model is tested without a display. Sizes and places are points with the
// origin at the bottom left, y up (FieldGeometry.h).
//
// Thread rules: the main thread. Loaders call their completion there, exactly once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/field/data/FieldGeometry.h"
#include "app/field/data/FieldPlacement.h"
#include "app/targets/DictationTarget.h"
#include "app/targets/common/TargetIcon.h"

namespace quindle::app {

class TargetList;

// The window that shows a picker. It draws the model itself; the model only tells it where to stand and
// when to draw again.
class TargetPickerPanel {
 public:
  virtual ~TargetPickerPanel() = default;
  [[nodiscard]] virtual bool isVisible() const = 0;
  [[nodiscard]] virtual Rect frame() const = 0;
  // Moves and sizes the panel and draws it afresh.
  virtual void setFrame(const Rect& frame) = 0;
  // The model changed: draw again.
  virtual void redisplay() = 0;
  // Shows the panel above every window without taking the focus from the application in front.
  virtual void raise() = 0;
  virtual void hide() = 0;
};

// Stops watching when destroyed.
class PickerClickWatch {
 public:
  virtual ~PickerClickWatch() = default;
};

class TargetList {
 public:
  // Names a row or column for as long as the object lives; fresh for every one built.
  using ItemId = std::uint64_t;

  struct Row;
  using Rows = std::vector<Row>;
  using Completion = std::function<void(Rows)>;
  // Receives a completion and calls it exactly once on the main thread with the child rows.
  using Loader = std::function<void(Completion)>;

  struct Branch {
    Loader loader;
  };
  struct Leaf {
    DictationTarget target;
  };
  struct Cursor {};
  using Kind = std::variant<Branch, Leaf, Cursor>;

  struct Row {
    ItemId id = nextId();
    std::string title;
    std::optional<TargetIcon> icon;
    std::optional<std::string> symbol;
    std::optional<int> number;
    bool current = false;
    Kind kind = Cursor{};

    [[nodiscard]] bool isBranch() const { return std::holds_alternative<Branch>(kind); }
  };

  struct Column {
    ItemId id = nextId();
    std::string title;
    Rows rows;
    bool loading = false;
    std::optional<ItemId> openRow;
  };

  using Pick = std::function<void(std::optional<DictationTarget>)>;
  using Cancel = std::function<void()>;

  // What the picker needs of the desktop. Every member may be empty (tests, the pictures): then there is
  // no panel, the pointer stands at (0, 0), there are no screens, nothing is logged and no click is watched.
  struct Desktop {
    std::function<std::unique_ptr<TargetPickerPanel>(TargetList&)> makePanel;
    std::function<Point()> pointer;
    std::function<std::vector<FieldScreen>()> screens;  // the main screen first
    // Calls the handler with the place of every left or right button press anywhere on the screen.
    std::function<std::unique_ptr<PickerClickWatch>(std::function<void(Point)>)> watchClicks;
    std::function<void(std::string_view)> log;
    // Called after the panel was shown or hidden: the keys the picker takes (keyCodes()) are to be grabbed
    // while it is visible and let go the moment it closes.
    std::function<void()> keysChanged;
  };

  // Digit keys by key code: the number row and the keypad (keys by their place, NumLock on or off).
  static constexpr int kDelete = 51;
  static constexpr int kLeftArrow = 123;
  static constexpr int kEscape = 53;

  // Size rules, in points.
  static constexpr double kColumnWidth = 270;
  static constexpr double kColumnGap = 8;
  static constexpr double kWidthExtra = 24;
  static constexpr double kRowHeight = 28;
  static constexpr double kHeightExtra = 58 + 26;
  static constexpr int kMaxCountedRows = 12;
  static constexpr double kMinHeight = 168;

  // The rows of the first column: the running applications, then the cursor row.
  using AppRows = std::function<Rows(const std::optional<DictationTarget>& current)>;

  explicit TargetList(Desktop desktop = {}, AppRows appRows = {});
  ~TargetList();
  TargetList(const TargetList&) = delete;
  TargetList& operator=(const TargetList&) = delete;

  // Builds the first column and shows the panel. The callbacks of a picker still open are dropped
  // without being called.
  void open(std::string header, std::optional<Rect> near, std::optional<DictationTarget> current, Pick pick,
            Cancel cancel = {});
  // Opens a branch or picks. A column index beyond the columns does nothing.
  void activate(std::size_t column, const Row& row);
  // Picks the target (none: the cursor): closes without a cancel and then reports the pick.
  void choose(std::optional<DictationTarget> target);
  // Hides the panel, drops pending loads and reports a cancel when one is wanted.
  void close();
  // Handles a key while the panel is visible: true when taken (the key is then swallowed).
  bool key(int keyCode);
  // Puts the panel where it belongs, at its size, and draws it.
  void layout();
  // Width and height of the panel for the current columns, at least as wide as the header needs.
  [[nodiscard]] Size size() const;
  // The least width at which the panel's header shows the question `header` whole, measured by the view
  // that draws the panel (none: the columns alone decide the width).
  using HeaderWidth = std::function<double(std::string_view header)>;
  void setHeaderWidth(HeaderWidth measure) { headerWidth_ = std::move(measure); }

  // The first nine rows get 1 to 9, later rows none; a zero row gets 0 and goes last.
  [[nodiscard]] static Rows numbered(Rows rows, std::optional<Row> zero = std::nullopt);
  // The digit of a number-row or keypad key code.
  [[nodiscard]] static std::optional<int> digit(int keyCode);
  // Every key code the picker takes while it is visible.
  [[nodiscard]] static std::span<const int> keyCodes();
  // The key codes to grab now: keyCodes() while the panel is visible, none otherwise.
  [[nodiscard]] std::vector<int> wantedKeys() const;
  // The cursor row: paste where the cursor blinks.
  [[nodiscard]] static Row cursorRow(bool current);

  // Where the panel stands: at `testOrigin` when set; otherwise below the field `anchor` (above it when
  // there is no room below), or below the pointer without one, and 8 pt inside the visible frame of the
  // screen under the pointer (the main screen, or a 1440 × 900 rectangle without screens).
  [[nodiscard]] static Rect placement(Size size, const std::optional<Rect>& anchor, Point pointer,
                                      std::span<const FieldScreen> screens);
  // When set, the panel's lower left corner goes exactly here (the self-test puts it off every screen).
  static std::optional<Point> testOrigin;

  [[nodiscard]] const std::vector<Column>& columns() const { return columns_; }
  [[nodiscard]] std::size_t active() const { return active_; }
  [[nodiscard]] const std::string& header() const { return header_; }
  [[nodiscard]] const std::optional<DictationTarget>& current() const { return current_; }
  [[nodiscard]] const std::optional<Rect>& anchor() const { return anchor_; }
  [[nodiscard]] std::uint64_t loadToken() const { return loadToken_; }
  [[nodiscard]] TargetPickerPanel* panel() const { return panel_.get(); }
  [[nodiscard]] bool isOpen() const { return panel_ != nullptr && panel_->isVisible(); }
  [[nodiscard]] bool watchingClicks() const { return mouseMonitor_ != nullptr; }

  // For the pictures: columns and the active one set directly, without opening.
  void setContent(std::string header, std::vector<Column> columns, std::size_t active);

 private:
  static ItemId nextId();
  void show();
  void back();
  void changed();
  void log(std::string_view line) const;

  Desktop desktop_;
  AppRows appRows_;
  std::vector<Column> columns_;
  std::size_t active_ = 0;
  std::string header_;
  // Before the panel: the view inside the panel lets go of it when the panel goes.
  HeaderWidth headerWidth_;
  std::unique_ptr<TargetPickerPanel> panel_;
  Pick onPick_;
  Cancel onCancel_;
  std::unique_ptr<PickerClickWatch> mouseMonitor_;
  std::optional<Rect> anchor_;
  std::optional<DictationTarget> current_;
  std::uint64_t loadToken_ = 0;
  // Completions hold this weakly: a load that ends after the picker is gone finds it expired.
  std::shared_ptr<TargetList*> self_;
};

}  // namespace quindle::app
