/*
 * Tells which Claude session the desktop app shows, opens a session by deep link and waits until
 * one is in front. sessionInFront takes a title from the window or, failing that, from a walk run
 * through CommandRunner; both ways end in decide, which maps the title to a session or falls back
 * to the session files. waitUntilInFront repeats that question through the scheduler until the
 * session matches or the deadline has passed. Delayed callbacks hold a weak_ptr to alive_ and do
 * nothing once the object is gone.
 */
#include "app/targets/claude/ClaudeDesktop.h"

#include <utility>

#include "app/targets/claude/ClaudeTitles.h"
#include "platform/desktop/DesktopEntries.h"

namespace quindle::app {
namespace {

// Folds ASCII letters only, so the result does not depend on the locale; other bytes must match
// exactly.
bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Percent-encodes all but the unreserved characters, so that an id reaches the app as it is.
std::string queryValue(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : value) {
    // char may be signed: a byte such as 0xC3 would then be negative and index kHex before its
    // start. As unsigned, '/' (0x2F) gives "%2F".
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    }
  }
  return out;
}

}  // namespace

// One wait, shared by all its polling steps. The deadline is a fixed point in time, so repeated
// steps do not extend it.
struct ClaudeDesktop::Wait {
  Session session;
  Scheduler::TimePoint deadline;
  std::function<void(bool)> done;
};

ClaudeDesktop::ClaudeDesktop(Scheduler& scheduler, CommandRunner& runner, ClaudeSessions& sessions, Ports ports)
    : scheduler_(scheduler), runner_(runner), sessions_(sessions), ports_(std::move(ports)) {}

ClaudeDesktop::~ClaudeDesktop() { *alive_ = false; }

bool ClaudeDesktop::isClaudeWindowClass(std::string_view instance, std::string_view className) {
  return equalNoCase(className, kWindowClass) || equalNoCase(instance, kWindowClass);
}

bool ClaudeDesktop::isInstalled() {
  return platform::desktop::handlerInstalled("x-scheme-handler/" + std::string(kScheme));
}

std::string ClaudeDesktop::deepLink(std::string_view sessionID) {
  return std::string(kScheme) + "://code/continue?session=" + queryValue(sessionID);
}

void ClaudeDesktop::open(const Session& session) {
  // The result of the command is dropped; whether the session really came up is what
  // waitUntilInFront finds out.
  runner_.run({"xdg-open", {deepLink(session.id)}}, std::chrono::seconds(10), [](auto) {});
}

void ClaudeDesktop::sessionInFront(int pid, std::function<void(std::optional<Session>)> done) {
  auto sessions = sessions_.all();
  Titles titles;
  for (const auto& s : sessions) titles.insert(s.title);

  // The window title is at hand on this thread; the walk is not.
  if (const auto windowTitle = ports_.windowTitle ? ports_.windowTitle(pid) : std::nullopt) {
    const auto known = [&](const std::string& t) { return titles.contains(t); };
    if (auto title = ClaudeTitles::knownTitle(*windowTitle, known)) {
      ClaudeWindowWalk::Result read{std::move(*title),
                                    "Fenstertitel: " + *windowTitle + " \xE2\x86\x92 aus dem Fenstertitel"};
      // Posted instead of called directly, so that done runs after this function has returned, as
      // it does after a walk.
      scheduler_.post([this, alive = std::weak_ptr<bool>(alive_), sessions = std::move(sessions),
                       read = std::move(read), done = std::move(done)] {
        if (alive.lock()) decide(sessions, read, done);
      });
      return;
    }
  }
  // The job gets its own copy of readWindow and the titles and does not touch this object, since
  // it runs on another thread. The completion keeps the session list from before the walk.
  runner_.perform<ClaudeWindowWalk::Result>(
      [readWindow = ports_.readWindow, pid, titles = std::move(titles)] {
        if (!readWindow) return ClaudeWindowWalk::Result{std::nullopt, "kein Fenster (AX 0)"};
        return readWindow(pid, titles);
      },
      [this, alive = std::weak_ptr<bool>(alive_), sessions = std::move(sessions),
       done = std::move(done)](ClaudeWindowWalk::Result read) {
        if (alive.lock()) decide(sessions, read, done);
      });
}

void ClaudeDesktop::decide(const std::vector<Session>& sessions, const ClaudeWindowWalk::Result& read,
                           const std::function<void(std::optional<Session>)>& done) {
  if (!read.title) {
    auto byFiles = sessions_.focusedByFiles();
    ports_.log("claude session in front NOT readable from window (" + read.note + ") \xE2\x86\x92 files say " +
               (byFiles ? byFiles->title : std::string("-")));
    done(std::move(byFiles));
    return;
  }
  std::optional<Session> best;
  for (const auto& s : sessions) {
    // Several sessions may share a title; the most recent wins, and on a tie the first. A title
    // that no session carries gives an empty answer, without asking the files.
    if (s.title == *read.title && (!best || s.recency() > best->recency())) best = s;
  }
  ports_.log("claude session in front (window): " + *read.title + " \xC2\xB7 " + read.note);
  done(std::move(best));
}

void ClaudeDesktop::waitUntilInFront(Session session, Scheduler::Duration timeout, std::function<void(bool)> done) {
  waitStep(std::make_shared<Wait>(Wait{std::move(session), scheduler_.now() + timeout, std::move(done)}));
}

void ClaudeDesktop::waitStep(const std::shared_ptr<Wait>& wait) {
  const auto again = [this, alive = std::weak_ptr<bool>(alive_), wait](Scheduler::Duration delay) {
    scheduler_.after(delay, [this, alive, wait] {
      if (alive.lock()) waitStep(wait);
    });
  };
  const auto front = ports_.frontPid();
  if (!front) {
    // With a timeout of 1000 ms and the app away, the polls fall at about 0, 250, 500, 750 and
    // 1000 ms; the next, at 1250 ms, is past the deadline and answers false.
    if (scheduler_.now() > wait->deadline) return wait->done(false);
    return again(kPollWhileAway);
  }
  // Using this here needs no check of its own, because sessionInFront calls back only while the
  // object lives. The match is tested before the deadline, so a session that shows up in the last
  // poll still counts.
  sessionInFront(*front, [this, wait, again](std::optional<Session> shown) {
    if (shown && shown->id == wait->session.id) return wait->done(true);
    if (scheduler_.now() > wait->deadline) return wait->done(false);
    again(kPollWhileOther);
  });
}

}  // namespace quindle::app
