#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>

#include "testsupport/temp_dir.h"

namespace tr::platform {
namespace {

using Outcome = SingleInstance::Claim::Outcome;

// Counts the "come forward" requests a first start gets.
struct Requests {
  std::mutex mu;
  std::condition_variable cv;
  int count = 0;
  void add() {
    std::lock_guard<std::mutex> lock(mu);
    ++count;
    cv.notify_all();
  }
  void wait_for(int n) {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return count >= n; });
  }
};

TEST(SingleInstance, LaterStartsBringTheFirstForwardAndEnd) {
  tr::testing::TempDir dir;
  // A socket file left by a killed program does not stop the first start.
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = (dir.path() / kInstanceSocketFile).string();
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  SingleInstance::Claim first = SingleInstance::claim(dir.path());
  ASSERT_EQ(first.outcome, Outcome::kFirst) << first.error;
  ASSERT_NE(first.instance, nullptr);

  // A start while the first is not listening yet is answered once it is.
  auto early = std::async(std::launch::async, [&] { return SingleInstance::claim(dir.path()); });
  Requests requests;
  first.instance->listen([&] { requests.add(); });
  SingleInstance::Claim asked = early.get();
  EXPECT_EQ(asked.outcome, Outcome::kAskedRunning) << asked.error;
  EXPECT_EQ(asked.instance, nullptr);
  requests.wait_for(1);

  SingleInstance::Claim again = SingleInstance::claim(dir.path());
  EXPECT_EQ(again.outcome, Outcome::kAskedRunning) << again.error;
  requests.wait_for(2);

  // Once the first has ended, the next start is the first.
  first.instance.reset();
  SingleInstance::Claim next = SingleInstance::claim(dir.path());
  EXPECT_EQ(next.outcome, Outcome::kFirst) << next.error;
  EXPECT_EQ(requests.count, 2);
}

}  // namespace
}  // namespace tr::platform
