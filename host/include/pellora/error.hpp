// One failure as the page receives it: a stable code to branch on and the words a person reads.
#pragma once
#include <string>
#include <utility>

#include "pellora/error_codes.hpp"
#include "pellora/expected.hpp"

namespace pellora {

// `code` comes from the one table both languages read (ui/src/bridge/error-codes.json); `message`
// is the exact text the page's invoke rejects with, so callers that match on words keep working.
struct Error {
  ErrorCode code = ErrorCode::internal;
  std::string message;

  bool operator==(const Error&) const = default;
};

// A value, or the error that took its place.
template <typename T>
using Result = expected<T, Error>;

inline unexpected<Error> failure(ErrorCode code, std::string message) {
  return unexpected<Error>(Error{code, std::move(message)});
}

}  // namespace pellora
