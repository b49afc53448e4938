// One running program per data folder.
//
// The first start holds a lock on "{data folder}/.instance.lock" (flock) for
// its whole life and listens on the unix socket "{data folder}/.instance.sock"
// beside it. A later start finds the lock taken, connects to that socket,
// asks the running program to bring its window forward, and ends once the
// program answers that it has (waiting 5 s at most: a program that has not
// answered by then, such as a frozen one, is reported as such). The lock
// goes with the process however it ends, so a killed program never blocks
// the next start; a socket file it leaves is replaced by the next first start.
// Works without a desktop session bus (also under Xvfb in tests); the data
// folder (mode 0700) keeps other users away from both files.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/result.h"

namespace tr::platform {

inline constexpr char kInstanceLockFile[] = ".instance.lock";
inline constexpr char kInstanceSocketFile[] = ".instance.sock";

class SingleInstance {
 public:
  struct Claim {
    enum class Outcome {
      kFirst,             // this process holds the data folder: `instance`
      kAskedRunning,      // another process holds it and brought its window forward
      kRunningNoAnswer,   // another process holds it but did not answer in time
      kUnavailable,       // the lock or the socket could not be made here
    } outcome;
    std::unique_ptr<SingleInstance> instance;
    std::string error;  // the system's text, for the last two
  };
  // Claims the data folder `data_dir` (which must exist). A later start
  // waits at most 5 s in all for the first one's answer; when the first one
  // ends without answering it tries the lock again within that time.
  static Claim claim(const std::filesystem::path& data_dir);

  // Calls `on_start_again`, on a thread of its own, once for every later
  // start that asks; starts asked before this call are answered now. The
  // later start hears that the window came forward when it returns true,
  // which it should only once the window is there. Call once.
  void listen(std::function<bool()> on_start_again);

  // Stops listening, removes the socket file and releases the lock.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  SingleInstance(int lock_fd, int dir_fd, int listen_fd, int stop_fd);
  void serve(std::function<bool()> on_start_again);

  int lock_fd_;
  int dir_fd_;
  int listen_fd_;
  int stop_fd_;  // an eventfd that ends the listening thread
  std::thread thread_;
};

}  // namespace tr::platform
