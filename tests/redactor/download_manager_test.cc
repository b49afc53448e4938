/*
 * Exercises the bookkeeping of running downloads and the arithmetic behind their progress reports.
 * A registration returns a guard that keeps its id taken until the guard leaves scope, while
 * cancelling only marks the guard's token. The progress test passes in made-up time points, so it
 * never waits on a real clock.
 */
#include "redactor/download_manager.h"

#include <gtest/gtest.h>

#include "redactor/download_progress.h"

namespace tr::redactor {
namespace {

using namespace std::chrono_literals;

TEST(DownloadManagerTest, LimitDuplicatesAndCancellation) {
  auto manager = std::make_shared<DownloadManager>();
  EXPECT_EQ(manager->cancel_all_downloads(), 0u);
  EXPECT_FALSE(manager->cancel_download("uie"));

  Result<DownloadGuard> uie = manager->register_download("uie");
  ASSERT_TRUE(uie.ok());
  {
    Result<DownloadGuard> lfm = manager->register_download("lfm25");
    ASSERT_TRUE(lfm.ok());
    Result<DownloadGuard> third = manager->register_download("aiguard");
    ASSERT_FALSE(third.ok());
    EXPECT_EQ(third.error(), "同时最多支持 2 个模型下载任务，请等待当前任务完成后重试");
    // The duplicate test comes before the limit.
    EXPECT_EQ(manager->register_download("uie").error(), "模型 uie 正在下载中，请勿重复启动");

    EXPECT_TRUE(manager->cancel_download("lfm25"));
    EXPECT_TRUE(lfm->token().is_cancelled());
    EXPECT_FALSE(uie->token().is_cancelled());
    // Cancelled but still running: still registered.
    EXPECT_EQ(manager->register_download("lfm25").error(), "模型 lfm25 正在下载中，请勿重复启动");
  }
  // The inner block has ended and its guard with it, which freed one of the two slots; the first
  // guard still holds the other.
  Result<DownloadGuard> again = manager->register_download("aiguard");
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->token().is_cancelled());
  EXPECT_EQ(manager->cancel_all_downloads(), 2u);
  EXPECT_TRUE(uie->token().is_cancelled());

  manager->poison_for_testing();
  EXPECT_EQ(manager->register_download("lfm25").error(), "下载管理器状态锁异常");
  EXPECT_FALSE(manager->cancel_download("uie"));
  EXPECT_EQ(manager->cancel_all_downloads(), 0u);
}

TEST(DownloadProgressTest, SpeedAndThrottle) {
  EXPECT_EQ(transfer_speed(500, 0ns), 500u);
  // Zero, sub-millisecond and negative times give back the byte count itself, while a product too
  // large for 64 bits saturates.
  EXPECT_EQ(transfer_speed(500, 100us), 500u);
  EXPECT_EQ(transfer_speed(1000, 2s), 500u);
  EXPECT_EQ(transfer_speed(1500, 1500ms), 1000u);
  EXPECT_EQ(transfer_speed(UINT64_MAX, 1ms), UINT64_MAX);
  EXPECT_EQ(transfer_speed(100, -5s), 100u);

  const auto t0 = std::chrono::steady_clock::time_point{} + 10s;
  RequestClock clock(t0);
  EXPECT_FALSE(clock.event_due(t0 + 79ms));
  // A due event restarts the 80 ms wait, so the call at 150 ms, only 70 ms later, is refused.
  EXPECT_TRUE(clock.event_due(t0 + 80ms));
  EXPECT_FALSE(clock.event_due(t0 + 150ms));
  EXPECT_TRUE(clock.event_due(t0 + 1s));
  EXPECT_EQ(clock.speed(4000, t0 + 2s), 2000u);
}

}  // namespace
}  // namespace tr::redactor
