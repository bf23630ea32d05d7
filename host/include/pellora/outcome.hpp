// What one command answers: one JSON value, already serialised, or an Error.
#pragma once
#include <string>

#include "pellora/error.hpp"
#include "pellora/json.hpp"

namespace pellora {

// The success value as the text the page receives. Serialised on the thread that settles the call,
// so a large answer costs a worker rather than the main loop; rows from the store are written as
// text from the start and never become a tree.
struct JsonText {
  std::string text;

  // Invalid UTF-8 in a string becomes U+FFFD instead of throwing.
  static JsonText of(const Json& value) {
    return {value.dump(-1, ' ', false, Json::error_handler_t::replace)};
  }
  Json parse() const { return Json::parse(text); }
};

using Outcome = Result<JsonText>;

}  // namespace pellora
