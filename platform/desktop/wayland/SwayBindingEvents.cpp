#include "platform/desktop/wayland/SwayBindingEvents.h"

#include "platform/desktop/wayland/SwayKeyBindings.h"
#include "platform/foundation/json/Json.h"

namespace quindle::platform::desktop::wayland {

std::unique_ptr<SwayBindingEvents> SwayBindingEvents::subscribe(const std::string& path, std::string& why) {
  auto ipc = SwayIpc::connect(path, why);
  if (!ipc) return nullptr;
  const auto reply = ipc->request(SwayIpc::subscribe, R"(["binding"])", why);
  if (!reply) return nullptr;
  const auto parsed = nlohmann::json::parse(*reply, nullptr, false);
  if (!parsed.is_object() || !parsed.value("success", false)) {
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
    wait = std::chrono::milliseconds(0);
    if (message->type != SwayIpc::kBindingEvent) continue;
    const auto event = nlohmann::json::parse(message->payload, nullptr, false);
    if (!event.is_object() || event.value("change", std::string()) != "run" || !event.contains("binding") ||
        !event["binding"].is_object()) {
      continue;
    }
    const std::string action = SwayKeyBindings::actionOf(event["binding"].value("command", std::string()));
    if (!action.empty()) actions.push_back(action);
  }
}

}  // namespace quindle::platform::desktop::wayland
