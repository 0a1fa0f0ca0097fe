#include "platform/desktop/kwin/KWinBridge.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/desktop/kwin/KWinScript.h"
#include "platform/desktop/portal/PortalBus.h"

namespace quindle::platform::desktop::kwin {

namespace fs = std::filesystem;

struct BridgeCalls {
  static void received(KWinBridge* bridge, const std::string& method, const std::string& json) {
    bridge->received(method, json);
  }
};

namespace {

constexpr const char* kIntrospection = R"xml(<node>
  <interface name="com.tarnwick.dictation.KWinWindows">
    <method name="Report"><arg name="json" type="s" direction="in"/></method>
    <method name="Activated"><arg name="json" type="s" direction="in"/></method>
  </interface>
</node>)xml";

void onMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
              GDBusMethodInvocation* invocation, gpointer data) {
  const gchar* json = nullptr;
  g_variant_get(parameters, "(&s)", &json);
  BridgeCalls::received(static_cast<KWinBridge*>(data), method, json != nullptr ? json : "");
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable kVTable = {onMethod, nullptr, nullptr, {}};

int milliseconds(std::chrono::milliseconds limit) { return static_cast<int>(std::max<long>(1, limit.count())); }

// Calls kwin; the reply (owned), or nullptr with `why`.
GVariant* callKWin(GDBusConnection* connection, const std::string& path, const char* interface, const char* method,
                   GVariant* parameters, std::chrono::milliseconds limit, std::string& why) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(connection, kKWinService, path.c_str(), interface, method, parameters, nullptr,
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, milliseconds(limit), nullptr, &error);
  if (reply == nullptr) {
    why = error != nullptr ? error->message : "no answer";
    if (error != nullptr) g_error_free(error);
  }
  return reply;
}

// Written whole under a temporary name first: kwin never reads half a script.
bool writeScript(const fs::path& file, const std::string& text, std::string& why) {
  const fs::path partial = file.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
      why = "cannot write " + partial.string();
      return false;
    }
  }
  std::error_code error;
  fs::rename(partial, file, error);
  if (error) {
    why = "cannot write " + file.string() + ": " + error.message();
    return false;
  }
  return true;
}

fs::path scriptFolder(const std::string& folder) {
  if (!folder.empty()) return folder;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime != nullptr && *runtime != '\0' ? fs::path(runtime) : fs::temp_directory_path();
}

fs::path scriptFile(const std::string& folder, const std::string& plugin) {
  return scriptFolder(folder) / ("quindle-kwin-" + std::to_string(::getpid()) + "-" + plugin + ".js");
}

}  // namespace

KWinBridge::KWinBridge(Options options) : options_(std::move(options)) {}

std::unique_ptr<KWinBridge> KWinBridge::open(const Options& options, std::string& why) {
  std::unique_ptr<KWinBridge> bridge(new KWinBridge(options));
  bridge->bus_ = portal::PortalBus::open(options.bus, why);
  if (!bridge->bus_) return nullptr;
  GDBusConnection* connection = bridge->bus_->connection();
  std::string registered;
  bridge->bus_->runAndWait([&] {
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (node != nullptr) {
      bridge->registration_ = g_dbus_connection_register_object(connection, kReportPath, node->interfaces[0], &kVTable,
                                                                bridge.get(), nullptr, &error);
      g_dbus_node_info_unref(node);
    }
    if (bridge->registration_ == 0) registered = error != nullptr ? error->message : "cannot register";
    if (error != nullptr) g_error_free(error);
  });
  if (!registered.empty()) {
    why = "cannot offer the object the KWin script reports to: " + registered;
    return nullptr;
  }
  const ReportTarget target{g_dbus_connection_get_unique_name(connection), kReportPath, kReportInterface};
  // A reporter of an earlier run under the same name would refuse the new one.
  bridge->unload(options.plugin);
  bridge->reporterFile_ = scriptFile(options.folder, options.plugin).string();
  if (!writeScript(bridge->reporterFile_, reporterScript(target), why)) return nullptr;
  if (!bridge->loadAndRun(options.plugin, bridge->reporterFile_, why)) return nullptr;
  if (!bridge->waitForReport(0)) {
    why = "the KWin script did not report within " + std::to_string(options.limit.count()) + " ms";
    return nullptr;
  }
  return bridge;
}

KWinBridge::~KWinBridge() {
  if (!bus_) return;
  if (!reporterFile_.empty()) {
    unload(options_.plugin);
    std::error_code ignored;
    fs::remove(reporterFile_, ignored);
  }
  if (registration_ != 0) {
    bus_->runAndWait([this] { g_dbus_connection_unregister_object(bus_->connection(), registration_); });
  }
  bus_.reset();
}

bool KWinBridge::loadAndRun(const std::string& plugin, const std::string& file, std::string& why) {
  GDBusConnection* connection = bus_->connection();
  GVariant* loaded = callKWin(connection, "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                              g_variant_new("(ss)", file.c_str(), plugin.c_str()), options_.limit, why);
  if (loaded == nullptr) {
    why = "kwin did not load the script: " + why;
    return false;
  }
  gint32 id = -1;
  if (g_variant_is_of_type(loaded, G_VARIANT_TYPE("(i)"))) g_variant_get(loaded, "(i)", &id);
  g_variant_unref(loaded);
  if (id < 0) {
    why = "kwin refused to load the script " + file;
    return false;
  }
  // Plasma 6 names a loaded script /Scripting/Script<id>, Plasma 5 /<id>.
  for (const std::string& path : {"/Scripting/Script" + std::to_string(id), "/" + std::to_string(id)}) {
    std::string failed;
    if (GVariant* ran = callKWin(connection, path, "org.kde.kwin.Script", "run", nullptr, options_.limit, failed)) {
      g_variant_unref(ran);
      // The other path's failure, tried first, is no failure of this run.
      why.clear();
      return true;
    }
    why = "kwin did not run the script: " + failed;
  }
  unload(plugin);
  return false;
}

void KWinBridge::unload(const std::string& plugin) {
  std::string ignored;
  if (GVariant* reply = callKWin(bus_->connection(), "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                                 g_variant_new("(s)", plugin.c_str()), options_.limit, ignored)) {
    g_variant_unref(reply);
  }
}

void KWinBridge::received(const std::string& method, const std::string& json) {
  std::lock_guard lock(mutex_);
  if (method == "Activated") {
    if (const auto answer = kwinActivation(json)) answers_[answer->request] = answer->found;
    changed_.notify_all();
    return;
  }
  auto report = kwinReport(json);
  if (!report) return;
  if (!report->active.empty() && report->active != lastActive_) activeSince_[report->active] = ++activations_;
  lastActive_ = report->active;
  std::vector<KnownWindow> windows;
  windows.reserve(report->windows.size());
  for (auto& w : report->windows) {
    auto [it, added] = numbers_.try_emplace(w.id, nextNumber_);
    if (added) ++nextNumber_;
    const auto since = activeSince_.find(w.id);
    KnownWindow known;
    known.number = it->second;
    known.activeSince = since != activeSince_.end() ? since->second : 0;
    known.focused = w.id == report->active;
    known.window = std::move(w);
    windows.push_back(std::move(known));
  }
  windows_ = std::move(windows);
  ++reports_;
  changed_.notify_all();
}

std::vector<KnownWindow> KWinBridge::windows() const {
  std::lock_guard lock(mutex_);
  return windows_;
}

std::uint64_t KWinBridge::reports() const {
  std::lock_guard lock(mutex_);
  return reports_;
}

bool KWinBridge::waitForReport(std::uint64_t seen) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, options_.limit, [&] { return reports_ > seen; });
}

bool KWinBridge::activate(std::uint64_t number) {
  std::string id;
  unsigned long request = 0;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [kwinId, n] : numbers_) {
      if (n == number) id = kwinId;
    }
    request = nextRequest_++;
  }
  if (!isKWinWindowId(id)) return false;
  const ReportTarget target{g_dbus_connection_get_unique_name(bus_->connection()), kReportPath, kReportInterface};
  const std::string plugin = options_.plugin + "-activate-" + std::to_string(request);
  const fs::path file = scriptFile(options_.folder, plugin);
  std::string why;
  bool found = false;
  if (writeScript(file, activationScript(target, id, request), why) && loadAndRun(plugin, file.string(), why)) {
    std::unique_lock lock(mutex_);
    if (changed_.wait_for(lock, options_.limit, [&] { return answers_.contains(request); })) {
      found = answers_[request];
    }
    // An answer that came after its request gave up is of no use either.
    std::erase_if(answers_, [request](const auto& answer) { return answer.first <= request; });
  }
  unload(plugin);
  std::error_code ignored;
  fs::remove(file, ignored);
  return found;
}

}  // namespace quindle::platform::desktop::kwin
