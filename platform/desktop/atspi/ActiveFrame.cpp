#include "platform/desktop/atspi/ActiveFrame.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "platform/desktop/atspi/BusCall.h"

namespace quindle::platform::desktop::atspi {

namespace {

struct Search {
  std::optional<ActiveFrame> found;
  Reference frame;  // the found frame's element
  bool timedOut = false;
};

// The process of the application at bus name `name`, asked by `deadline` once for the name's life.
std::optional<int> processOf(const Connection& bus, const std::string& name, BusClock::time_point deadline,
                             std::map<std::string, int, std::less<>>& processes, CallError& error) {
  if (const auto known = processes.find(name); known != processes.end()) return known->second;
  const auto pid = processOf(bus, name, deadline, &error);
  if (pid) processes.emplace(name, *pid);
  return pid;
}

// The active frame of application `app` of process `pid`, asked by `deadline`.
Search activeFrameOf(const Connection& bus, const Reference& app, int pid, BusClock::time_point deadline) {
  Search out;
  const auto failed = [&out](CallError error) {
    out.timedOut = error == CallError::timedOut;
    return error != CallError::none;
  };
  const Reply frames = call(bus, app, kAccessibleInterface, "GetChildren", nullptr, "(a(so))", deadline);
  if (failed(frames.error)) return out;
  for (const Reference& frame : referencesOf(frames)) {
    const Reply state = call(bus, frame, kAccessibleInterface, "GetState", nullptr, "(au)", deadline);
    if (state.error == CallError::timedOut) return {std::nullopt, {}, true};
    const auto states = statesOf(state);
    if (!states || !states->has(kStateActive) || states->has(kStateDefunct)) continue;

    ActiveFrame active;
    active.pid = pid;
    CallError error = CallError::none;
    active.title = nameProperty(bus, frame, "Name", deadline, &error).value_or("");
    if (error == CallError::timedOut) return {std::nullopt, {}, true};
    active.application = nameProperty(bus, app, "Name", deadline, &error).value_or("");
    if (error == CallError::timedOut) return {std::nullopt, {}, true};
    active.element = frame.name + frame.path;
    out.found = std::move(active);
    out.frame = frame;
    return out;
  }
  return out;
}

// The frame found last, asked first at the next reading: the user mostly stays in one window between a
// dictation's start and its paste, and that frame's application alone then answers, in two calls, however
// many applications are on the bus.
struct LastFrame {
  Reference frame;
  int pid = 0;
  std::string application;  // the application's name, fixed for its bus name's life
};

// Frame `last` read again by `deadline` when it is still the active one: its title anew (a window's title
// follows what it shows), its application's name as found before.
Search stillActive(const Connection& bus, const LastFrame& last, BusClock::time_point deadline) {
  const Reply state = call(bus, last.frame, kAccessibleInterface, "GetState", nullptr, "(au)", deadline);
  if (state.error == CallError::timedOut) return {std::nullopt, {}, true};
  const auto states = statesOf(state);
  if (!states || !states->has(kStateActive) || states->has(kStateDefunct)) return {};
  CallError error = CallError::none;
  const auto title = nameProperty(bus, last.frame, "Name", deadline, &error);
  if (error == CallError::timedOut) return {std::nullopt, {}, true};
  return {ActiveFrame{last.pid, last.application, title.value_or(""), last.frame.name + last.frame.path}, last.frame,
          false};
}

}  // namespace

struct ActiveFrameReader::Buses {
  Connection session;
  Connection accessibility;
  // The process of each application's bus name: a unique name keeps its process for life.
  std::map<std::string, int, std::less<>> processes;
  std::optional<LastFrame> last;
};

ActiveFrameReader::ActiveFrameReader(std::string sessionBus, int ownPid)
    : sessionBus_(std::move(sessionBus)), ownPid_(ownPid > 0 ? ownPid : static_cast<int>(::getpid())) {}

ActiveFrameReader::~ActiveFrameReader() = default;

std::optional<ActiveFrame> ActiveFrameReader::read(std::string& why, std::chrono::milliseconds limit) {
  const BusClock::time_point deadline = BusClock::now() + limit;
  why.clear();
  const auto timedOut = [&why] {
    why = "the accessibility bus did not answer in time";
    return std::nullopt;
  };
  if (buses_ && g_dbus_connection_is_closed(buses_->accessibility.get()) != 0) buses_.reset();
  if (!buses_) {
    auto buses = std::make_unique<Buses>();
    buses->session = connect(sessionBus_);
    if (!buses->session) {
      why = "no session bus";
      return std::nullopt;
    }
    (void)wakeAccessibility(buses->session, deadline);
    CallError error = CallError::none;
    const std::string address = accessibilityAddress(buses->session, deadline, &error);
    if (error == CallError::timedOut) return timedOut();
    buses->accessibility = connect(address);
    if (!buses->accessibility) {
      why = "the accessibility bus cannot be reached";
      return std::nullopt;
    }
    buses_ = std::move(buses);
  }
  const Connection& bus = buses_->accessibility;

  // An application that hangs costs its own share of the limit and is passed over: the one in front still
  // answers.
  bool someTimedOut = false;
  std::string passedOver;  // the last frame's application when it hung: not given a second share
  if (buses_->last) {
    Search again = stillActive(bus, *buses_->last, std::min(deadline, BusClock::now() + kPerApplication));
    if (again.found) return std::move(again.found);
    if (again.timedOut) {
      someTimedOut = true;
      passedOver = buses_->last->frame.name;
    }
    buses_->last.reset();
  }

  const Reply apps = call(bus, registryRoot(), kAccessibleInterface, "GetChildren", nullptr, "(a(so))", deadline);
  if (!apps.value) {
    if (apps.error == CallError::closed) buses_.reset();
    if (apps.error == CallError::timedOut) return timedOut();
    why = "the accessibility registry does not answer";
    return std::nullopt;
  }
  const std::vector<Reference> listed = referencesOf(apps);
  // Names that left the bus are not kept: a session runs for weeks and sees many applications come and go.
  std::erase_if(buses_->processes, [&listed](const auto& known) {
    return std::none_of(listed.begin(), listed.end(),
                        [&known](const Reference& app) { return app.name == known.first; });
  });
  for (const Reference& app : listed) {
    if (BusClock::now() >= deadline) break;
    if (app.name == passedOver) continue;
    const auto until = std::min(deadline, BusClock::now() + kPerApplication);
    CallError error = CallError::none;
    const auto pid = processOf(bus, app.name, until, buses_->processes, error);
    if (error == CallError::timedOut) someTimedOut = true;
    if (!pid || *pid == ownPid_) continue;  // gone from the bus, or this process
    auto frame = activeFrameOf(bus, app, *pid, until);
    if (frame.timedOut) someTimedOut = true;
    if (frame.found) {
      buses_->last = LastFrame{frame.frame, *pid, frame.found->application};
      return std::move(frame.found);
    }
  }
  if (someTimedOut || BusClock::now() >= deadline) return timedOut();
  return std::nullopt;
}

}  // namespace quindle::platform::desktop::atspi
