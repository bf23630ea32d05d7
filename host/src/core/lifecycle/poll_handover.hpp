// Which of the two places that can run the poll runs it: the window's page, or the background
// context that stands in for it while the window stays hidden. One of them at a time, and the
// hand-over between them never drops or repeats a poll's work.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "pellora/command.hpp"

namespace pellora {

// Opened while nobody is handing the poll over; `poll_claim` waits on it from a worker.
class ClaimGate {
 public:
  void open();
  void close();
  // True once open, false when `bound` passed first.
  bool wait(std::chrono::milliseconds bound);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
};

class PollHandover {
 public:
  using Clock = std::chrono::milliseconds;

  // What the state machine asks of the platform; each runs on the main loop.
  struct Actions {
    // The web view in the main window, loading the page (which paints the stored lists at once).
    std::function<void()> create_view;
    // The view and its engine processes go; the window stays.
    std::function<void()> destroy_view;
    // Calls the page's, or the background context's, `__PELLORA_RELEASE__()`.
    std::function<void()> ask_page;
    std::function<void()> ask_background;
    // Evaluates the background bundle in a fresh context; `sync_at_start` for a start at login.
    std::function<void(bool sync_at_start)> start_background;
    std::function<void()> stop_background;
    // Runs `fn` once on the main loop after `delay`.
    std::function<void(Clock delay, std::function<void()> fn)> after;
  };

  enum class State {
    page,                     // the view is alive and its page polls
    page_handing_over,        // the page was asked to let go; the view is still alive
    background,               // no view; the background context polls
    background_handing_over,  // the view is back; the background context finishes its work
  };

  // `grace` is how long a hidden window keeps its view; `bound` how long a context may take to
  // hand over before it is ended regardless. A zero grace never releases the view.
  PollHandover(Actions actions, Clock grace, Clock bound);

  // Start-up: shown at once, or hidden in the tray (a start at login), with no view at all.
  void start(bool shown);
  void window_shown();
  void window_hidden();
  // `poll_handover` from whichever context was asked.
  void answered(bool handed_over);
  // The same at the main loop's next turn: the answer arrives inside a call from the context it
  // may end, whose engine is still on the stack.
  void answer_later(bool handed_over);

  State state() const { return state_; }
  bool has_view() const { return state_ != State::background; }
  ClaimGate& gate() { return gate_; }

 private:
  void arm_grace();
  void arm_bound();
  void grace_ended(std::uint64_t generation);
  void bound_ended(std::uint64_t generation);
  void page_let_go();
  void background_let_go();

  Actions actions_;
  Clock grace_;
  Clock bound_;
  State state_ = State::page;
  bool shown_ = false;
  // Bumped whenever a pending timer's reason lapses, so a stale timer does nothing.
  std::uint64_t grace_generation_ = 0;
  std::uint64_t bound_generation_ = 0;
  ClaimGate gate_;
};

// `poll_claim {}` waits (on a blocking worker, bounded) until no context is handing over;
// `poll_handover {handedOver}` is the answer to `__PELLORA_RELEASE__`, taken on the main loop.
// `handover` must outlive every call.
std::vector<Command> poll_commands(PollHandover& handover);

}  // namespace pellora
