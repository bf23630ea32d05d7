// The request counting providers throttle with, over a clock the test moves: a sliding window and a
// token bucket, each answering the Retry-After a refused request gets.
#include "core/rate_limit.hpp"

#include <gtest/gtest.h>

namespace pellora::sandbox::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const TimePoint kStart = TimePoint(seconds(1'800'000'000));

TEST(RateLimit, ASlidingWindowRefusesTheRequestOverTheLimitUntilTheOldestLeaves) {
  WindowCounter window;
  // Three a minute, at 0 s, 10 s and 20 s.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(window.take("search", 3, seconds(60), kStart + seconds(10 * i)), std::nullopt);
  }
  struct Case {
    TimePoint at;
    std::optional<int> answer;
  };
  const Case cases[] = {
      {kStart + seconds(30), 30},            // the one at 0 s leaves at 60 s
      {kStart + milliseconds(59'001), 1},    // a part second rounds up, never to 0
      {kStart + seconds(60), std::nullopt},  // the first has left: this one counts
      {kStart + seconds(61), 9},             // the window holds 10 s, 20 s and 60 s
  };
  for (const Case& c : cases) {
    EXPECT_EQ(window.take("search", 3, seconds(60), c.at), c.answer);
  }
  // Keys count apart: another method, app or workspace has its own window.
  EXPECT_EQ(window.take("users", 3, seconds(60), kStart + seconds(61)), std::nullopt);

  // A limit lowered below what the window holds waits until enough have left.
  WindowCounter lowered;
  for (int i = 0; i < 5; ++i) lowered.take("k", 5, seconds(60), kStart + seconds(i));
  EXPECT_EQ(lowered.take("k", 2, seconds(60), kStart + seconds(5)), 58);  // until 3 s + 60
  lowered.clear();
  EXPECT_EQ(lowered.take("k", 1, seconds(60), kStart + seconds(5)), std::nullopt);
}

TEST(RateLimit, ATokenBucketAllowsABurstThenOnePerInterval) {
  TokenBucket bucket;
  // One a second with a burst of three: three at once pass, the fourth waits a second.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(bucket.take("C1", 1.0, 3, kStart), std::nullopt);
  EXPECT_EQ(bucket.take("C1", 1.0, 3, kStart), 1);
  // Another channel has its own bucket.
  EXPECT_EQ(bucket.take("C2", 1.0, 3, kStart), std::nullopt);
  // Half a second refills half a token: still refused; a whole second refills one.
  EXPECT_EQ(bucket.take("C1", 1.0, 3, kStart + milliseconds(500)), 1);
  EXPECT_EQ(bucket.take("C1", 1.0, 3, kStart + seconds(1)), std::nullopt);
  EXPECT_EQ(bucket.take("C1", 1.0, 3, kStart + seconds(1)), 1);
  // A long pause refills no more than the burst.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(bucket.take("C1", 1.0, 3, kStart + seconds(100)), std::nullopt);
  }
  EXPECT_EQ(bucket.take("C1", 1.0, 3, kStart + seconds(100)), 1);
  // A slower rate waits longer: one every 4 s.
  EXPECT_EQ(bucket.take("slow", 0.25, 1, kStart), std::nullopt);
  EXPECT_EQ(bucket.take("slow", 0.25, 1, kStart + seconds(1)), 3);
}

}  // namespace
}  // namespace pellora::sandbox::test
