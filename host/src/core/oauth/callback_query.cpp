// The code and state of a redirect target, read from its query exactly as the browser sent it.
#include <map>
#include <string>
#include <string_view>

#include "core/oauth/oauth_callback.hpp"
#include "core/text/percent.hpp"
#include "core/text/utf8.hpp"

namespace pellora::oauth {

using text::percent_decode;

Json parse_callback_target(std::string_view target) {
  const std::size_t mark = target.find('?');
  const std::string_view query =
      mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);

  // Split before decoding, so an encoded "&" or "=" stays inside its value.
  std::map<std::string, std::string> pairs;
  std::size_t begin = 0;
  while (begin <= query.size()) {
    std::size_t end = query.find('&', begin);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(begin, end - begin);
    begin = end + 1;
    if (piece.empty()) continue;
    const std::size_t equals = piece.find('=');
    std::string name = percent_decode(piece.substr(0, equals));
    std::string value =
        equals == std::string_view::npos ? std::string() : percent_decode(piece.substr(equals + 1));
    if (!text::is_valid_utf8(name) || !text::is_valid_utf8(value)) continue;
    pairs[std::move(name)] = std::move(value);  // a later pair replaces an earlier one
  }

  Json result = {{"code", nullptr}, {"state", nullptr}};
  for (const char* member : {"code", "state"}) {
    if (const auto found = pairs.find(member); found != pairs.end()) result[member] = found->second;
  }
  return result;
}

}  // namespace pellora::oauth
