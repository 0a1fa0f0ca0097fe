#include "platform/desktop/wayland/DataControlClipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "ext-data-control-v1-client-protocol.h"
#include "platform/foundation/process/Pipe.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace quindle::platform::desktop::wayland {

namespace {

// The text types we offer, and accept in this order of preference: the desktop's UTF-8 type first, the
// X11 names that XWayland's clients and older toolkits ask for after.
constexpr std::array<const char*, 5> kTextTypes = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "STRING",
                                                   "TEXT"};

// A bound on what a slow or stuck reader (or writer) may cost the event loop.
constexpr auto kTransferLimit = std::chrono::seconds(2);

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

}  // namespace

struct DataControlClipboard::Protocol {
  const wl_interface* manager;
  wl_proxy* (*getDataDevice)(wl_proxy* manager, wl_seat* seat);
  wl_proxy* (*createDataSource)(wl_proxy* manager);
  void (*destroyManager)(wl_proxy* manager);
  void (*listenDevice)(wl_proxy* device, DataControlClipboard* self);
  void (*setSelection)(wl_proxy* device, wl_proxy* source);
  void (*setPrimarySelection)(wl_proxy* device, wl_proxy* source);
  void (*destroyDevice)(wl_proxy* device);
  void (*listenSource)(wl_proxy* source, DataControlClipboard* self);
  void (*offer)(wl_proxy* source, const char* type);
  void (*destroySource)(wl_proxy* source);
  void (*listenOffer)(wl_proxy* offer, DataControlClipboard* self);
  void (*receive)(wl_proxy* offer, const char* type, int fd);
  void (*destroyOffer)(wl_proxy* offer);

  static const Protocol& of(DataControlProtocol protocol);
};

namespace {

template <typename T>
T* as(wl_proxy* proxy) {
  return reinterpret_cast<T*>(proxy);
}
template <typename T>
wl_proxy* untyped(T* object) {
  return reinterpret_cast<wl_proxy*>(object);
}

}  // namespace

// The two protocols' generated functions differ only in their prefix: one table each, from the same text,
// so that neither can drift from the other.
// NOLINTBEGIN(cppcoreguidelines-macro-usage)
#define QUINDLE_DATA_CONTROL_TABLE(P)                                                                                  \
  Protocol {                                                                                                           \
    .manager = &P##_data_control_manager_v1_interface,                                                                 \
    .getDataDevice =                                                                                                   \
        [](wl_proxy* manager, wl_seat* seat) {                                                                         \
          return untyped(P##_data_control_manager_v1_get_data_device(as<P##_data_control_manager_v1>(manager), seat)); \
        },                                                                                                             \
    .createDataSource =                                                                                                \
        [](wl_proxy* manager) {                                                                                        \
          return untyped(P##_data_control_manager_v1_create_data_source(as<P##_data_control_manager_v1>(manager)));    \
        },                                                                                                             \
    .destroyManager =                                                                                                  \
        [](wl_proxy* manager) { P##_data_control_manager_v1_destroy(as<P##_data_control_manager_v1>(manager)); },      \
    .listenDevice =                                                                                                    \
        [](wl_proxy* device, DataControlClipboard* self) {                                                             \
          using Device = P##_data_control_device_v1;                                                                   \
          using Offer = P##_data_control_offer_v1;                                                                     \
          static const P##_data_control_device_v1_listener listener = {                                                \
              .data_offer = [](void* d, Device*,                                                                       \
                               Offer* o) { static_cast<DataControlClipboard*>(d)->onDataOffer(untyped(o)); },          \
              .selection = [](void* d, Device*,                                                                        \
                              Offer* o) { static_cast<DataControlClipboard*>(d)->onSelection(untyped(o)); },           \
              .finished = [](void* d, Device*) { static_cast<DataControlClipboard*>(d)->onFinished(); },               \
              .primary_selection =                                                                                     \
                  [](void* d, Device*, Offer* o) {                                                                     \
                    static_cast<DataControlClipboard*>(d)->onPrimarySelection(untyped(o));                             \
                  },                                                                                                   \
          };                                                                                                           \
          P##_data_control_device_v1_add_listener(as<Device>(device), &listener, self);                                \
        },                                                                                                             \
    .setSelection =                                                                                                    \
        [](wl_proxy* device, wl_proxy* source) {                                                                       \
          P##_data_control_device_v1_set_selection(as<P##_data_control_device_v1>(device),                             \
                                                   as<P##_data_control_source_v1>(source));                            \
        },                                                                                                             \
    .setPrimarySelection =                                                                                             \
        [](wl_proxy* device, wl_proxy* source) {                                                                       \
          P##_data_control_device_v1_set_primary_selection(as<P##_data_control_device_v1>(device),                     \
                                                           as<P##_data_control_source_v1>(source));                    \
        },                                                                                                             \
    .destroyDevice =                                                                                                   \
        [](wl_proxy* device) { P##_data_control_device_v1_destroy(as<P##_data_control_device_v1>(device)); },          \
    .listenSource =                                                                                                    \
        [](wl_proxy* source, DataControlClipboard* self) {                                                             \
          using Source = P##_data_control_source_v1;                                                                   \
          static const P##_data_control_source_v1_listener listener = {                                                \
              .send = [](void* d, Source* s, const char*,                                                              \
                         int32_t fd) { static_cast<DataControlClipboard*>(d)->onSend(untyped(s), fd); },               \
              .cancelled = [](void* d, Source* s) { static_cast<DataControlClipboard*>(d)->onCancelled(untyped(s)); }, \
          };                                                                                                           \
          P##_data_control_source_v1_add_listener(as<Source>(source), &listener, self);                                \
        },                                                                                                             \
    .offer = [](wl_proxy* source,                                                                                      \
                const char* type) { P##_data_control_source_v1_offer(as<P##_data_control_source_v1>(source), type); }, \
    .destroySource =                                                                                                   \
        [](wl_proxy* source) { P##_data_control_source_v1_destroy(as<P##_data_control_source_v1>(source)); },          \
    .listenOffer =                                                                                                     \
        [](wl_proxy* offer, DataControlClipboard* self) {                                                              \
          using Offer = P##_data_control_offer_v1;                                                                     \
          static const P##_data_control_offer_v1_listener listener = {                                                 \
              .offer = [](void* d, Offer* o,                                                                           \
                          const char* type) { static_cast<DataControlClipboard*>(d)->onOfferType(untyped(o), type); }, \
          };                                                                                                           \
          P##_data_control_offer_v1_add_listener(as<Offer>(offer), &listener, self);                                   \
        },                                                                                                             \
    .receive = [](wl_proxy* offer, const char* type,                                                                   \
                  int fd) { P##_data_control_offer_v1_receive(as<P##_data_control_offer_v1>(offer), type, fd); },      \
    .destroyOffer = [](wl_proxy* offer) { P##_data_control_offer_v1_destroy(as<P##_data_control_offer_v1>(offer)); },  \
  }

const DataControlClipboard::Protocol& DataControlClipboard::Protocol::of(DataControlProtocol protocol) {
  static const Protocol ext = QUINDLE_DATA_CONTROL_TABLE(ext);
  static const Protocol wlr = QUINDLE_DATA_CONTROL_TABLE(zwlr);
  return protocol == DataControlProtocol::ext ? ext : wlr;
}
#undef QUINDLE_DATA_CONTROL_TABLE
// NOLINTEND(cppcoreguidelines-macro-usage)

std::unique_ptr<DataControlClipboard> DataControlClipboard::create(WaylandConnection& connection, std::string& why) {
  std::unique_ptr<DataControlClipboard> c(new DataControlClipboard(connection));
  c->choice_ = chooseDataControl(connection.globals());
  if (c->choice_.protocol == DataControlProtocol::none) {
    why = "the compositor offers no data control (ext_data_control_manager_v1 or zwlr_data_control_manager_v1)";
    return nullptr;
  }
  wl_seat* seat = connection.seat();
  if (seat == nullptr) {
    why = "the compositor offers no seat";
    return nullptr;
  }
  c->protocol_ = &Protocol::of(c->choice_.protocol);
  // At the newest version our generated code knows: a newer one's events would reach listeners it lacks.
  c->manager_ = static_cast<wl_proxy*>(connection.bind(*c->protocol_->manager, c->protocol_->manager->version));
  c->device_ = c->protocol_->getDataDevice(c->manager_, seat);
  c->protocol_->listenDevice(c->device_, c.get());
  // The selections as they stand arrive at once.
  if (!connection.roundtrip()) {
    why = "the compositor closed the connection";
    return nullptr;
  }
  return c;
}

DataControlClipboard::~DataControlClipboard() {
  for (auto& [offer, _] : offers_) protocol_->destroyOffer(offer);
  for (auto& [source, _] : sources_) protocol_->destroySource(source);
  if (device_ != nullptr) protocol_->destroyDevice(device_);
  if (manager_ != nullptr) protocol_->destroyManager(manager_);
  connection_.flush();
}

wl_proxy* DataControlClipboard::makeSource(const std::string& text) {
  wl_proxy* source = protocol_->createDataSource(manager_);
  protocol_->listenSource(source, this);
  for (const char* type : kTextTypes) protocol_->offer(source, type);
  sources_[source] = Source{source, text};
  return source;
}

void DataControlClipboard::dropSource(wl_proxy* source) {
  if (source == nullptr) return;
  if (ownClipboard_ == source) ownClipboard_ = nullptr;
  if (ownPrimary_ == source) ownPrimary_ = nullptr;
  if (sources_.erase(source) > 0) protocol_->destroySource(source);
}

bool DataControlClipboard::setText(const std::string& text) {
  if (connection_.broken()) return false;
  // A source serves one selection: each gets its own.
  ownClipboard_ = makeSource(text);
  protocol_->setSelection(device_, ownClipboard_);
  if (choice_.primary) {
    ownPrimary_ = makeSource(text);
    protocol_->setPrimarySelection(device_, ownPrimary_);
  }
  return connection_.flush();
}

bool DataControlClipboard::owns(Selection selection) const {
  return (selection == Selection::clipboard ? ownClipboard_ : ownPrimary_) != nullptr;
}

bool DataControlClipboard::offers(const std::string& text) const {
  if (ownClipboard_ == nullptr) return false;
  const auto source = sources_.find(ownClipboard_);
  return source != sources_.end() && source->second.text == text;
}

std::optional<std::string> DataControlClipboard::text(Selection selection, std::chrono::milliseconds timeout) {
  if (selection == Selection::primary && !choice_.primary) return std::nullopt;
  if (!connection_.roundtrip()) return std::nullopt;  // the selection as it stands now
  wl_proxy* offer = selection == Selection::clipboard ? clipboard_ : primary_;
  if (offer == nullptr) return std::nullopt;
  const auto& types = offers_[offer].types;
  const char* chosen = nullptr;
  for (const char* type : kTextTypes) {
    if (std::find(types.begin(), types.end(), type) != types.end()) {
      chosen = type;
      break;
    }
  }
  if (chosen == nullptr) return std::nullopt;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  Fd in(ends[0]), out(ends[1]);
  protocol_->receive(offer, chosen, out.fd);
  connection_.flush();
  out.reset();
  // The owner may be this very object: keep dispatching while the text arrives.
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (!connection_.dispatchPending() || !connection_.flush()) return std::nullopt;
    std::array<pollfd, 2> fds{pollfd{in.fd, POLLIN, 0}, pollfd{connection_.fd(), POLLIN, 0}};
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return std::nullopt;
    if (fds[1].revents != 0 && !connection_.dispatch(std::chrono::milliseconds(0))) return std::nullopt;
    if (fds[0].revents == 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(in.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

bool DataControlClipboard::serveUntilRead(std::uint64_t served, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (readsServed_ <= served) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !connection_.dispatch(left)) return false;
  }
  return true;
}

void DataControlClipboard::writeAll(int fd, const std::string& text) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  const auto deadline = std::chrono::steady_clock::now() + kTransferLimit;
  std::size_t done = 0;
  while (done < text.size() && std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = process::writeOnce(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 50);
    } else {
      break;  // the reader went away
    }
  }
}

void DataControlClipboard::dropOffer(wl_proxy* offer) {
  if (offer == nullptr || offer == clipboard_ || offer == primary_) return;
  if (offers_.erase(offer) > 0) protocol_->destroyOffer(offer);
}

void DataControlClipboard::setCurrent(wl_proxy*& slot, wl_proxy* offer) {
  wl_proxy* previous = slot;
  slot = offer;
  dropOffer(previous);
}

void DataControlClipboard::onDataOffer(wl_proxy* offer) {
  offers_[offer] = Offer{};
  protocol_->listenOffer(offer, this);
}

void DataControlClipboard::onOfferType(wl_proxy* offer, const char* type) { offers_[offer].types.emplace_back(type); }

void DataControlClipboard::onSelection(wl_proxy* offer) { setCurrent(clipboard_, offer); }

void DataControlClipboard::onPrimarySelection(wl_proxy* offer) { setCurrent(primary_, offer); }

void DataControlClipboard::onFinished() {
  // The seat went away: the device is dead, and so is every selection we knew of.
  clipboard_ = nullptr;
  primary_ = nullptr;
  for (auto& [offer, _] : offers_) protocol_->destroyOffer(offer);
  offers_.clear();
}

void DataControlClipboard::onSend(wl_proxy* source, int fd) {
  const auto found = sources_.find(source);
  if (found != sources_.end()) {
    writeAll(fd, found->second.text);
    ++readsServed_;
  }
  ::close(fd);
}

void DataControlClipboard::onCancelled(wl_proxy* source) { dropSource(source); }

}  // namespace quindle::platform::desktop::wayland
