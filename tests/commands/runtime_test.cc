#include "commands/runtime.h"

#include <gtest/gtest.h>

#include <atomic>

namespace tr::commands {
namespace {

TEST(CancellationToken, CopiesShareOneStickyFlag) {
  CancellationToken a;
  CancellationToken b = a;
  EXPECT_FALSE(b.is_cancelled());
  a.cancel();
  EXPECT_TRUE(b.is_cancelled());
  // A cancelled token ends a wait at once.
  EXPECT_FALSE(b.sleep_for(std::chrono::hours(1)));
  EXPECT_TRUE(CancellationToken().sleep_for(std::chrono::milliseconds(1)));
}

TEST(Runtime, RunsTasksAndWaitsForThem) {
  Runtime& rt = Runtime::shared();
  std::atomic<int> done{0};
  CancellationToken gate;
  for (int i = 0; i < 4; ++i) {
    // Each task blocks until the gate opens: they must run side by side.
    rt.spawn([&] {
      gate.sleep_for(std::chrono::seconds(30));
      ++done;
    });
  }
  CancellationToken never;
  rt.spawn_after(std::chrono::milliseconds(1), never, [&] { done += 10; });
  CancellationToken cancelled;
  cancelled.cancel();
  rt.spawn_after(std::chrono::milliseconds(1), cancelled, [&] { done += 100; });
  gate.cancel();
  rt.wait_idle();
  EXPECT_EQ(done.load(), 14);
  EXPECT_EQ(rt.running(), 0u);
}

}  // namespace
}  // namespace tr::commands
