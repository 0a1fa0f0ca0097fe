/*
 * Puts the caller's pictures on screen through zwlr_layer_shell_v1 and hands pointer events back
 * to the surface they fall on. LayerShell holds the connection, the bound globals and a list of
 * plain pointers to its surfaces; the caller owns each LayerSurface, which refers back to the
 * shell, so the shell must outlive them. place() and setInputRegion() only store values and mark
 * them dirty; present() maps the surface when needed, copies the pixels into a free Buffer and
 * commits everything together. Releases, configures and pointer events come in while the
 * connection dispatches.
 */
#include "platform/desktop/wayland/LayerShell.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstring>

// The protocol names an argument "namespace", a C++ keyword.
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wkeyword-macro"
#endif
#define namespace name_space
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace
#ifdef __clang__
#pragma clang diagnostic pop
#endif

namespace quindle::platform::desktop::wayland {

namespace {

constexpr std::uint32_t kButtonPressed = WL_POINTER_BUTTON_STATE_PRESSED;

}  // namespace

// One picture in shared memory: held by the compositor from its commit until it says it is released.
struct LayerSurface::Buffer {
  wl_buffer* buffer = nullptr;
  void* memory = MAP_FAILED;
  std::size_t bytes = 0;
  int width = 0;
  int height = 0;
  // Set by present() at the commit and cleared by onRelease(); while it is true the pixels must
  // not be written, as the compositor may be reading them.
  bool busy = false;

  ~Buffer() {
    if (buffer != nullptr) wl_buffer_destroy(buffer);
    if (memory != MAP_FAILED) ::munmap(memory, bytes);
  }
  static void onRelease(void* data, wl_buffer*) { static_cast<Buffer*>(data)->busy = false; }
};

std::unique_ptr<LayerShell> LayerShell::open(const std::string& display, std::string& why) {
  auto connection = WaylandConnection::open(display, why);
  if (!connection) return nullptr;
  if (!offeredBy(*connection)) {
    why = "the compositor offers no layer shell (zwlr_layer_shell_v1)";
    return nullptr;
  }
  if (!connection->global(wl_compositor_interface.name) || !connection->global(wl_shm_interface.name)) {
    why = "the compositor offers no surfaces or no shared memory (wl_compositor, wl_shm)";
    return nullptr;
  }
  std::unique_ptr<LayerShell> shell(new LayerShell);
  // Set before anything else, because the destructor flushes connection_ even when open() gives up
  // further down.
  shell->connection_ = std::move(connection);
  WaylandConnection& c = *shell->connection_;
  shell->compositor_ = static_cast<wl_compositor*>(c.bind(wl_compositor_interface, 4));
  shell->shm_ = static_cast<wl_shm*>(c.bind(wl_shm_interface, 1));
  shell->layerShell_ = static_cast<zwlr_layer_shell_v1*>(c.bind(zwlr_layer_shell_v1_interface, 3));
  // A seat of our own: its capabilities say when a pointer comes (a mouse plugged in, a virtual one).
  shell->seat_ = static_cast<wl_seat*>(c.bind(wl_seat_interface, 1));
  if (shell->seat_ != nullptr) {
    static const wl_seat_listener seatListener = {
        .capabilities = &LayerShell::onSeatCapabilities,
        .name = &LayerShell::onSeatName,
    };
    wl_seat_add_listener(shell->seat_, &seatListener, shell.get());
  }
  // Sends the binds and waits for the answers; the seat's first capabilities come in here, so a
  // pointer already present is watched from the start.
  if (!c.roundtrip()) {
    why = "the compositor closed the connection";
    return nullptr;
  }
  return shell;
}

bool LayerShell::offeredBy(const WaylandConnection& connection) {
  return connection.global(zwlr_layer_shell_v1_interface.name).has_value();
}

LayerShell::~LayerShell() {
  if (pointer_ != nullptr) wl_pointer_destroy(pointer_);
  if (seat_ != nullptr) wl_seat_destroy(seat_);
  if (layerShell_ != nullptr) zwlr_layer_shell_v1_destroy(layerShell_);
  if (shm_ != nullptr) wl_shm_destroy(shm_);
  if (compositor_ != nullptr) wl_compositor_destroy(compositor_);
  connection_->flush();
}

// Registers the surface in surfaces_ so that pointer events can find it; the entry does not own
// it, and ~LayerSurface() takes it out. Nothing is sent to the compositor yet.
std::unique_ptr<LayerSurface> LayerShell::createSurface(std::string nameSpace, Layer layer) {
  const std::uint32_t protocolLayer =
      layer == Layer::top ? ZWLR_LAYER_SHELL_V1_LAYER_TOP : ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY;
  std::unique_ptr<LayerSurface> surface(new LayerSurface(*this, std::move(nameSpace), protocolLayer));
  surfaces_.push_back(surface.get());
  return surface;
}

bool LayerShell::dispatch() { return connection_->dispatch(std::chrono::milliseconds(0)) && connection_->flush(); }

void LayerShell::onSeatName(void*, wl_seat*, const char*) {}

void LayerShell::onSeatCapabilities(void* data, wl_seat*, std::uint32_t capabilities) {
  static_cast<LayerShell*>(data)->watchPointer(capabilities);
}

// Capabilities are a bit mask and may come again unchanged, so only a change acts. With pointer 1
// and keyboard 2, a value of 3 creates pointer_, another 3 does nothing, and 2 destroys it.
void LayerShell::watchPointer(std::uint32_t capabilities) {
  const bool has = (capabilities & WL_SEAT_CAPABILITY_POINTER) != 0;
  if (has && pointer_ == nullptr) {
    pointer_ = wl_seat_get_pointer(seat_);
    // The null entries are events wl_pointer gained in version 5; the seat is bound at version 1,
    // so they do not come. The listener is static because libwayland keeps its address, not a
    // copy.
    static const wl_pointer_listener listener = {
        .enter = &LayerShell::onPointerEnter,
        .leave = &LayerShell::onPointerLeave,
        .motion = &LayerShell::onPointerMotion,
        .button = &LayerShell::onPointerButton,
        .axis = &LayerShell::onPointerAxis,
        .frame = nullptr,
        .axis_source = nullptr,
        .axis_stop = nullptr,
        .axis_discrete = nullptr,
    };
    wl_pointer_add_listener(pointer_, &listener, this);
  } else if (!has && pointer_ != nullptr) {
    wl_pointer_destroy(pointer_);
    pointer_ = nullptr;
    pointerSurface_ = nullptr;
  }
}

// A hidden surface has a null surface_, so the null test keeps a pointer that is over nothing from
// matching it.
LayerSurface* LayerShell::surfaceOf(wl_surface* surface) const {
  for (LayerSurface* s : surfaces_) {
    if (surface != nullptr && s->surface_ == surface) return s;
  }
  return nullptr;
}

void LayerShell::pointerEvent(SurfacePointer event) {
  LayerSurface* surface = surfaceOf(pointerSurface_);
  if (surface != nullptr && surface->onPointer) surface->onPointer(event);
}

// Remembers surface and position for the events that leave them out: motion names no surface, and
// buttons and the wheel have no position either. Coordinates are 24.8 fixed point, so a raw 2688
// is 2688 / 256 = 10.5 pixels.
void LayerShell::onPointerEnter(void* data, wl_pointer*, std::uint32_t, wl_surface* surface, std::int32_t x,
                                std::int32_t y) {
  auto* self = static_cast<LayerShell*>(data);
  self->pointerSurface_ = surface;
  self->pointerX_ = wl_fixed_to_double(x);
  self->pointerY_ = wl_fixed_to_double(y);
  self->pointerEvent({.kind = SurfacePointer::Kind::enter, .x = self->pointerX_, .y = self->pointerY_});
}

void LayerShell::onPointerLeave(void* data, wl_pointer*, std::uint32_t, wl_surface*) {
  auto* self = static_cast<LayerShell*>(data);
  // Sent before pointerSurface_ is cleared, or pointerEvent() would find no surface to tell. A
  // leave brings no coordinates, so the last known ones go with it.
  self->pointerEvent({.kind = SurfacePointer::Kind::leave, .x = self->pointerX_, .y = self->pointerY_});
  self->pointerSurface_ = nullptr;
}

void LayerShell::onPointerMotion(void* data, wl_pointer*, std::uint32_t, std::int32_t x, std::int32_t y) {
  auto* self = static_cast<LayerShell*>(data);
  self->pointerX_ = wl_fixed_to_double(x);
  self->pointerY_ = wl_fixed_to_double(y);
  self->pointerEvent({.kind = SurfacePointer::Kind::motion, .x = self->pointerX_, .y = self->pointerY_});
}

void LayerShell::onPointerButton(void* data, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t button,
                                 std::uint32_t state) {
  auto* self = static_cast<LayerShell*>(data);
  self->pointerEvent({.kind = state == kButtonPressed ? SurfacePointer::Kind::press : SurfacePointer::Kind::release,
                      .x = self->pointerX_,
                      .y = self->pointerY_,
                      .button = button});
}

void LayerShell::onPointerAxis(void* data, wl_pointer*, std::uint32_t, std::uint32_t axis, std::int32_t value) {
  if (axis != WL_POINTER_AXIS_VERTICAL_SCROLL) return;
  auto* self = static_cast<LayerShell*>(data);
  self->pointerEvent({.kind = SurfacePointer::Kind::wheel,
                      .x = self->pointerX_,
                      .y = self->pointerY_,
                      .wheel = wl_fixed_to_double(value)});
}

LayerSurface::LayerSurface(LayerShell& shell, std::string nameSpace, std::uint32_t layer)
    : shell_(shell), nameSpace_(std::move(nameSpace)), layer_(layer) {}

LayerSurface::~LayerSurface() {
  hide();
  std::erase(shell_.surfaces_, this);
  shell_.flush();
}

// Only stores the values; applyPlacement() sends them. Sizes are raised to at least 1, since the
// protocol refuses a zero size unless the surface is anchored to opposite edges, and map() anchors
// it top and left only: place(10, 20, 0, 5) keeps 1 by 5.
void LayerSurface::place(int x, int y, int width, int height) {
  if (x == x_ && y == y_ && width == width_ && height == height_) return;
  x_ = x;
  y_ = y;
  width_ = std::max(width, 1);
  height_ = std::max(height, 1);
  placementDirty_ = true;
}

void LayerSurface::setInputRegion(std::vector<SurfaceRect> region) {
  inputRegion_ = std::move(region);
  inputDirty_ = true;
}

// The suggested size is ignored, as the caller's placement decides. The acknowledgement must
// precede the first commit with a buffer, which holds because map() waits for configured_.
void LayerSurface::onConfigure(void* data, zwlr_layer_surface_v1* surface, std::uint32_t serial, std::uint32_t,
                               std::uint32_t) {
  auto* self = static_cast<LayerSurface*>(data);
  zwlr_layer_surface_v1_ack_configure(surface, serial);
  self->configured_ = true;
}

void LayerSurface::onClosed(void* data, zwlr_layer_surface_v1*) { static_cast<LayerSurface*>(data)->closed_ = true; }

// Builds the surface and its layer role, commits once with no buffer, and waits for the configure.
// On failure hide() takes it all down again, so the next present() starts afresh.
bool LayerSurface::map(std::string& why) {
  surface_ = wl_compositor_create_surface(shell_.compositor_);
  // No output named: the compositor puts it on the one in use. Nothing on a layer with no
  // keyboard interactivity is ever given the keyboard.
  layerSurface_ =
      zwlr_layer_shell_v1_get_layer_surface(shell_.layerShell_, surface_, nullptr, layer_, nameSpace_.c_str());
  static const zwlr_layer_surface_v1_listener listener = {
      .configure = &LayerSurface::onConfigure,
      .closed = &LayerSurface::onClosed,
  };
  zwlr_layer_surface_v1_add_listener(layerSurface_, &listener, this);
  zwlr_layer_surface_v1_set_keyboard_interactivity(
      layerSurface_, takesKeyboard_ ? ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE
                                    : ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
  zwlr_layer_surface_v1_set_anchor(layerSurface_, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT);
  // Placed from the output's corner, not pushed aside by panels' exclusive zones: the caller's position
  // already keeps to the screen's available area.
  zwlr_layer_surface_v1_set_exclusive_zone(layerSurface_, -1);
  configured_ = false;
  closed_ = false;
  // A new surface knows nothing of what an earlier one was told, so both are sent again even if
  // unchanged.
  placementDirty_ = true;
  inputDirty_ = true;
  applyPlacement();
  applyInputRegion();
  wl_surface_commit(surface_);
  // The first configure answers the first commit; a buffer may be attached only after it.
  if (!shell_.connection_->roundtrip() || !configured_) {
    why = shell_.connection_->broken() ? "the compositor closed the connection"
                                       : "the compositor did not configure the layer surface";
    hide();
    return false;
  }
  return true;
}

void LayerSurface::applyPlacement() {
  if (!placementDirty_ || layerSurface_ == nullptr) return;
  zwlr_layer_surface_v1_set_size(layerSurface_, static_cast<std::uint32_t>(width_),
                                 static_cast<std::uint32_t>(height_));
  // Margins go top, right, bottom, left: with the top-left anchor, x 100 and y 40 become 40, 0, 0,
  // 100.
  zwlr_layer_surface_v1_set_margin(layerSurface_, y_, 0, 0, x_);
  placementDirty_ = false;
}

void LayerSurface::applyInputRegion() {
  if (!inputDirty_ || surface_ == nullptr) return;
  // An empty region takes no input, while a null one would take it everywhere, so a region is made
  // even for an empty list. The compositor copies it, and it can be destroyed at once.
  wl_region* region = wl_compositor_create_region(shell_.compositor_);
  for (const SurfaceRect& r : inputRegion_) wl_region_add(region, r.x, r.y, r.width, r.height);
  wl_surface_set_input_region(surface_, region);
  wl_region_destroy(region);
  inputDirty_ = false;
}

// Returns an idle buffer of the placed size, or makes another when the compositor still holds them
// all. buffers_ keeps the ownership.
LayerSurface::Buffer* LayerSurface::freeBuffer(std::string& why) {
  // Pictures of another size go once the compositor has let them go.
  std::erase_if(buffers_, [&](const auto& b) { return !b->busy && (b->width != width_ || b->height != height_); });
  for (const auto& b : buffers_) {
    if (!b->busy && b->width == width_ && b->height == height_) return b.get();
  }
  auto b = std::make_unique<Buffer>();
  b->width = width_;
  b->height = height_;
  // Four bytes a pixel, no padding: 200 by 50 gives a stride of 800 and 40000 bytes.
  const int stride = width_ * 4;
  b->bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height_);
  const int fd = ::memfd_create("quindle-layer-surface", MFD_CLOEXEC);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(b->bytes)) != 0) {
    if (fd >= 0) ::close(fd);
    why = "no shared memory for a " + std::to_string(width_) + "×" + std::to_string(height_) + " picture";
    return nullptr;
  }
  b->memory = ::mmap(nullptr, b->bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (b->memory == MAP_FAILED) {
    ::close(fd);
    why = "cannot map the shared memory of a picture";
    return nullptr;
  }
  wl_shm_pool* pool = wl_shm_create_pool(shell_.shm_, fd, static_cast<std::int32_t>(b->bytes));
  b->buffer = wl_shm_pool_create_buffer(pool, 0, width_, height_, stride, WL_SHM_FORMAT_ARGB8888);
  // The buffer keeps the pool's memory alive for the compositor, and our mapping no longer needs
  // the descriptor, so both can go now.
  wl_shm_pool_destroy(pool);
  ::close(fd);
  static const wl_buffer_listener listener = {.release = &Buffer::onRelease};
  // The raw pointer stays valid as buffers_ grows, because the vector moves the unique_ptr and not
  // the Buffer.
  wl_buffer_add_listener(b->buffer, &listener, b.get());
  buffers_.push_back(std::move(b));
  return buffers_.back().get();
}

bool LayerSurface::present(const std::uint8_t* pixels, int stride, std::string& why) {
  if (closed_) hide();
  if (layerSurface_ == nullptr && !map(why)) return false;
  Buffer* buffer = freeBuffer(why);
  if (buffer == nullptr) return false;
  const std::size_t row = static_cast<std::size_t>(width_) * 4;
  auto* target = static_cast<std::uint8_t*>(buffer->memory);
  // Copied row by row, since the caller's stride may be wider than ours: at width 100 and stride
  // 448, row 2 goes from offset 896 to offset 800.
  for (int y = 0; y < height_; ++y) {
    std::memcpy(target + row * static_cast<std::size_t>(y), pixels + static_cast<std::ptrdiff_t>(stride) * y, row);
  }
  // Both are pending state on the surface, so the one commit below shows the new place, input
  // region and picture together.
  applyPlacement();
  applyInputRegion();
  wl_surface_attach(surface_, buffer->buffer, 0, 0);
  wl_surface_damage(surface_, 0, 0, width_, height_);
  wl_surface_commit(surface_);
  buffer->busy = true;
  if (!shell_.flush()) {
    why = "the compositor closed the connection";
    return false;
  }
  return true;
}

void LayerSurface::hide() {
  if (layerSurface_ != nullptr) zwlr_layer_surface_v1_destroy(layerSurface_);
  if (surface_ != nullptr) {
    // Otherwise later pointer events could be matched to a new surface that happens to get the
    // same address.
    if (shell_.pointerSurface_ == surface_) shell_.pointerSurface_ = nullptr;
    wl_surface_destroy(surface_);
  }
  layerSurface_ = nullptr;
  surface_ = nullptr;
  configured_ = false;
  // The compositor may still hold the last pictures; they are released with the surface.
  buffers_.clear();
  shell_.flush();
}

}  // namespace quindle::platform::desktop::wayland
