// Window properties read many at a time: every request goes out before the first reply is awaited, so
// that reading the properties of thirty windows costs one round trip to the server instead of thirty or
// more. Xlib's own property read waits for each answer; the batch sends its requests through the XCB
// connection beneath the same Xlib display, so it shares that connection and its order of requests.
//
// A window that is gone, a missing property and a lost connection all give an empty reply; replies not
// taken are discarded when the batch ends. The replies of a batch may all be held in memory at once. Thread rules:
// those of the connection.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/desktop/x11/Ewmh.h"
#include "platform/desktop/x11/X11Connection.h"

namespace quindle::platform::desktop::x11 {

// One property as the server sent it; empty (type 0) when there was none to read.
class PropertyReply {
 public:
  PropertyReply() = default;
  [[nodiscard]] bool empty() const { return reply_ == nullptr; }
  // The server refused the read: the window is gone (or the connection lost). An empty reply that did not
  // fail is a window without the property.
  [[nodiscard]] bool failed() const { return failed_; }
  [[nodiscard]] unsigned long type() const;
  [[nodiscard]] int format() const;
  // The value's items of format 8 and 32; empty for a reply of another format.
  [[nodiscard]] std::span<const std::uint8_t> bytes() const;
  [[nodiscard]] std::span<const std::uint32_t> items() const;
  // The bytes of the value left unread after the items asked for.
  [[nodiscard]] std::size_t bytesAfter() const;

  // A reply from the bytes the connection delivers: the 32-byte reply head, then as many 4-byte units as
  // the head gives. Empty when the bytes hold no whole reply, when it has no type, or when its type is
  // not `wantedType` (unless 0, any type). What the batch does with the server's answers, for tests.
  [[nodiscard]] static PropertyReply fromWire(std::span<const std::uint8_t> wire, unsigned long wantedType = 0);

 private:
  friend class PropertyBatch;
  struct Free {
    void operator()(void* reply) const;
  };
  std::unique_ptr<void, Free> reply_;
  bool failed_ = false;
};

class PropertyBatch {
 public:
  using Ticket = std::size_t;
  static constexpr unsigned long kAnyType = 0;

  explicit PropertyBatch(const X11Connection& connection);
  ~PropertyBatch();
  PropertyBatch(const PropertyBatch&) = delete;
  PropertyBatch& operator=(const PropertyBatch&) = delete;

  // Sends the read of at most `maxItems` 32-bit units of `window`'s property `property`. A reply of
  // another type than `type` (unless kAnyType) comes back empty.
  Ticket request(WindowId window, unsigned long property, unsigned long type, std::uint32_t maxItems);
  // The reply to a request, waiting for it. Each ticket is taken once; a second take is empty.
  [[nodiscard]] PropertyReply take(Ticket ticket);

 private:
  struct Pending {
    bool sent = false;  // nothing is sent for a lost connection or window 0, nor awaited after its take
    unsigned int sequence = 0;
    unsigned long type = kAnyType;
  };
  const X11Connection& connection_;
  std::vector<Pending> pending_;
};

}  // namespace quindle::platform::desktop::x11
