// The poll's hand-over between the page and the background context, driven step by step.
#include "core/lifecycle/poll_handover.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace pellora {
namespace {

using namespace std::chrono_literals;

// The platform as a log of what it was asked, with timers that fire only when the test says.
struct Harness {
  explicit Harness(std::chrono::milliseconds grace = 10s) : grace(grace) {}
  std::chrono::milliseconds grace;
  std::vector<std::string> log;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
  PollHandover handover{
      PollHandover::Actions{
          .create_view = [this] { log.push_back("create view"); },
          .destroy_view = [this] { log.push_back("destroy view"); },
          .ask_page = [this] { log.push_back("ask page"); },
          .ask_background = [this] { log.push_back("ask background"); },
          .start_background =
              [this](bool sync) {
                log.push_back(sync ? "start background, sync" : "start background");
              },
          .stop_background = [this] { log.push_back("stop background"); },
          .after = [this](auto delay, auto fn) { timers.emplace_back(delay, std::move(fn)); },
      },
      grace, 30s};

  // Fires every timer armed so far, in order; timers they arm wait for the next call.
  void fire(std::chrono::milliseconds which) {
    auto due = std::move(timers);
    timers.clear();
    for (auto& [delay, fn] : due) {
      if (delay == which) {
        fn();
      } else {
        timers.emplace_back(delay, std::move(fn));
      }
    }
  }
  std::vector<std::string> take() { return std::exchange(log, {}); }
};

using Log = std::vector<std::string>;

TEST(PollHandover, ShownStartMakesTheViewAndAHiddenOneOnlyTheBackground) {
  Harness shown;
  shown.handover.start(true);
  EXPECT_EQ(shown.take(), Log{"create view"});

  Harness hidden;
  hidden.handover.start(false);
  EXPECT_EQ(hidden.take(), Log{"start background, sync"});
  EXPECT_FALSE(hidden.handover.has_view());
}

TEST(PollHandover, AHiddenWindowLetsItsPageGoAfterTheGraceAndTheBackgroundTakesOver) {
  Harness h;
  h.handover.start(true);
  h.take();
  h.handover.window_hidden();
  EXPECT_TRUE(h.take().empty());
  h.fire(10s);
  EXPECT_EQ(h.take(), Log{"ask page"});
  h.handover.answered(true);
  EXPECT_EQ(h.take(), (Log{"destroy view", "start background"}));
  // The page's bound timer is stale once it answered.
  h.fire(30s);
  EXPECT_TRUE(h.take().empty());
  EXPECT_EQ(h.handover.state(), PollHandover::State::background);
}

TEST(PollHandover, ShowingWithinTheGraceKeepsThePage) {
  Harness h;
  h.handover.start(true);
  h.handover.window_hidden();
  h.handover.window_shown();
  h.take();
  h.fire(10s);
  EXPECT_TRUE(h.take().empty());
  EXPECT_EQ(h.handover.state(), PollHandover::State::page);
}

TEST(PollHandover, APageThatCannotLetGoIsAskedAgainAfterAnotherGrace) {
  Harness h;
  h.handover.start(true);
  h.handover.window_hidden();
  h.fire(10s);
  h.take();
  h.handover.answered(false);
  EXPECT_TRUE(h.take().empty());
  h.fire(10s);
  EXPECT_EQ(h.take(), Log{"ask page"});
}

TEST(PollHandover, APageThatNeverAnswersIsEndedAtTheBound) {
  Harness h;
  h.handover.start(true);
  h.handover.window_hidden();
  h.fire(10s);
  h.take();
  h.fire(30s);
  EXPECT_EQ(h.take(), (Log{"destroy view", "start background"}));
}

TEST(PollHandover, ShowingFromTheTrayPaintsAtOnceAndThePagePollsOnceTheBackgroundLetGo) {
  Harness h;
  h.handover.start(false);
  h.take();
  h.handover.window_shown();
  EXPECT_EQ(h.take(), (Log{"ask background", "create view"}));
  // The page's claim waits while the background context finishes.
  EXPECT_FALSE(h.handover.gate().wait(1ms));
  std::thread claimer([&] { EXPECT_TRUE(h.handover.gate().wait(10s)); });
  h.handover.answered(true);
  claimer.join();
  EXPECT_EQ(h.take(), Log{"stop background"});
  EXPECT_EQ(h.handover.state(), PollHandover::State::page);
}

TEST(PollHandover, ABackgroundThatNeverAnswersIsStoppedAtTheBoundAndTheGateOpens) {
  Harness h;
  h.handover.start(false);
  h.handover.window_shown();
  h.take();
  h.fire(30s);
  EXPECT_EQ(h.take(), Log{"stop background"});
  EXPECT_TRUE(h.handover.gate().wait(1ms));
}

TEST(PollHandover, ShownWhileThePageLetsGoBringsAFreshPageAndNoBackground) {
  Harness h;
  h.handover.start(true);
  h.handover.window_hidden();
  h.fire(10s);
  h.take();
  h.handover.window_shown();
  h.handover.answered(true);
  EXPECT_EQ(h.take(), (Log{"destroy view", "create view"}));
  EXPECT_EQ(h.handover.state(), PollHandover::State::page);
}

TEST(PollHandover, HiddenAgainBeforeTheBackgroundLetGoWaitsForItThenReleases) {
  Harness h;
  h.handover.start(false);
  h.handover.window_shown();
  h.handover.window_hidden();
  h.take();
  // The grace ends while the background is still finishing: nothing to release yet.
  h.fire(10s);
  EXPECT_TRUE(h.take().empty());
  h.handover.answered(true);
  EXPECT_EQ(h.take(), Log{"stop background"});
  h.fire(10s);
  EXPECT_EQ(h.take(), Log{"ask page"});
}

TEST(PollHandover, TheCommandsAnswerOnTheLoopsNextTurn) {
  Harness h;
  h.handover.start(true);
  h.handover.window_hidden();
  h.fire(10s);
  h.take();
  auto commands = poll_commands(h.handover);
  const auto& handover = commands.at(1);
  ASSERT_EQ(handover.name, "poll_handover");
  EXPECT_FALSE(handover.bind(Json{{"handedOver", "yes"}}));
  auto call = handover.bind(Json{{"handedOver", true}});
  ASSERT_TRUE(call);
  ASSERT_TRUE((*call)());
  EXPECT_TRUE(h.take().empty());
  h.fire(0s);
  EXPECT_EQ(h.take(), (Log{"destroy view", "start background"}));
}

TEST(PollHandover, ALateAnswerChangesNothing) {
  Harness h;
  h.handover.start(true);
  h.handover.answered(true);
  h.handover.start(false);
  h.take();
  h.handover.answered(true);
  EXPECT_TRUE(h.take().empty());
}

TEST(PollHandover, AZeroGraceNeverReleases) {
  Harness h(0s);
  h.handover.start(true);
  h.handover.window_hidden();
  EXPECT_TRUE(h.timers.empty());
}

}  // namespace
}  // namespace pellora
