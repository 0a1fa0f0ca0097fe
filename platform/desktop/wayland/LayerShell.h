// Surfaces of the wlr-layer-shell protocol (sway, Hyprland, KWin): where no X display runs, the field and
// the target picker show on its overlay layer, above every window, and never take the keyboard (no keyboard
// interactivity). The pixels are the caller's (premultiplied ARGB in shared memory); the pointer over a
// surface is handed back in surface coordinates, within the input region the caller gives.
//
// Thread rules: one thread, which owns the connection and calls dispatch() when its socket is readable.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/desktop/wayland/WaylandConnection.h"

struct wl_compositor;
struct wl_shm;
struct wl_seat;
struct wl_pointer;
struct wl_surface;
struct wl_buffer;
struct zwlr_layer_shell_v1;
struct zwlr_layer_surface_v1;

namespace quindle::platform::desktop::wayland {

// A rectangle in surface coordinates (pixels from the surface's top-left corner).
struct SurfaceRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// What the pointer did over a surface. Buttons are Linux's (BTN_LEFT 0x110, BTN_RIGHT 0x111, BTN_MIDDLE
// 0x112); a wheel turn is in the compositor's axis units, positive downwards (10 a notch on most mice).
struct SurfacePointer {
  enum class Kind { enter, motion, press, release, leave, wheel };
  Kind kind = Kind::motion;
  double x = 0;
  double y = 0;
  std::uint32_t button = 0;
  double wheel = 0;
};

class LayerShell;

class LayerSurface {
 public:
  ~LayerSurface();
  LayerSurface(const LayerSurface&) = delete;
  LayerSurface& operator=(const LayerSurface&) = delete;

  // Where the surface stands: `x`, `y` from the top-left corner of the output the compositor chose, and
  // its size in pixels. Takes effect with the next present().
  void place(int x, int y, int width, int height);
  // The parts that take the pointer; an empty list lets every click through to the windows beneath.
  // Takes effect with the next present().
  void setInputRegion(std::vector<SurfaceRect> region);
  // Shows `pixels` (the placed size, `stride` bytes a row), mapping the surface first when it is hidden;
  // false with `why` when the compositor refused or the connection broke.
  bool present(const std::uint8_t* pixels, int stride, std::string& why);
  // Unmaps the surface; the next present() maps it again.
  void hide();
  // Asks the compositor for the keyboard while the surface is shown (from the next map on). Only a surface
  // that learns of keys held elsewhere does: the field and the picker never take the keyboard.
  void takeKeyboard() { takesKeyboard_ = true; }
  [[nodiscard]] bool shown() const { return layerSurface_ != nullptr; }
  [[nodiscard]] int width() const { return width_; }
  [[nodiscard]] int height() const { return height_; }

  // The pointer over this surface.
  std::function<void(const SurfacePointer&)> onPointer;

 private:
  friend class LayerShell;
  struct Buffer;
  LayerSurface(LayerShell& shell, std::string nameSpace, std::uint32_t layer);
  bool map(std::string& why);
  void applyPlacement();
  void applyInputRegion();
  Buffer* freeBuffer(std::string& why);
  static void onConfigure(void* data, zwlr_layer_surface_v1* surface, std::uint32_t serial, std::uint32_t width,
                          std::uint32_t height);
  static void onClosed(void* data, zwlr_layer_surface_v1* surface);

  LayerShell& shell_;
  std::string nameSpace_;
  std::uint32_t layer_;
  wl_surface* surface_ = nullptr;
  zwlr_layer_surface_v1* layerSurface_ = nullptr;
  bool configured_ = false;
  bool closed_ = false;
  int x_ = 0;
  int y_ = 0;
  int width_ = 0;
  int height_ = 0;
  bool placementDirty_ = true;
  bool takesKeyboard_ = false;
  std::vector<SurfaceRect> inputRegion_;
  bool inputDirty_ = true;
  std::vector<std::unique_ptr<Buffer>> buffers_;
};

class LayerShell {
 public:
  // The layer shell of the compositor at `display` (a socket name or full path); nullptr with `why` when
  // the compositor cannot be reached or offers no zwlr_layer_shell_v1.
  [[nodiscard]] static std::unique_ptr<LayerShell> open(const std::string& display, std::string& why);
  // Whether `connection`'s compositor offers the layer shell.
  [[nodiscard]] static bool offeredBy(const WaylandConnection& connection);
  ~LayerShell();
  LayerShell(const LayerShell&) = delete;
  LayerShell& operator=(const LayerShell&) = delete;

  // The compositor's layers this shell puts surfaces on: the overlay above every window, fullscreen ones
  // too, and the top layer above the other windows and beneath the overlay.
  enum class Layer { overlay, top };

  // A surface of `layer`, hidden until its first present(); `nameSpace` names it to the compositor (its
  // rules and IPC show it).
  [[nodiscard]] std::unique_ptr<LayerSurface> createSurface(std::string nameSpace, Layer layer = Layer::overlay);

  // The socket to watch; dispatch() reads and handles what arrived, false once the compositor is gone.
  [[nodiscard]] int fd() const { return connection_->fd(); }
  bool dispatch();
  bool flush() { return connection_->flush(); }
  [[nodiscard]] WaylandConnection& connection() { return *connection_; }

 private:
  friend class LayerSurface;
  LayerShell() = default;
  void watchPointer(std::uint32_t capabilities);
  LayerSurface* surfaceOf(wl_surface* surface) const;
  void pointerEvent(SurfacePointer event);

  static void onSeatCapabilities(void* data, wl_seat* seat, std::uint32_t capabilities);
  static void onSeatName(void* data, wl_seat* seat, const char* name);
  static void onPointerEnter(void* data, wl_pointer* pointer, std::uint32_t serial, wl_surface* surface, std::int32_t x,
                             std::int32_t y);
  static void onPointerLeave(void* data, wl_pointer* pointer, std::uint32_t serial, wl_surface* surface);
  static void onPointerMotion(void* data, wl_pointer* pointer, std::uint32_t time, std::int32_t x, std::int32_t y);
  static void onPointerButton(void* data, wl_pointer* pointer, std::uint32_t serial, std::uint32_t time,
                              std::uint32_t button, std::uint32_t state);
  static void onPointerAxis(void* data, wl_pointer* pointer, std::uint32_t time, std::uint32_t axis,
                            std::int32_t value);

  std::unique_ptr<WaylandConnection> connection_;
  wl_compositor* compositor_ = nullptr;
  wl_shm* shm_ = nullptr;
  zwlr_layer_shell_v1* layerShell_ = nullptr;
  wl_seat* seat_ = nullptr;
  wl_pointer* pointer_ = nullptr;
  std::vector<LayerSurface*> surfaces_;
  wl_surface* pointerSurface_ = nullptr;
  double pointerX_ = 0;
  double pointerY_ = 0;
};

}  // namespace quindle::platform::desktop::wayland
