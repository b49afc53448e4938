// Starting helper programs by argument vector. No shell is involved: the
// program is looked up on PATH and receives exactly the given arguments.
// The child's standard streams are connected to /dev/null, so a helper can
// never write into our own output.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/result.h"

namespace tr::platform {

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // Runs argv[0] with argv and waits up to `timeout` for it to end. Returns
  // its exit status (a process killed by a signal or still running at the
  // timeout, which is then killed, gives -1). Error: the system's text when
  // the program cannot be started.
  virtual Result<int> run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) = 0;
  // Starts argv[0] with argv and returns without waiting; the child is
  // reaped in the background. Error: the system's text.
  virtual Status start(const std::vector<std::string>& argv) = 0;
};

// The posix_spawn implementation. Thread-safe; a process-wide instance.
ProcessLauncher& system_process_launcher();

}  // namespace tr::platform
