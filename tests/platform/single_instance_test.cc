#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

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
  first.instance->listen([&] {
    requests.add();
    return true;
  });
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

// A first start that holds the data folder but does not answer (its window
// frozen, or still not there): a later start gives up after 5 s and says so.
TEST(SingleInstance, LaterStartWaitsAtMostFiveSecondsForAnAnswer) {
  tr::testing::TempDir dir;
  SingleInstance::Claim first = SingleInstance::claim(dir.path());
  ASSERT_EQ(first.outcome, Outcome::kFirst) << first.error;
  for (const bool listening : {false, true}) {
    SCOPED_TRACE(listening ? "the window does not come forward" : "not listening");
    if (listening) first.instance->listen([] { return false; });
    const auto started = std::chrono::steady_clock::now();
    auto later = std::async(std::launch::async, [&] { return SingleInstance::claim(dir.path()); });
    const bool ended = later.wait_for(std::chrono::seconds(15)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the later start still waits";
    if (!ended) first.instance.reset();  // ends its wait
    SingleInstance::Claim claim = later.get();
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(claim.outcome, Outcome::kRunningNoAnswer);
    EXPECT_EQ(claim.error, "Connection timed out (os error 110)");
    EXPECT_GE(waited, std::chrono::milliseconds(4900));
    if (!ended) return;
  }
}

// A first start that ends before its window came (it could not open the
// display) never has a later start report its window; the later start takes
// the data folder itself.
TEST(SingleInstance, FirstStartEndingUnansweredLeavesTheFolderToTheLaterOne) {
  tr::testing::TempDir dir;
  SingleInstance::Claim first = SingleInstance::claim(dir.path());
  ASSERT_EQ(first.outcome, Outcome::kFirst) << first.error;
  auto later = std::async(std::launch::async, [&] { return SingleInstance::claim(dir.path()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the later start is waiting for an answer
  first.instance.reset();
  SingleInstance::Claim claim = later.get();
  EXPECT_EQ(claim.outcome, Outcome::kFirst) << claim.error;
  EXPECT_NE(claim.instance, nullptr);
}

}  // namespace
}  // namespace tr::platform
