// Application-wide notifications by name, each with an optional file as its object: one part of the
// application posts, others that observe the name are called at once, in the order they subscribed.
// Not thread-safe: post and observe on the main thread (post from elsewhere through the Scheduler).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/Subscription.h"

namespace quindle::app {

// A page (dictation or transcript) was written; the object is the page's file, or none.
inline constexpr std::string_view tarnWickPageSaved = "tarnWickPageSaved";
// The header control asks for the small floating field; no object.
inline constexpr std::string_view tarnWickShowField = "tarnWickShowField";
// The header control asks to take the small floating field down; no object.
inline constexpr std::string_view tarnWickHideField = "tarnWickHideField";
// The small floating field came up, or went down; no object.
inline constexpr std::string_view tarnWickFieldUp = "tarnWickFieldUp";
inline constexpr std::string_view tarnWickFieldDown = "tarnWickFieldDown";
// The general settings ask the main window to start the guided tour; no object.
inline constexpr std::string_view tarnWickStartTour = "tarnWickStartTour";

struct Notification {
  std::string name;
  std::optional<std::filesystem::path> object;
};

class NotificationBus {
 public:
  NotificationBus() = default;
  NotificationBus(const NotificationBus&) = delete;
  NotificationBus& operator=(const NotificationBus&) = delete;

  // The application's bus.
  [[nodiscard]] static NotificationBus& standard();

  Subscription observe(std::string_view name, std::function<void(const Notification&)> callback);
  void post(std::string_view name, std::optional<std::filesystem::path> object = std::nullopt);

 private:
  std::map<std::string, ObserverList<Notification>, std::less<>> lists_;
};

}  // namespace quindle::app
