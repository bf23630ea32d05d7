// The UI store's SQL statements, read from the one file the UI itself is built from.
#pragma once
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "pellora/json.hpp"

namespace pellora::testing {

// The statement the UI sends under `name` in ui/src/store/statements.json; throws when missing,
// so a renamed statement fails the test that uses it rather than sending an empty text.
inline std::string store_statement(const std::string& name) {
  static const Json statements = [] {
    std::ifstream in(std::string(PELLORA_SOURCE_DIR) + "/ui/src/store/statements.json");
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str());
  }();
  return statements.at(name).get<std::string>();
}

}  // namespace pellora::testing
