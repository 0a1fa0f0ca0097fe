#include "platform/desktop/wayland/HoldKeyGrab.h"

#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>

#include "input-method-unstable-v2-client-protocol.h"

namespace quindle::platform::desktop::wayland {

namespace {

void ignoreActivate(void*, zwp_input_method_v2*) {}
void ignoreDeactivate(void*, zwp_input_method_v2*) {}
void ignoreSurroundingText(void*, zwp_input_method_v2*, const char*, std::uint32_t, std::uint32_t) {}
void ignoreTextChangeCause(void*, zwp_input_method_v2*, std::uint32_t) {}
void ignoreContentType(void*, zwp_input_method_v2*, std::uint32_t, std::uint32_t) {}
void ignoreDone(void*, zwp_input_method_v2*) {}
void ignoreRepeatInfo(void*, zwp_input_method_keyboard_grab_v2*, std::int32_t, std::int32_t) {}

}  // namespace

bool GrabbedKeys::take(std::uint32_t keycode, bool pressed) {
  if (!pressed && std::find(holdCodes_.begin(), holdCodes_.end(), keycode) != holdCodes_.end()) {
    // Its press went to our binding, never to the window.
    released_ = true;
    return false;
  }
  if (pressed) {
    passed_.insert(keycode);
    return true;
  }
  return passed_.erase(keycode) > 0;
}

std::unique_ptr<HoldKeyGrab> HoldKeyGrab::open(const std::string& display, const Keymap& layout, std::string& why) {
  std::unique_ptr<HoldKeyGrab> g(new HoldKeyGrab());
  g->connection_ = WaylandConnection::open(display, why);
  if (!g->connection_) return nullptr;
  if (!g->connection_->global(zwp_input_method_manager_v2_interface.name)) {
    why = "the compositor offers no input methods (zwp_input_method_manager_v2)";
    return nullptr;
  }
  if (g->connection_->seat() == nullptr) {
    why = "the compositor offers no seat";
    return nullptr;
  }
  auto keymap = Keymap::fromText(layout.text(), why);
  if (!keymap) return nullptr;
  // Made now, not at the first key to pass on: a compositor drops the keys a keyboard sends right after it
  // was made. It is on the grab's connection, so that sway hands the keys it passes on to the window, not
  // back to the grab.
  g->keyboard_ = VirtualKeyboard::create(*g->connection_, std::move(keymap), why);
  if (!g->keyboard_) return nullptr;
  g->manager_ =
      static_cast<zwp_input_method_manager_v2*>(g->connection_->bind(zwp_input_method_manager_v2_interface, 1));
  return g;
}

HoldKeyGrab::~HoldKeyGrab() {
  destroyNow();
  if (manager_ != nullptr) zwp_input_method_manager_v2_destroy(manager_);
  keyboard_.reset();
  if (connection_) connection_->flush();
}

void HoldKeyGrab::start(std::vector<std::uint32_t> holdKeysyms, std::vector<std::string> holdModifiers) {
  if (method_ != nullptr || holdKeysyms.empty()) return;
  holdKeysyms_ = std::move(holdKeysyms);
  holdModifiers_ = std::move(holdModifiers);
  // sway refuses a second input method while the last one is there.
  startWhenClosed_ = closingSync_ != nullptr;
  if (startWhenClosed_) return;
  keys_ = GrabbedKeys();
  sawModifiers_ = false;
  notified_ = false;
  method_ = zwp_input_method_manager_v2_get_input_method(manager_, connection_->seat());
  static const zwp_input_method_v2_listener methodListener = {.activate = &ignoreActivate,
                                                              .deactivate = &ignoreDeactivate,
                                                              .surrounding_text = &ignoreSurroundingText,
                                                              .text_change_cause = &ignoreTextChangeCause,
                                                              .content_type = &ignoreContentType,
                                                              .done = &ignoreDone,
                                                              .unavailable = &onUnavailable};
  zwp_input_method_v2_add_listener(method_, &methodListener, this);
  grab_ = zwp_input_method_v2_grab_keyboard(method_);
  static const zwp_input_method_keyboard_grab_v2_listener grabListener = {
      .keymap = &onKeymap, .key = &onKey, .modifiers = &onModifiers, .repeat_info = &ignoreRepeatInfo};
  zwp_input_method_keyboard_grab_v2_add_listener(grab_, &grabListener, this);
  connection_->flush();
}

void HoldKeyGrab::released() {
  if (grab_ == nullptr) return;
  keys_.holdWentUp();
  notified_ = true;  // the caller knows already
  letGoWhenDone();
}

bool HoldKeyGrab::dispatch() { return connection_->dispatch(std::chrono::milliseconds(0)); }

void HoldKeyGrab::onKeymap(void* data, zwp_input_method_keyboard_grab_v2*, std::uint32_t format, int fd,
                           std::uint32_t size) {
  auto* self = static_cast<HoldKeyGrab*>(data);
  const std::string text = format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 ? sharedKeymapText(fd, size) : std::string();
  ::close(fd);
  std::string why;
  auto keymap = text.empty() ? nullptr : Keymap::fromText(text, why);
  if (!keymap) return;
  self->keymap_ = std::move(keymap);
  self->holdCodesFromKeymap();
  // The keys passed on mean what they meant on the keyboard that typed them.
  (void)self->keyboard_->follow(*self->keymap_, why);
}

void HoldKeyGrab::holdCodesFromKeymap() {
  std::vector<std::uint32_t> codes;
  for (const std::uint32_t keysym : holdKeysyms_) {
    if (const auto stroke = keymap_->stroke(keysym)) codes.push_back(stroke->keycode);
  }
  keys_.setHoldCodes(std::move(codes));
}

void HoldKeyGrab::onKey(void* data, zwp_input_method_keyboard_grab_v2*, std::uint32_t, std::uint32_t, std::uint32_t key,
                        std::uint32_t state) {
  auto* self = static_cast<HoldKeyGrab*>(data);
  if (self->keys_.take(key, state == WL_KEYBOARD_KEY_STATE_PRESSED)) {
    self->passModifiers();
    (void)self->keyboard_->passKey(key, state);
  }
  self->letGoWhenDone();
}

void HoldKeyGrab::onModifiers(void* data, zwp_input_method_keyboard_grab_v2*, std::uint32_t, std::uint32_t depressed,
                              std::uint32_t latched, std::uint32_t locked, std::uint32_t group) {
  auto* self = static_cast<HoldKeyGrab*>(data);
  self->modifiers_ = {depressed, latched, locked, group};
  // The window hears the modifiers with the keys passed on, and only then: each switch between the user's
  // keyboard and ours has it compile a keymap. Sway tells it the real keyboard's again when the grab goes.
  if (self->keys_.passing()) self->passModifiers();
  if (!self->sawModifiers_) {
    self->sawModifiers_ = true;
    // A modifier the keymap does not name leaves the hold key taken as down: never an early end.
    bool holdDown = self->keymap_ == nullptr;
    for (const auto& name : self->holdModifiers_) {
      const std::uint32_t mask = self->keymap_ ? self->keymap_->modifier(name.c_str()) : 0;
      holdDown = holdDown || mask == 0 || (depressed & mask) != 0;
    }
    self->keys_.firstModifiers(holdDown);
  }
  self->letGoWhenDone();
}

void HoldKeyGrab::passModifiers() {
  if (modifiers_ == passedModifiers_) return;
  passedModifiers_ = modifiers_;
  (void)keyboard_->passModifiers(modifiers_[0], modifiers_[1], modifiers_[2], modifiers_[3]);
}

void HoldKeyGrab::onUnavailable(void* data, zwp_input_method_v2*) {
  auto* self = static_cast<HoldKeyGrab*>(data);
  self->destroyNow();
  if (self->onRefused) self->onRefused("another input method holds the keyboard");
}

void HoldKeyGrab::letGoWhenDone() {
  if (!keys_.released()) return;
  if (!notified_) {
    notified_ = true;
    if (onReleased) onReleased();
  }
  if (keys_.done()) letGo();
}

void HoldKeyGrab::letGo() {
  if (grab_ == nullptr) return;
  // Released as a request, the object kept: the keys sway sends it before it reads the release are still
  // passed on, and are not lost. A sync sent after the release tells when none can follow.
  wl_proxy_marshal_flags(reinterpret_cast<wl_proxy*>(grab_), ZWP_INPUT_METHOD_KEYBOARD_GRAB_V2_RELEASE, nullptr,
                         wl_proxy_get_version(reinterpret_cast<wl_proxy*>(grab_)), 0);
  closingGrab_ = grab_;
  closingMethod_ = method_;
  grab_ = nullptr;
  method_ = nullptr;
  closingSync_ = wl_display_sync(connection_->display());
  static const wl_callback_listener closed = {.done = &onClosed};
  wl_callback_add_listener(closingSync_, &closed, this);
  connection_->flush();
}

void HoldKeyGrab::onClosed(void* data, wl_callback* callback, std::uint32_t) {
  auto* self = static_cast<HoldKeyGrab*>(data);
  wl_callback_destroy(callback);
  self->closingSync_ = nullptr;
  wl_proxy_destroy(reinterpret_cast<wl_proxy*>(self->closingGrab_));
  zwp_input_method_v2_destroy(self->closingMethod_);
  self->closingGrab_ = nullptr;
  self->closingMethod_ = nullptr;
  // A key whose press came to the grab just before it went has its release dropped by sway (its press never
  // reached the window from there): let go of it here, or the window would repeat it.
  for (const std::uint32_t key : self->keys_.stillDown())
    (void)self->keyboard_->passKey(key, WL_KEYBOARD_KEY_STATE_RELEASED);
  self->keys_ = GrabbedKeys();
  self->connection_->flush();
  if (self->startWhenClosed_) {
    self->startWhenClosed_ = false;
    self->start(std::move(self->holdKeysyms_), std::move(self->holdModifiers_));
  }
}

void HoldKeyGrab::destroyNow() {
  if (closingSync_ != nullptr) {
    wl_callback_destroy(closingSync_);
    wl_proxy_destroy(reinterpret_cast<wl_proxy*>(closingGrab_));
    zwp_input_method_v2_destroy(closingMethod_);
    closingSync_ = nullptr;
  }
  if (grab_ != nullptr) zwp_input_method_keyboard_grab_v2_release(grab_);
  if (method_ != nullptr) zwp_input_method_v2_destroy(method_);
  grab_ = nullptr;
  method_ = nullptr;
  if (connection_) connection_->flush();
}

}  // namespace quindle::platform::desktop::wayland
