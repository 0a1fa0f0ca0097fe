#include "platform/desktop/x11/PropertyBatch.h"

#include <X11/Xlib-xcb.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace quindle::platform::desktop::x11 {
namespace {

const xcb_get_property_reply_t* asReply(const void* reply) {
  return static_cast<const xcb_get_property_reply_t*>(reply);
}

// The value's bytes as the head gives them, within the bytes the reply holds: a head whose value length
// says more than its reply length brought must not send a read past the reply.
std::size_t valueBytes(const xcb_get_property_reply_t* r) {
  const std::uint64_t said = std::uint64_t{r->value_len} * (r->format / 8U);
  return static_cast<std::size_t>(std::min<std::uint64_t>(said, std::uint64_t{r->length} * 4));
}

}  // namespace

void PropertyReply::Free::operator()(void* reply) const { std::free(reply); }

unsigned long PropertyReply::type() const { return reply_ ? asReply(reply_.get())->type : 0; }

int PropertyReply::format() const { return reply_ ? asReply(reply_.get())->format : 0; }

std::span<const std::uint8_t> PropertyReply::bytes() const {
  if (format() != 8) return {};
  auto* r = const_cast<xcb_get_property_reply_t*>(asReply(reply_.get()));
  const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(r));
  return {data, valueBytes(r)};
}

std::span<const std::uint32_t> PropertyReply::items() const {
  if (format() != 32) return {};
  auto* r = const_cast<xcb_get_property_reply_t*>(asReply(reply_.get()));
  const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
  return {data, valueBytes(r) / 4};
}

std::size_t PropertyReply::bytesAfter() const { return reply_ ? asReply(reply_.get())->bytes_after : 0; }

PropertyReply PropertyReply::fromWire(std::span<const std::uint8_t> wire, unsigned long wantedType) {
  PropertyReply out;
  xcb_get_property_reply_t head{};
  if (wire.size() < sizeof head) return out;
  std::memcpy(&head, wire.data(), sizeof head);
  // The connection reads as many units as the head's length gives, and hands over nothing until it has.
  const std::size_t total = sizeof head + std::size_t{head.length} * 4;
  if (wire.size() < total || head.type == XCB_ATOM_NONE || (wantedType != 0 && head.type != wantedType)) return out;
  void* copy = std::malloc(total);
  if (copy == nullptr) return out;
  std::memcpy(copy, wire.data(), total);
  out.reply_.reset(copy);
  return out;
}

PropertyBatch::PropertyBatch(const X11Connection& connection) : connection_(connection) {}

PropertyBatch::~PropertyBatch() {
  if (!connection_.alive()) return;
  xcb_connection_t* xcb = XGetXCBConnection(connection_.display());
  for (const Pending& p : pending_) {
    if (p.sent) xcb_discard_reply(xcb, p.sequence);
  }
}

PropertyBatch::Ticket PropertyBatch::request(WindowId window, unsigned long property, unsigned long type,
                                             std::uint32_t maxItems) {
  Pending p;
  p.type = type;
  if (connection_.alive() && window != 0) {
    xcb_connection_t* xcb = XGetXCBConnection(connection_.display());
    p.sent = true;
    p.sequence = xcb_get_property(xcb, 0, static_cast<xcb_window_t>(window), static_cast<xcb_atom_t>(property),
                                  static_cast<xcb_atom_t>(type), 0, maxItems)
                     .sequence;
  }
  pending_.push_back(p);
  return pending_.size() - 1;
}

PropertyReply PropertyBatch::take(Ticket ticket) {
  PropertyReply out;
  out.failed_ = true;
  if (ticket >= pending_.size() || !pending_[ticket].sent) return out;
  const Pending p = pending_[ticket];
  pending_[ticket].sent = false;
  if (!connection_.alive()) return out;
  xcb_generic_error_t* error = nullptr;
  xcb_get_property_reply_t* reply =
      xcb_get_property_reply(XGetXCBConnection(connection_.display()), xcb_get_property_cookie_t{p.sequence}, &error);
  // A gone window answers with an error, which is this request's alone: Xlib's handler never sees it.
  out.failed_ = reply == nullptr || error != nullptr;
  std::free(error);
  out.reply_.reset(reply);
  if (reply == nullptr || reply->type == XCB_ATOM_NONE || (p.type != kAnyType && reply->type != p.type)) {
    out.reply_.reset();
  }
  return out;
}

}  // namespace quindle::platform::desktop::x11
