#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "base/os_error.h"

namespace tr::platform {
namespace {

constexpr char kShowRequest[] = "show\n";
// The first start's answer once its window has come forward.
constexpr char kShownAnswer[] = "shown\n";
// A later start waits this long in all for the first one's answer: for its
// socket, which the first start creates right after taking the lock, and for
// its window, which may still be on its way.
constexpr auto kAnswerWait = std::chrono::seconds(5);
constexpr auto kConnectPause = std::chrono::milliseconds(50);

using Clock = std::chrono::steady_clock;

// The socket's address through the data folder's descriptor, so that a long
// data folder path never overflows sun_path.
bool socket_address(int dir_fd, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  const std::string path = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + kInstanceSocketFile;
  if (path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size());
  return true;
}

int close_keep_errno(int fd, int err) {
  if (fd >= 0) ::close(fd);
  return err;
}

// Milliseconds left until `deadline`, at least 1.
int millis_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 1;
}

// The first start ended (or closed the connection) without answering.
constexpr int kEndedUnanswered = ECONNRESET;

// Asks the program holding the lock to come forward and waits for its answer
// until `deadline`. Returns 0 once answered; ENOENT or ECONNREFUSED when no
// one listens on the socket yet, kEndedUnanswered when the connection ended
// without the answer, ETIMEDOUT when none came in time, or another errno.
int ask_first_start(int dir_fd, Clock::time_point deadline) {
  sockaddr_un addr;
  if (!socket_address(dir_fd, &addr)) return ENAMETOOLONG;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  // A connect to a full backlog waits at most until the deadline as well.
  const int ms = millis_left(deadline);
  timeval timeout{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return close_keep_errno(fd, errno == EAGAIN || errno == EINPROGRESS ? ETIMEDOUT : errno);
  }
  if (::send(fd, kShowRequest, sizeof kShowRequest - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof kShowRequest - 1)) {
    return close_keep_errno(fd, errno == EPIPE ? kEndedUnanswered : errno);
  }
  // The answer comes once the window has come forward; a frozen window never
  // sends it, and a start that failed before its window came closes without it.
  char buf[sizeof kShownAnswer - 1];
  size_t got = 0;
  while (got < sizeof buf) {
    pollfd pfd{fd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, millis_left(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return close_keep_errno(fd, errno);
    if (ready == 0 || Clock::now() >= deadline) return close_keep_errno(fd, ETIMEDOUT);
    const ssize_t n = ::recv(fd, buf + got, sizeof buf - got, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return close_keep_errno(fd, kEndedUnanswered);
    got += static_cast<size_t>(n);
  }
  const bool shown = std::memcmp(buf, kShownAnswer, sizeof buf) == 0;
  return close_keep_errno(fd, shown ? 0 : kEndedUnanswered);
}

}  // namespace

SingleInstance::Claim SingleInstance::claim(const std::filesystem::path& data_dir) {
  using Outcome = Claim::Outcome;
  auto unavailable = [](int err) { return Claim{Outcome::kUnavailable, nullptr, os_error_text(err)}; };
  int dir_fd = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return unavailable(errno);
  int lock_fd = ::openat(dir_fd, kInstanceLockFile, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return unavailable(close_keep_errno(dir_fd, errno));
  const Clock::time_point deadline = Clock::now() + kAnswerWait;
  while (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    if (err != EWOULDBLOCK) {
      ::close(lock_fd);
      return unavailable(close_keep_errno(dir_fd, err));
    }
    err = ask_first_start(dir_fd, deadline);
    if (err == 0) {
      ::close(lock_fd);
      ::close(dir_fd);
      return Claim{Outcome::kAskedRunning, nullptr, {}};
    }
    // Not listening yet, or gone without its window: the lock is tried again
    // (the first start may have ended), until the deadline.
    const bool again = err == ENOENT || err == ECONNREFUSED || err == kEndedUnanswered;
    if (!again || Clock::now() + kConnectPause >= deadline) {
      ::close(lock_fd);
      return Claim{Outcome::kRunningNoAnswer, nullptr, os_error_text(close_keep_errno(dir_fd, again ? ETIMEDOUT : err))};
    }
    std::this_thread::sleep_for(kConnectPause);
  }
  // Ours now: a socket file left by a program that was killed goes.
  ::unlinkat(dir_fd, kInstanceSocketFile, 0);
  sockaddr_un addr;
  int err = 0;
  int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd < 0) {
    err = errno;
  } else if (!socket_address(dir_fd, &addr)) {
    err = ENAMETOOLONG;
  } else if (::bind(listen_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
             ::listen(listen_fd, 16) != 0) {
    err = errno;
  }
  int stop_fd = err == 0 ? ::eventfd(0, EFD_CLOEXEC) : -1;
  if (err == 0 && stop_fd < 0) err = errno;
  if (err != 0) {
    if (listen_fd >= 0) ::close(listen_fd);
    ::close(lock_fd);
    return unavailable(close_keep_errno(dir_fd, err));
  }
  return Claim{Outcome::kFirst, std::unique_ptr<SingleInstance>(new SingleInstance(lock_fd, dir_fd, listen_fd, stop_fd)),
               {}};
}

SingleInstance::SingleInstance(int lock_fd, int dir_fd, int listen_fd, int stop_fd)
    : lock_fd_(lock_fd), dir_fd_(dir_fd), listen_fd_(listen_fd), stop_fd_(stop_fd) {}

void SingleInstance::listen(std::function<bool()> on_start_again) {
  thread_ = std::thread([this, fn = std::move(on_start_again)] { serve(fn); });
}

void SingleInstance::serve(std::function<bool()> on_start_again) {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Only the request line counts; a peer that sends nothing is dropped
    // without waiting long.
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char buf[sizeof kShowRequest - 1];
    size_t got = 0;
    while (got < sizeof buf) {
      ssize_t n = ::recv(fd, buf + got, sizeof buf - got, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got == sizeof buf && std::memcmp(buf, kShowRequest, sizeof buf) == 0 && on_start_again()) {
      (void)::send(fd, kShownAnswer, sizeof kShownAnswer - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    ::close(fd);
  }
}

SingleInstance::~SingleInstance() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    (void)::write(stop_fd_, &one, sizeof one);
    thread_.join();
  }
  ::close(stop_fd_);
  ::close(listen_fd_);
  // Removed while the lock is still held: the next first start makes its own.
  ::unlinkat(dir_fd_, kInstanceSocketFile, 0);
  ::close(dir_fd_);
  ::close(lock_fd_);
}

}  // namespace tr::platform
