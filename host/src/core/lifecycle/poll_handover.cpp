// Which of the page and the background context runs the poll, and the hand-over between them.
#include "core/lifecycle/poll_handover.hpp"

#include <string>
#include <utility>

#include "core/commands/args.hpp"
#include "core/commands/entry.hpp"

namespace pellora {

void ClaimGate::open() {
  {
    const std::lock_guard lock(mutex_);
    open_ = true;
  }
  changed_.notify_all();
}

void ClaimGate::close() {
  const std::lock_guard lock(mutex_);
  open_ = false;
}

bool ClaimGate::wait(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, bound, [this] { return open_; });
}

PollHandover::PollHandover(Actions actions, Clock grace, Clock bound)
    : actions_(std::move(actions)), grace_(grace), bound_(bound) {}

void PollHandover::start(bool shown) {
  shown_ = shown;
  if (shown) {
    state_ = State::page;
    actions_.create_view();
    return;
  }
  // Started at login: the store and the services are read without the engine's processes, and a
  // sync right away makes the tray's count true for the day that begins.
  state_ = State::background;
  actions_.start_background(true);
}

void PollHandover::window_shown() {
  shown_ = true;
  ++grace_generation_;
  if (state_ != State::background) return;
  // The page is made at once, so the stored list is painted while the background context finishes
  // the poll it may be in; the page's own poll waits on the gate until then.
  state_ = State::background_handing_over;
  gate_.close();
  arm_bound();
  actions_.ask_background();
  actions_.create_view();
}

void PollHandover::window_hidden() {
  shown_ = false;
  if (state_ == State::page || state_ == State::background_handing_over) arm_grace();
}

void PollHandover::answered(bool handed_over) {
  switch (state_) {
    case State::page_handing_over:
      if (handed_over) return page_let_go();
      // A sign-in in flight needs its page: the view stays, and is asked again later.
      ++bound_generation_;
      state_ = State::page;
      if (!shown_) arm_grace();
      return;
    case State::background_handing_over:
      return background_let_go();
    case State::page:
    case State::background:
      // A late answer from a context that was already ended.
      return;
  }
}

void PollHandover::answer_later(bool handed_over) {
  actions_.after(Clock(0), [this, handed_over] { answered(handed_over); });
}

void PollHandover::arm_grace() {
  if (grace_.count() <= 0) return;
  const auto generation = ++grace_generation_;
  actions_.after(grace_, [this, generation] { grace_ended(generation); });
}

void PollHandover::arm_bound() {
  const auto generation = ++bound_generation_;
  actions_.after(bound_, [this, generation] { bound_ended(generation); });
}

void PollHandover::grace_ended(std::uint64_t generation) {
  if (generation != grace_generation_ || shown_) return;
  if (state_ == State::background_handing_over) return arm_grace();
  if (state_ != State::page) return;
  state_ = State::page_handing_over;
  arm_bound();
  actions_.ask_page();
}

void PollHandover::bound_ended(std::uint64_t generation) {
  if (generation != bound_generation_) return;
  // A context that does not answer in time is ended regardless: a poll cut short is repeated by
  // the next one, while a view kept for a hung page would cost its memory for good.
  if (state_ == State::page_handing_over) return page_let_go();
  if (state_ == State::background_handing_over) return background_let_go();
}

void PollHandover::page_let_go() {
  ++bound_generation_;
  actions_.destroy_view();
  if (shown_) {
    // Shown again while the page was letting go: a fresh page takes the poll up.
    state_ = State::page;
    actions_.create_view();
    return;
  }
  state_ = State::background;
  actions_.start_background(false);
}

void PollHandover::background_let_go() {
  ++bound_generation_;
  actions_.stop_background();
  state_ = State::page;
  gate_.open();
  if (!shown_) arm_grace();
}

namespace {

Result<bool> decode_handed_over(const args::Reader& r) {
  auto value = r.json("handedOver");
  if (!value) return unexpected<Error>(std::move(value.error()));
  if (!value->is_boolean()) {
    return unexpected(args::rejection(
        "poll_handover", "handedOver",
        "invalid type: " + args::describe_unexpected(*value) + ", expected a boolean"));
  }
  return value->get<bool>();
}

// Longer than any hand-over may take before it is ended regardless, so the gate has always been
// opened by then; past it the claim goes ahead rather than leave a page without its poll.
constexpr std::chrono::minutes kClaimBound{2};

}  // namespace

std::vector<Command> poll_commands(PollHandover& handover) {
  std::vector<Command> table;
  ClaimGate& gate = handover.gate();
  table.push_back(entry("poll_claim", Runs::blocking, [&gate]() -> Result<Json> {
    gate.wait(kClaimBound);
    return Json::object();
  }));
  table.push_back(entry("poll_handover", Runs::main_loop, decode_handed_over,
                        [&handover](bool handed_over) -> Result<Json> {
                          handover.answer_later(handed_over);
                          return Json::object();
                        }));
  return table;
}

}  // namespace pellora
