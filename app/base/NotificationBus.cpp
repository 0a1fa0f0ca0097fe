#include "app/base/NotificationBus.h"

namespace quindle::app {

NotificationBus& NotificationBus::standard() {
  static NotificationBus bus;
  return bus;
}

Subscription NotificationBus::observe(std::string_view name, std::function<void(const Notification&)> callback) {
  auto it = lists_.find(name);
  if (it == lists_.end()) it = lists_.emplace(std::string(name), ObserverList<Notification>{}).first;
  return it->second.add(std::move(callback));
}

void NotificationBus::post(std::string_view name, std::optional<std::filesystem::path> object) {
  auto it = lists_.find(name);
  if (it == lists_.end()) return;
  // The list is copied so that an observer may subscribe to this name while it is being notified.
  const ObserverList<Notification> list = it->second;
  list.notify(Notification{std::string(name), std::move(object)});
}

}  // namespace quindle::app
