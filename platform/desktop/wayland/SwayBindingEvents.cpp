/*
 * Turns sway's binding events into the names of our own actions. subscribe() asks for the events
 * on a fresh IPC connection and hands that connection to the object; read() then drains it, and
 * SwayKeyBindings::actionOf() tells from a binding's command which action it stands for, an empty
 * answer being skipped.
 */
#include "platform/desktop/wayland/SwayBindingEvents.h"

#include <string>
#include <type_traits>

#include "platform/desktop/wayland/SwayKeyBindings.h"
#include "platform/foundation/json/Json.h"

namespace quindle::platform::desktop::wayland {
namespace {

// A field of the kind asked for, else nothing: nlohmann's value() throws on a field of another kind.
template <typename T>
T field(const nlohmann::json& object, const char* key, T otherwise) {
  const auto it = object.find(key);
  if (it == object.end()) return otherwise;
  // Only bool and std::string are handled: another T would fall into the string branch.
  if constexpr (std::is_same_v<T, bool>) {
    return it->is_boolean() ? it->get<bool>() : otherwise;
  } else {
    return it->is_string() ? it->get<std::string>() : otherwise;
  }
}

}  // namespace

std::unique_ptr<SwayBindingEvents> SwayBindingEvents::subscribe(const std::string& path, std::string& why) {
  auto ipc = SwayIpc::connect(path, why);
  if (!ipc) return nullptr;
  const auto reply = ipc->request(SwayIpc::subscribe, R"(["binding"])", why);
  if (!reply) return nullptr;
  // With exceptions off, bad JSON gives a discarded value, which is_object() turns away.
  const auto parsed = nlohmann::json::parse(*reply, nullptr, false);
  if (!parsed.is_object() || !field(parsed, "success", false)) {
    why = "sway refused the subscription to its binding events: " + *reply;
    return nullptr;
  }
  return std::unique_ptr<SwayBindingEvents>(new SwayBindingEvents(std::move(ipc)));
}

std::optional<std::vector<std::string>> SwayBindingEvents::read(std::chrono::milliseconds timeout, std::string& why) {
  std::vector<std::string> actions;
  auto wait = timeout;
  for (;;) {
    const auto message = ipc_->next(wait, why);
    if (!message) {
      if (!why.empty()) return std::nullopt;
      return actions;
    }
    // Only the first message is waited for; after it, whatever its type, the loop takes just what
    // has already arrived.
    wait = std::chrono::milliseconds(0);
    if (message->type != SwayIpc::kBindingEvent) continue;
    const auto event = nlohmann::json::parse(message->payload, nullptr, false);
    // The order matters: operator[] on a const object needs the key to exist, so contains() comes
    // first.
    if (!event.is_object() || field(event, "change", std::string()) != "run" || !event.contains("binding") ||
        !event["binding"].is_object()) {
      continue;
    }
    const std::string action = SwayKeyBindings::actionOf(field(event["binding"], "command", std::string()));
    if (!action.empty()) actions.push_back(action);
  }
}

}  // namespace quindle::platform::desktop::wayland
