// Collects every settle of every call, in arrival order, from any thread.
#pragma once
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pellora/command.hpp"
#include "support/outcomes.hpp"

namespace pellora::testing {

// The record is shared with the sinks, so a task that settles after its test has moved on (or a
// held task dropped unsettled at the end) still has somewhere to settle.
class Replies {
 public:
  struct Settled {
    std::string call;
    std::string outcome;            // "= <json>" or the error text
    std::optional<ErrorCode> code;  // the error's code; none for a success
  };

  Reply reply_for(std::string call) {
    return Reply([record = record_, call = std::move(call)](Outcome r) {
      std::lock_guard lock(record->mutex);
      record->settled.push_back({call, shown(r), error_code(r)});
      record->changed.notify_all();
    });
  }

  std::vector<Settled> now() const {
    std::lock_guard lock(record_->mutex);
    return record_->settled;
  }

  // Waits until `n` replies have arrived. The bound only keeps a broken build from hanging the
  // suite; it is no speed check.
  std::vector<Settled> wait_for(std::size_t n) {
    std::unique_lock lock(record_->mutex);
    record_->changed.wait_for(lock, std::chrono::seconds(150),
                              [&] { return record_->settled.size() >= n; });
    return record_->settled;
  }

 private:
  struct Record {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Settled> settled;
  };
  std::shared_ptr<Record> record_ = std::make_shared<Record>();
};

}  // namespace pellora::testing
