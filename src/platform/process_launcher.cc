/*
 * Starts programs from argument vectors, without a shell, and reaps each child. Both entry points
 * share spawn: run polls the child until it ends or its time is up, while start returns at once
 * and leaves the wait to a detached thread. A failed spawn is an Error; a child that started but
 * gave no exit code is reported by run as -1.
 */
#include "platform/process_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/os_error.h"

extern char** environ;

namespace tr::platform {
namespace {

Result<pid_t> spawn(const std::vector<std::string>& argv) {
  if (argv.empty()) return Error(os_error_text(EINVAL));
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers borrow argv's strings, which outlive the spawn call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child neither reads the program's input nor writes into its output.
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal dispositions and an empty mask,
  // whatever the calling thread has blocked.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  // Looks the program up in PATH, and returns the error number instead of setting errno.
  int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Error(os_error_text(rc));
  return pid;
}

int wait_status(pid_t pid, int options, bool* done) {
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, options);
    if (r < 0 && errno == EINTR) continue;
    // Zero comes back only with WNOHANG, while the child is still running.
    if (r == 0) {
      *done = false;
      return -1;
    }
    *done = true;
    if (r < 0) return -1;
    // A child ended by a signal has no exit code and gives -1, as a time-out in run does.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
}

class SystemLauncher : public ProcessLauncher {
 public:
  Result<int> run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) override {
    Result<pid_t> pid = spawn(argv);
    if (!pid.ok()) return Error(pid.error());
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      bool done = false;
      int code = wait_status(*pid, WNOHANG, &done);
      if (done) return code;
      // Tested after the poll, so even a zero timeout looks at the child once.
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(*pid, SIGKILL);
        // Blocks until the killed child is reaped, so no zombie remains.
        wait_status(*pid, 0, &done);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  Status start(const std::vector<std::string>& argv) override {
    Result<pid_t> pid = spawn(argv);
    if (!pid.ok()) return Error(pid.error());
    pid_t child = *pid;
    // Reap the child when it ends so that it leaves no zombie behind.
    std::thread([child] {
      bool done = false;
      wait_status(child, 0, &done);
    }).detach();
    return Status::Ok();
  }
};

}  // namespace

ProcessLauncher& system_process_launcher() {
  // Never deleted, so the reference stays usable during static destruction.
  static SystemLauncher* launcher = new SystemLauncher();
  return *launcher;
}

}  // namespace tr::platform
