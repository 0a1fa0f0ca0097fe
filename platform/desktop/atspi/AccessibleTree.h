// An application's accessible elements as a walk over its window reads them: the application's windows,
// and for each element the few attributes read in one request and its children. The accessibility bus
// implements it (AtspiTree.h); tests build trees of their own.
//
// Thread rules: an application object and its elements belong to the thread that made them; none of
// them is the main thread's, since every read may block for the element's time limit.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quindle::platform::desktop::atspi {

struct Point {
  double x = 0;
  double y = 0;
};

// What one request reads of an element; an attribute the element lacks is absent.
struct ElementAttributes {
  std::string role;
  std::optional<std::string> title;
  std::optional<std::string> value;
  std::optional<std::string> description;
  std::optional<bool> selected;
  std::optional<Point> position;  // top-left corner in screen coordinates
  std::optional<std::string> ariaCurrent;
};

class Element {
 public:
  virtual ~Element() = default;
  // All attributes in one request, or nothing when the request fails (time limit, element gone).
  [[nodiscard]] virtual std::optional<ElementAttributes> read(std::chrono::milliseconds limit) = 0;
  [[nodiscard]] virtual std::vector<std::unique_ptr<Element>> children(std::chrono::milliseconds limit) = 0;
};

// An error number saying why a window could not be had, for the log line.
using WindowOrError = std::variant<std::unique_ptr<Element>, int>;

class Application {
 public:
  virtual ~Application() = default;
  [[nodiscard]] virtual WindowOrError focusedWindow() = 0;
  [[nodiscard]] virtual WindowOrError mainWindow() = 0;
  [[nodiscard]] virtual std::vector<std::unique_ptr<Element>> windows() = 0;
};

}  // namespace quindle::platform::desktop::atspi
