// The clipboard and the primary selection of a Wayland seat, set and read without the keyboard focus
// through the compositor's data-control protocol: the staging form where offered, else wlroots' (which
// sway, Hyprland and KWin offer). The two differ only in their names, so the class speaks through a table
// of the few calls it makes, filled from one protocol or the other.
//
// What we put on a selection is served from this object: a client that pastes asks the compositor, which
// asks us through the connection. So the owner dispatches the connection's events (its event loop
// watches WaylandConnection::fd()) for as long as the text should stay pasteable.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/wayland/DataControlChoice.h"
#include "platform/desktop/wayland/WaylandConnection.h"

struct wl_proxy;

namespace quindle::platform::desktop::wayland {

enum class Selection { clipboard, primary };

class DataControlClipboard {
 public:
  // The clipboard of `connection`'s first seat, which must outlive it; nullptr with `why` filled when the
  // compositor offers no data control or no seat.
  [[nodiscard]] static std::unique_ptr<DataControlClipboard> create(WaylandConnection& connection, std::string& why);
  ~DataControlClipboard();
  DataControlClipboard(const DataControlClipboard&) = delete;
  DataControlClipboard& operator=(const DataControlClipboard&) = delete;

  // The manager interface spoken, as the compositor names it.
  [[nodiscard]] const char* interfaceName() const { return dataControlInterface(choice_.protocol); }
  // Puts `text` on the clipboard and, where the compositor has one (not wlroots' version 1), the primary
  // selection; false when the connection is broken.
  bool setText(const std::string& text);
  // The text on `selection` in its best text type, waiting at most `timeout` for its owner to send it;
  // nullopt when the selection is empty, holds no text, or its owner does not answer in time.
  [[nodiscard]] std::optional<std::string> text(Selection selection, std::chrono::milliseconds timeout);
  // Whether the primary selection can be set and read.
  [[nodiscard]] bool hasPrimary() const { return choice_.primary; }
  // How many times a window has read what setText put on a selection (our own read-backs included).
  [[nodiscard]] std::uint64_t readsServed() const { return readsServed_; }
  // Serves the windows' reads until one more than `served` has been served, or `limit` passes; false on a
  // timeout or a broken connection (what we set stays served by the owner's event loop after).
  bool serveUntilRead(std::uint64_t served, std::chrono::milliseconds limit);
  // True while `selection` is still what setText put there.
  [[nodiscard]] bool owns(Selection selection) const;
  // True while the clipboard is still what setText put there, and that was `text`.
  [[nodiscard]] bool offers(const std::string& text) const;

 private:
  // The protocol's requests, and the listeners that route its events here, all over untyped proxies.
  struct Protocol;
  struct Source {
    wl_proxy* proxy = nullptr;
    std::string text;
  };
  struct Offer {
    std::vector<std::string> types;
  };

  explicit DataControlClipboard(WaylandConnection& connection) : connection_(connection) {}
  wl_proxy* makeSource(const std::string& text);
  void dropSource(wl_proxy* source);
  void dropOffer(wl_proxy* offer);
  void setCurrent(wl_proxy*& slot, wl_proxy* offer);
  static void writeAll(int fd, const std::string& text);

  // What the compositor tells us.
  void onDataOffer(wl_proxy* offer);
  void onSelection(wl_proxy* offer);
  void onPrimarySelection(wl_proxy* offer);
  void onFinished();
  void onOfferType(wl_proxy* offer, const char* type);
  void onSend(wl_proxy* source, int fd);
  void onCancelled(wl_proxy* source);

  WaylandConnection& connection_;
  DataControlChoice choice_;
  const Protocol* protocol_ = nullptr;
  wl_proxy* manager_ = nullptr;
  wl_proxy* device_ = nullptr;
  std::map<wl_proxy*, Source> sources_;
  std::map<wl_proxy*, Offer> offers_;
  wl_proxy* clipboard_ = nullptr;
  wl_proxy* primary_ = nullptr;
  wl_proxy* ownClipboard_ = nullptr;
  wl_proxy* ownPrimary_ = nullptr;
  std::uint64_t readsServed_ = 0;
};

}  // namespace quindle::platform::desktop::wayland
