// How tests show and read outcomes: errors printed with their code, successes as JSON trees.
#pragma once
#include <optional>
#include <ostream>
#include <string>

#include "pellora/error.hpp"
#include "pellora/outcome.hpp"

namespace pellora {

// Found by GoogleTest through the argument's namespace when an assertion prints a value.
inline void PrintTo(ErrorCode code, std::ostream* os) { *os << code_name(code); }
inline void PrintTo(const Error& e, std::ostream* os) {
  *os << code_name(e.code) << ": " << e.message;
}

namespace testing {

// The success as a tree, whichever form the command answered in.
inline Result<Json> as_tree(const Result<Json>& r) { return r; }
inline Result<Json> as_tree(const Outcome& r) {
  if (!r) return unexpected<Error>(r.error());
  return r->parse();
}

// "= <json>" for a success, the error's text for a failure: the two things the page can see.
template <typename R>
std::string shown(const R& r) {
  const Result<Json> tree = as_tree(r);
  return tree ? "= " + tree->dump() : tree.error().message;
}

// The error's text, or a marker that cannot match one when the call succeeded.
template <typename R>
std::string error_text(const R& r) {
  return r ? std::string("(succeeded)") : r.error().message;
}

// The whole error, or nothing when the call succeeded.
template <typename R>
std::optional<Error> error_of(const R& r) {
  if (r) return std::nullopt;
  return r.error();
}

// The error's code, or nothing when the call succeeded.
template <typename R>
std::optional<ErrorCode> error_code(const R& r) {
  if (r) return std::nullopt;
  return r.error().code;
}

}  // namespace testing
}  // namespace pellora
