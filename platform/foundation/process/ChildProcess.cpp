#include "platform/foundation/process/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quindle::platform::process {

namespace {

void closeFd(int& fd) noexcept {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// Owns the posix_spawn helper objects so that every early throw releases them.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  bool haveActions = false;
  bool haveAttr = false;
  ~SpawnSetup() {
    if (haveActions) posix_spawn_file_actions_destroy(&actions);
    if (haveAttr) posix_spawnattr_destroy(&attr);
  }
};

void check(int rc, const char* what) {
  if (rc != 0) throw std::system_error(rc, std::generic_category(), what);
}

ExitStatus fromWaitStatus(int status) {
  ExitStatus s;
  if (WIFEXITED(status)) {
    s.exited = true;
    s.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    s.signal = WTERMSIG(status);
  }
  return s;
}

}  // namespace

std::string ExitStatus::describe() const {
  if (exited) return "exit status " + std::to_string(code);
  return "signal " + std::to_string(signal);
}

ChildProcess ChildProcess::spawn(const std::string& program, const std::vector<std::string>& args,
                                 const SpawnOptions& options) {
  // O_CLOEXEC on every end: a child spawned by another thread at the same moment must not inherit
  // the write end of our child's stdin, or our child would never see its input end.
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  auto closeAll = [&] {
    closeFd(in[0]);
    closeFd(in[1]);
    closeFd(out[0]);
    closeFd(out[1]);
  };
  if (options.pipeStdin && ::pipe2(in, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe for child stdin");
  }
  if (options.pipeStdout && ::pipe2(out, O_CLOEXEC) != 0) {
    const int err = errno;
    closeAll();
    throw std::system_error(err, std::generic_category(), "pipe for child stdout");
  }

  pid_t pid = -1;
  try {
    SpawnSetup setup;
    check(posix_spawn_file_actions_init(&setup.actions), "posix_spawn_file_actions_init");
    setup.haveActions = true;
    // dup2 onto 0/1 clears close-on-exec on the target descriptor.
    if (options.pipeStdin) check(posix_spawn_file_actions_adddup2(&setup.actions, in[0], 0), "adddup2 stdin");
    if (options.pipeStdout) check(posix_spawn_file_actions_adddup2(&setup.actions, out[1], 1), "adddup2 stdout");
    if (options.discardStderr) {
      check(posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0), "addopen stderr");
    }

    // The child starts with no blocked signals and default SIGPIPE/SIGTERM handling, whatever the
    // spawning thread had set up for itself.
    check(posix_spawnattr_init(&setup.attr), "posix_spawnattr_init");
    setup.haveAttr = true;
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    check(posix_spawnattr_setsigmask(&setup.attr, &none), "setsigmask");
    check(posix_spawnattr_setsigdefault(&setup.attr, &defaults), "setsigdefault");
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.newProcessGroup) {
      check(posix_spawnattr_setpgroup(&setup.attr, 0), "setpgroup");
      flags |= POSIX_SPAWN_SETPGROUP;
    }
    check(posix_spawnattr_setflags(&setup.attr, flags), "setflags");

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    char** env = environ;
    if (options.environment) {
      for (const auto& e : *options.environment) envp.push_back(const_cast<char*>(e.c_str()));
      envp.push_back(nullptr);
      env = envp.data();
    }
    const int rc = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), env);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start " + program);
  } catch (...) {
    closeAll();
    throw;
  }

  closeFd(in[0]);
  closeFd(out[1]);
  ChildProcess child;
  child.pid_ = pid;
  child.stdin_ = in[1];
  child.stdout_ = out[0];
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

// Both locks are taken together (std::scoped_lock avoids a lock-order deadlock), which the thread-safety
// analysis cannot follow.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept NO_THREAD_SAFETY_ANALYSIS {
  if (this == &other) return *this;
  release();
  std::scoped_lock lock(mutex_, other.mutex_);
  pid_ = std::exchange(other.pid_, -1);
  stdin_ = std::exchange(other.stdin_, -1);
  stdout_ = std::exchange(other.stdout_, -1);
  status_ = std::exchange(other.status_, std::nullopt);
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() noexcept {
  closeFd(stdin_);
  closeFd(stdout_);
  if (pid_ <= 0) return;
  platform::sync::MutexLock lock(mutex_);
  if (!status_) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    while (r < 0 && errno == EINTR) r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0) {
      // Still running: an owner that lets go of a child does not want it any more.
      ::kill(pid_, SIGKILL);
      do {
        r = ::waitpid(pid_, &status, 0);
      } while (r < 0 && errno == EINTR);
    }
  }
  pid_ = -1;
  status_.reset();
}

void ChildProcess::closeStdin() { closeFd(stdin_); }
void ChildProcess::closeStdout() { closeFd(stdout_); }

std::optional<ExitStatus> ChildProcess::tryWait() {
  platform::sync::MutexLock lock(mutex_);
  if (status_ || pid_ <= 0) return status_;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) status_ = fromWaitStatus(status);
  return status_;
}

bool ChildProcess::isRunning() { return pid_ > 0 && !tryWait().has_value(); }

bool ChildProcess::signal(int sig) {
  platform::sync::MutexLock lock(mutex_);
  if (pid_ <= 0 || status_) return false;
  return ::kill(pid_, sig) == 0;
}

bool ChildProcess::signalGroup(int sig) {
  // The group keeps the child's pid as its id for as long as any member lives, so the id cannot name a
  // stranger's group while we still have something to reach.
  if (pid_ <= 0) return false;
  return ::kill(-pid_, sig) == 0;
}

ExitStatus ChildProcess::wait() {
  {
    platform::sync::MutexLock lock(mutex_);
    if (status_) return *status_;
    if (pid_ <= 0) return ExitStatus{};
  }
  // Block without reaping and without the lock, so that signal() from another thread can still
  // reach the child; the zombie keeps the pid from being recycled until tryWait() reaps it.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  if (auto s = tryWait()) return *s;
  return ExitStatus{};
}

}  // namespace quindle::platform::process
