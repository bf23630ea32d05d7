// Command outcomes and the reply handle that settles one call exactly once.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "pellora/json.hpp"

namespace pellora {

// A command either produces one JSON value or fails with one plain error text.
struct CommandResult {
  bool ok = true;
  Json value;
  std::string error;
  // A success whose value is already JSON text (large results written straight from their source,
  // skipping the tree); when set, `value` is unused.
  std::string json_text;

  static CommandResult success(Json v = nullptr) { return {true, std::move(v), {}, {}}; }
  static CommandResult success_text(std::string text) {
    return {true, nullptr, {}, std::move(text)};
  }
  static CommandResult failure(std::string e) { return {false, nullptr, std::move(e), {}}; }

  // The success value as a tree, whichever form it came in.
  Json json() const { return json_text.empty() ? value : Json::parse(json_text); }
};

// Settles one call. Copies share one slot: the first settle wins, later ones are dropped, and a
// call whose every copy is dropped unsettled is failed, so the page never waits on a lost reply.
// Safe to settle from any thread: the sink decides where the answer is delivered.
class Reply {
 public:
  using Sink = std::function<void(CommandResult)>;

  Reply() = default;
  explicit Reply(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

  void operator()(CommandResult result) const {
    if (state_) state_->settle(std::move(result));
  }
  void ok(Json v = nullptr) const { (*this)(CommandResult::success(std::move(v))); }
  void fail(std::string e) const { (*this)(CommandResult::failure(std::move(e))); }

 private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
      if (!settled.load() && sink) sink(CommandResult::failure("command ended without a reply"));
    }
    void settle(CommandResult r) {
      // Copies may race to settle from different threads; exactly one wins.
      if (settled.exchange(true)) return;
      Sink s = std::move(sink);
      if (s) s(std::move(r));
    }
    std::atomic<bool> settled{false};
    Sink sink;
  };
  std::shared_ptr<State> state_;
};

}  // namespace pellora
