// A reply settles its call exactly once, whichever copy settles it and from whichever thread, and
// a call whose reply is dropped unsettled still gets an answer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "pellora/command.hpp"
#include "support/outcomes.hpp"

namespace pellora {
namespace {

TEST(Reply, SettlesOnceAcrossCopiesAndThreads) {
  std::atomic<int> settled{0};
  {
    Reply reply([&](Outcome) { ++settled; });
    std::vector<std::thread> racers;
    for (int i = 0; i < 8; ++i) racers.emplace_back([reply, i] { reply.ok(i); });
    for (auto& t : racers) t.join();
  }
  EXPECT_EQ(settled, 1);
}

TEST(Reply, ADroppedReplyFailsTheCall) {
  Outcome seen = JsonText::of("unset");
  {
    Reply reply([&](Outcome r) { seen = std::move(r); });
    Reply copy = reply;
  }
  ASSERT_FALSE(seen.has_value());
  EXPECT_EQ(seen.error(), (Error{ErrorCode::internal, "command ended without a reply"}));
}

// The success travels as the JSON text the page receives, whichever way it was given.
TEST(Reply, SuccessesArriveAsTheirJsonText) {
  const struct {
    Json value;
    const char* text;
  } rows[] = {
      {nullptr, "null"},
      {true, "true"},
      {"granted", R"("granted")"},
      {Json::array({1, 2}), "[1,2]"},
      {Json{{"b", 1}, {"a", "\u00e9"}}, "{\"a\":\"\u00e9\",\"b\":1}"},
      // Bytes that are not UTF-8 never make the reply throw: they arrive as U+FFFD.
      {std::string("x\xff"), "\"x\xEF\xBF\xBD\""},
  };
  for (const auto& row : rows) {
    std::string text;
    Reply([&](Outcome r) { text = r ? r->text : "failed"; }).ok(row.value);
    EXPECT_EQ(text, row.text) << row.value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

}  // namespace
}  // namespace pellora
