// Feeds arbitrary bytes, as the Claude desktop app's accessible elements may answer them, to the walk that
// decides which session the app shows in front: the known session titles, then the window's element tree
// (each element readable or not, with or without a title, value, description, selection, position and
// aria-current, and its children), on a clock of its own. Nothing may crash or hang, however deep, wide
// or unreadable the tree; a title decided on is one of the known titles.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/targets/claude/ClaudeWindowWalk.h"
#include "platform/desktop/atspi/AccessibleTree.h"

namespace {

namespace atspi = quindle::platform::desktop::atspi;
namespace Walk = quindle::app::ClaudeWindowWalk;
using namespace std::chrono_literals;

struct Bytes {
  const std::uint8_t* at;
  const std::uint8_t* end;
  std::uint8_t next() { return at < end ? *at++ : 0; }
  std::string text() {
    std::string out;
    for (std::size_t n = next() % 64; n > 0 && at < end; --n) out += static_cast<char>(*at++);
    return out;
  }
  [[nodiscard]] bool done() const { return at >= end; }
};

struct Node {
  std::optional<atspi::ElementAttributes> attributes;
  std::vector<std::shared_ptr<Node>> children;
};
using NodePtr = std::shared_ptr<Node>;

struct Clock {
  Walk::Clock::time_point now{};
};

class Element : public atspi::Element {
 public:
  Element(NodePtr node, Clock& clock) : node_(std::move(node)), clock_(clock) {}
  std::optional<atspi::ElementAttributes> read(std::chrono::milliseconds) override {
    clock_.now += 1ms;
    return node_->attributes;
  }
  std::vector<std::unique_ptr<atspi::Element>> children(std::chrono::milliseconds) override {
    std::vector<std::unique_ptr<atspi::Element>> out;
    for (const auto& child : node_->children) out.push_back(std::make_unique<Element>(child, clock_));
    return out;
  }

 private:
  NodePtr node_;
  Clock& clock_;
};

class App : public atspi::Application {
 public:
  App(NodePtr window, std::uint8_t answers, Clock& clock)
      : window_(std::move(window)), answers_(answers), clock_(clock) {}
  atspi::WindowOrError focusedWindow() override {
    // Bit n of the answers: the n-th ask for the focused window fails.
    if (asks_ < 8 && (answers_ >> asks_++ & 1) != 0) return 3;
    return std::make_unique<Element>(window_, clock_);
  }
  atspi::WindowOrError mainWindow() override { return 3; }
  std::vector<std::unique_ptr<atspi::Element>> windows() override {
    std::vector<std::unique_ptr<atspi::Element>> out;
    out.push_back(std::make_unique<Element>(window_, clock_));
    return out;
  }

 private:
  NodePtr window_;
  std::uint8_t answers_;
  int asks_ = 0;
  Clock& clock_;
};

NodePtr node(Bytes& in) {
  auto n = std::make_shared<Node>();
  const std::uint8_t flags = in.next();
  if ((flags & 1) == 0) return n;  // unreadable
  atspi::ElementAttributes a;
  a.role = (flags & 2) != 0 ? "AXStaticText" : "AXGroup";
  if ((flags & 4) != 0) a.title = in.text();
  if ((flags & 8) != 0) a.value = in.text();
  if ((flags & 16) != 0) a.description = in.text();
  if ((flags & 32) != 0) a.selected = (in.next() & 1) != 0;
  if ((flags & 64) != 0)
    a.position = atspi::Point{static_cast<double>(static_cast<std::int8_t>(in.next())) * 8,
                              static_cast<double>(static_cast<std::int8_t>(in.next())) * 4};
  if ((flags & 128) != 0) a.ariaCurrent = in.text();
  n->attributes = std::move(a);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in{data, data + size};
  std::set<std::string, std::less<>> known;
  for (std::size_t n = in.next() % 8; n > 0; --n) known.insert(in.text());
  const std::uint8_t answers = in.next();

  // The tree: elements in order, each followed by how many children it has (up to 7, or a chain of one).
  NodePtr window = node(in);
  std::vector<std::pair<NodePtr, std::size_t>> open{{window, in.next() % 8}};
  std::size_t count = 1;
  while (!open.empty() && !in.done() && count < 8000) {
    auto& [parent, left] = open.back();
    if (left == 0) {
      open.pop_back();
      continue;
    }
    --left;
    NodePtr child = node(in);
    parent->children.push_back(child);
    ++count;
    open.emplace_back(child, in.next() % 8);
  }
  // Elements without bytes left are copies of one another: a wide tree from a short input.
  if (!window->children.empty() && (answers & 0x80) != 0) {
    for (int i = 0; i < 2000; ++i) window->children.push_back(window->children.front());
  }

  Clock clock;
  App app(window, answers & 0x7F, clock);
  const Walk::Timing timing{[&clock] { return clock.now; }, [&clock](Walk::Clock::duration d) { clock.now += d; }};
  const Walk::Result result = Walk::titleInFront(app, known, timing);
  if (result.title && !known.contains(*result.title)) std::abort();
  return 0;
}
