// Confluence's storage format (XHTML): the well-formedness check and the text read back.
#include "atlassian/xhtml.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace pellora::sandbox::atlassian {

std::optional<std::string> storage_problem(const std::string& value) {
  std::vector<std::string> open;
  for (std::size_t i = 0; i < value.size();) {
    const char c = value[i];
    if (c == '&') {
      const std::size_t end = value.find(';', i);
      const std::string entity = end == std::string::npos ? "" : value.substr(i + 1, end - i - 1);
      const bool named = !entity.empty() && std::all_of(entity.begin(), entity.end(), [](char e) {
        return std::isalnum(static_cast<unsigned char>(e));
      });
      const bool numeric = entity.size() > 1 && entity[0] == '#' &&
                           std::all_of(entity.begin() + 1, entity.end(), [](char e) {
                             return std::isdigit(static_cast<unsigned char>(e));
                           });
      if (!named && !numeric) {
        return "Unexpected character '" + std::string(1, value[i + 1 < value.size() ? i + 1 : i]) +
               "' in entity reference at position " + std::to_string(i);
      }
      i = end + 1;
      continue;
    }
    if (c != '<') {
      ++i;
      continue;
    }
    const std::size_t end = value.find('>', i);
    if (end == std::string::npos) return "Unexpected end of input inside a tag";
    std::string tag = value.substr(i + 1, end - i - 1);
    i = end + 1;
    const bool closing = tag.starts_with("/");
    const bool empty = tag.ends_with("/");
    if (closing) tag.erase(0, 1);
    if (empty) tag.pop_back();
    const std::string name = tag.substr(0, tag.find_first_of(" \t\n"));
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) {
      return "Unexpected character '" + std::string(1, tag.empty() ? '>' : tag[0]) +
             "' after '<' (malformed start element?)";
    }
    if (closing) {
      if (open.empty() || open.back() != name) {
        return "Unexpected close tag </" + name + ">; expected " +
               (open.empty() ? std::string("none") : "</" + open.back() + ">");
      }
      open.pop_back();
    } else if (!empty) {
      open.push_back(name);
    }
  }
  if (!open.empty())
    return "Unexpected end of input; was expecting a close tag for <" + open.back() + ">";
  return std::nullopt;
}

std::string storage_text(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size();) {
    if (value.compare(i, 3, "<br") == 0) out += '\n';
    const std::size_t end = value.find(value[i] == '<' ? '>' : ';', i);
    if ((value[i] == '<' || value[i] == '&') && end == std::string::npos) break;
    if (value[i] == '<') {
      i = end + 1;
      continue;
    }
    if (value[i] == '&') {
      const std::string entity = value.substr(i + 1, end - i - 1);
      out += entity == "amp"    ? "&"
             : entity == "lt"   ? "<"
             : entity == "gt"   ? ">"
             : entity == "quot" ? "\""
             : entity == "#39"  ? "'"
                                : "&" + entity + ";";
      i = end + 1;
      continue;
    }
    out += value[i++];
  }
  return out;
}

}  // namespace pellora::sandbox::atlassian
