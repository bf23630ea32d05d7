// A reply settles its call exactly once, whichever copy settles it and from whichever thread, and
// a call whose reply is dropped unsettled still gets an answer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "pellora/command.hpp"

namespace pellora {
namespace {

TEST(Reply, SettlesOnceAcrossCopiesAndThreads) {
  std::atomic<int> settled{0};
  {
    Reply reply([&](CommandResult) { ++settled; });
    std::vector<std::thread> racers;
    for (int i = 0; i < 8; ++i) racers.emplace_back([reply, i] { reply.ok(i); });
    for (auto& t : racers) t.join();
  }
  EXPECT_EQ(settled, 1);
}

TEST(Reply, ADroppedReplyFailsTheCall) {
  CommandResult seen = CommandResult::success("unset");
  {
    Reply reply([&](CommandResult r) { seen = std::move(r); });
    Reply copy = reply;
  }
  EXPECT_FALSE(seen.ok);
  EXPECT_EQ(seen.error, "command ended without a reply");
}

}  // namespace
}  // namespace pellora
