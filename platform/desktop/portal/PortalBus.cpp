#include "platform/desktop/portal/PortalBus.h"

#include <gio/gio.h>

#include <atomic>
#include <future>
#include <vector>

namespace quindle::platform::desktop::portal {

struct PortalBus::Pending {
  PortalBus* bus = nullptr;
  std::string predicted;  // the path the portal's convention gives the request
  std::string handle;     // the path the call returned (a portal may choose another)
  RequestDone done;
  guint subscription = 0;
  bool replied = false;
  // Responses on paths not yet known to be ours: the call's reply names the path afterwards.
  std::vector<std::pair<std::string, GVariant*>> early;
};

namespace {

struct Invocation {
  std::function<void()> work;
};

gboolean runInvocation(gpointer data) {
  static_cast<Invocation*>(data)->work();
  return G_SOURCE_REMOVE;
}

void freeInvocation(gpointer data) { delete static_cast<Invocation*>(data); }

}  // namespace

std::unique_ptr<PortalBus> PortalBus::open(const std::string& address, std::string& why) {
  std::unique_ptr<PortalBus> bus(new PortalBus());
  bus->context_ = g_main_context_new();
  bus->loop_ = g_main_loop_new(bus->context_, FALSE);
  std::promise<std::string> connected;
  auto result = connected.get_future();
  bus->thread_ = std::thread([raw = bus.get(), address, &connected] {
    g_main_context_push_thread_default(raw->context_);
    GError* error = nullptr;
    std::string target = address;
    if (target.empty()) {
      gchar* session = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
      if (session != nullptr) target = session;
      g_free(session);
    }
    if (!target.empty()) {
      raw->connection_ = g_dbus_connection_new_for_address_sync(
          target.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
    }
    if (raw->connection_ == nullptr) {
      connected.set_value(std::string("cannot reach the session bus: ") +
                          (error != nullptr ? error->message : "no address"));
      if (error != nullptr) g_error_free(error);
      g_main_context_pop_thread_default(raw->context_);
      return;
    }
    g_dbus_connection_set_exit_on_close(raw->connection_, FALSE);
    connected.set_value({});
    g_main_loop_run(raw->loop_);
    g_main_context_pop_thread_default(raw->context_);
  });
  why = result.get();
  if (!why.empty()) return nullptr;
  return bus;
}

PortalBus::~PortalBus() {
  if (connection_ != nullptr) {
    runAndWait([this] {
      for (Pending* p : pending_) {
        g_dbus_connection_signal_unsubscribe(connection_, p->subscription);
        for (auto& [path, results] : p->early) g_variant_unref(results);
        delete p;
      }
      pending_.clear();
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
      connection_ = nullptr;
    });
  }
  if (loop_ != nullptr) g_main_loop_quit(loop_);
  if (thread_.joinable()) thread_.join();
  if (loop_ != nullptr) g_main_loop_unref(loop_);
  if (context_ != nullptr) g_main_context_unref(context_);
}

void PortalBus::run(std::function<void()> work) {
  g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, runInvocation, new Invocation{std::move(work)},
                             freeInvocation);
}

void PortalBus::runAndWait(const std::function<void()>& work) {
  if (g_main_context_is_owner(context_)) {
    work();
    return;
  }
  std::promise<void> finished;
  run([&] {
    work();
    finished.set_value();
  });
  finished.get_future().wait();
}

void PortalBus::finish(Pending* p, unsigned response, GVariant* results) {
  PortalBus* bus = p->bus;
  g_dbus_connection_signal_unsubscribe(bus->connection_, p->subscription);
  bus->pending_.erase(p);
  RequestDone callback = std::move(p->done);
  for (auto& [path, early] : p->early) g_variant_unref(early);
  delete p;
  callback(response, results);
}

std::string PortalBus::token() { return "quindle_" + std::to_string(++counter_); }

void PortalBus::request(const char* interface, const char* method, GVariant* parameters, const std::string& token,
                        RequestDone done) {
  auto* pending = new Pending{};
  pending->bus = this;
  pending->done = std::move(done);
  std::string sender = g_dbus_connection_get_unique_name(connection_);
  if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  pending->predicted = std::string(kPortalPath) + "/request/" + sender + "/" + token;
  pending_.insert(pending);

  static auto onResponse = +[](GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
                               GVariant* parameters, gpointer data) {
    auto* p = static_cast<Pending*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    guint32 response = 2;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response, &results);
    if (path == p->predicted || (!p->handle.empty() && path == p->handle)) {
      finish(p, response, results);
    } else if (!p->replied) {
      p->early.emplace_back(path, g_variant_ref(parameters));
    }
    g_variant_unref(results);
  };
  pending->subscription =
      g_dbus_connection_signal_subscribe(connection_, nullptr, "org.freedesktop.portal.Request", "Response", nullptr,
                                         nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onResponse, pending, nullptr);

  struct Call {
    PortalBus* bus;
    Pending* pending;
  };
  static auto onReply = +[](GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // Answered already (a Response on the predicted path came first), or the bus went away.
    if (!call->bus->pending_.contains(call->pending)) {
      if (reply != nullptr) g_variant_unref(reply);
      if (error != nullptr) g_error_free(error);
      return;
    }
    Pending* p = call->pending;
    p->replied = true;
    if (reply == nullptr) {
      if (error != nullptr) g_error_free(error);
      finish(p, 2, nullptr);
      return;
    }
    const gchar* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    p->handle = handle;
    g_variant_unref(reply);
    for (auto& [path, results] : p->early) {
      if (path == p->handle) {
        GVariant* found = g_variant_ref(results);
        guint32 response = 2;
        GVariant* inner = nullptr;
        g_variant_get(found, "(u@a{sv})", &response, &inner);
        g_variant_unref(found);
        finish(p, response, inner);
        g_variant_unref(inner);
        return;
      }
    }
  };
  g_dbus_connection_call(connection_, kPortalName, kPortalPath, interface, method, parameters, G_VARIANT_TYPE("(o)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, onReply, new Call{this, pending});
}

}  // namespace quindle::platform::desktop::portal
