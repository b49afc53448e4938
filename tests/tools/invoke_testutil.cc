/*
 * Starts the tool as a child process, takes its standard output through a pipe and its standard
 * error through a file, and returns both with the exit status. SetUp creates the home folder that
 * run_invoke then passes as HOME. That folder lasts for the whole test, while the stderr file is
 * emptied on each run.
 */
#include "tools/invoke_testutil.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace tr::testing {

void InvokeFixture::SetUp() { std::filesystem::create_directories(home()); }

InvokeOutcome InvokeFixture::run_invoke(const std::vector<std::string>& args,
                                        const std::vector<std::string>& extra_env) {
  std::string bin = std::string(TR_BINARY_DIR) + "/tredaction-invoke";
  std::vector<std::string> argv = wrapper_;
  argv.push_back(bin);
  argv.insert(argv.end(), args.begin(), args.end());
  // This list replaces the environment of the test process, so a variable set there reaches the
  // tool only if extra_env names it.
  std::vector<std::string> env = {"HOME=" + home().string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  // These hold pointers into argv and env, which must not change until the spawn.
  std::vector<char*> av, ev;
  for (auto& a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  for (auto& e : env) ev.push_back(e.data());
  ev.push_back(nullptr);

  // stderr goes to a file so that neither pipe can fill up and block.
  int out_pipe[2];
  EXPECT_EQ(::pipe(out_pipe), 0);
  std::string err_path = (dir_.path() / "stderr.txt").string();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_addclose(&fa, out_pipe[0]);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid;
  int rc = ::posix_spawn(&pid, argv.front().c_str(), &fa, nullptr, av.data(), ev.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(out_pipe[1]);
  InvokeOutcome r;
  if (rc != 0) {
    ::close(out_pipe[0]);
    ADD_FAILURE() << "cannot start " << bin;
    return r;
  }
  // A command that never answers is a failure of its own, not a test run
  // that hangs: the process is ended after a generous wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  char buf[4096];
  for (;;) {
    pollfd p{out_pipe[0], POLLIN, 0};
    // Waking after 500 ms lets the loop check the deadline while the child is silent.
    int ready = ::poll(&p, 1, 500);
    if (ready == 0) {
      if (std::chrono::steady_clock::now() < deadline) continue;
      ::kill(pid, SIGKILL);
      ADD_FAILURE() << "tredaction-invoke did not end: " << args.front();
      break;
    }
    if (ready < 0 && errno == EINTR) continue;
    ssize_t n = ready < 0 ? -1 : ::read(out_pipe[0], buf, sizeof buf);
    // Zero means that no write end is open any more, which is why the parent closed its own after
    // the spawn.
    if (n <= 0) break;
    r.out.append(buf, static_cast<size_t>(n));
  }
  ::close(out_pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal, such as the SIGKILL above, gives -1.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = read_test_file(err_path);
  return r;
}

}  // namespace tr::testing
