// A provider's counted limits as the control path shows and lowers them: named groups of whole
// numbers, `{"<name>": {"<number>": n, …}}`, starting at the provider's documented values.
#pragma once
#include <map>
#include <string>

#include "core/service.hpp"

namespace pellora::sandbox {

class Limits {
 public:
  using Values = std::map<std::string, std::map<std::string, long long>>;
  // The documented values; every number may be set from 0 up to `most`.
  explicit Limits(Values documented, long long most = 1'000'000'000)
      : documented_(documented), values_(std::move(documented)), most_(most) {}

  // `/_sandbox/limits`: GET shows them, POST sets the numbers it names (the rest stay), DELETE
  // brings back the documented values. A name or number the provider does not have is a 400.
  ControlReply control(const std::string& method, const Json& body);
  long long get(const std::string& name, const std::string& number) const {
    return values_.at(name).at(number);
  }
  void reset() { values_ = documented_; }
  Json json() const;

 private:
  Values documented_;
  Values values_;
  long long most_;
};

}  // namespace pellora::sandbox
