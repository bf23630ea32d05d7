// Holds a sandbox answer against a provider's published example: every field the example has is in
// the answer with the same JSON type, so the sandbox cannot drift from the documented shape.
#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/http.hpp"

namespace pellora::sandbox::test {

// The repository's conformance/<provider>/<name>.json, as a whole (source, note, example).
inline Json conformance_file(const std::string& provider, const std::string& name) {
  std::ifstream in(std::filesystem::path(PELLORA_SOURCE_DIR) / "conformance" / provider /
                   (name + ".json"));
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str(), nullptr, false);
}

inline std::string json_type(const Json& value) {
  if (value.is_number()) return "number";  // integer or not: JSON has one number type
  return value.type_name();
}

// Where `answer` departs from `example`, one line per field ("$.messages.paging.page: number in
// the example, string in the answer"); empty when it has every field. A null in the example says
// only that the field is there. Each element of an example's list is held against every element
// of the answer's, and a list the example fills must not come back empty.
inline std::vector<std::string> shape_differences(const Json& example, const Json& answer,
                                                  const std::string& path = "$") {
  std::vector<std::string> out;
  if (example.is_null()) return out;
  if (json_type(example) != json_type(answer)) {
    out.push_back(path + ": " + json_type(example) + " in the example, " + json_type(answer) +
                  " in the answer");
    return out;
  }
  if (example.is_object()) {
    for (const auto& [key, value] : example.items()) {
      if (!answer.contains(key)) {
        out.push_back(path + "." + key + ": missing");
        continue;
      }
      for (std::string& d : shape_differences(value, answer[key], path + "." + key)) {
        out.push_back(std::move(d));
      }
    }
  } else if (example.is_array() && !example.empty()) {
    if (answer.empty()) out.push_back(path + ": empty, the example has items");
    for (const Json& item : example) {
      for (std::size_t i = 0; i < answer.size(); ++i) {
        for (std::string& d :
             shape_differences(item, answer[i], path + "[" + std::to_string(i) + "]")) {
          out.push_back(std::move(d));
        }
      }
    }
  }
  return out;
}

}  // namespace pellora::sandbox::test
