// Commands as the table holds them, and the reply handle that settles one call exactly once.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "pellora/error.hpp"
#include "pellora/json.hpp"
#include "pellora/outcome.hpp"

namespace pellora {

// Settles one call. Copies share one slot: the first settle wins, later ones are dropped, and a
// call whose every copy is dropped unsettled is failed, so the page never waits on a lost reply.
// Safe to settle from any thread: the sink decides where the answer is delivered.
class Reply {
 public:
  using Sink = std::function<void(Outcome)>;

  Reply() = default;
  explicit Reply(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

  void operator()(Outcome outcome) const {
    if (state_) state_->settle(std::move(outcome));
  }
  void ok(const Json& value = nullptr) const { (*this)(JsonText::of(value)); }
  void fail(Error error) const { (*this)(unexpected<Error>(std::move(error))); }

 private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
      if (!settled.load() && sink) {
        sink(failure(ErrorCode::internal, "command ended without a reply"));
      }
    }
    void settle(Outcome r) {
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

// Where a command's work runs once its arguments are decoded.
enum class Runs {
  // In the dispatcher, on the main loop: instant work, or work bound to the main loop's libraries
  // (the desktop's notifications and browser launch).
  main_loop,
  // A worker of the fixed pool: work that blocks briefly (a SQL statement).
  pool,
  // A worker of the network pool: an exchange with a service, which may sit out its whole time
  // bound when the service never answers; kept apart so a hung service cannot delay the store.
  network,
  // The credential queue: one call at a time in arrival order, on a blocking worker, because a
  // locked keyring's unlock prompt waits for the user.
  credentials,
  // A blocking worker of its own: waits of minutes (the browser's OAuth redirect), which must
  // never hold a pool worker.
  blocking,
};

// One call whose arguments passed their decoder: the handler with those arguments bound. Runs once,
// on its command's thread.
using Call = std::move_only_function<Outcome()>;

// One entry of the command table.
struct Command {
  // Exact and case-sensitive: "keychain_get", or "plugin:sql|load" once a plug-in's entry is added.
  std::string name;
  Runs runs = Runs::main_loop;
  // Whether a call from the program's own page may reach it; the permission check refuses the rest
  // whatever page they come from.
  bool page_may_call = true;
  // The decoder and the handler together: decodes the arguments and binds them to the handler, or
  // refuses them. Empty for a name the page's permission set grants that this host does not
  // provide; such a call is answered "not found".
  std::function<Result<Call>(const Json& args)> bind;
};

}  // namespace pellora
