// Paging the products' searches.
#include "atlassian/paging.hpp"

#include <cctype>

#include "core/crypto.hpp"

namespace pellora::sandbox::atlassian {

Window window(std::size_t total, std::size_t start, std::size_t size) {
  const std::size_t begin = std::min(start, total);
  return Window{begin, std::min(total, begin + size)};
}

std::string next_page_token(std::size_t start) {
  return base64url("start:" + std::to_string(start));
}

std::optional<std::size_t> page_token_start(const std::string& token) {
  const std::string decoded = base64_decode(token);
  if (!decoded.starts_with("start:") || decoded.size() > 12 ||
      !std::all_of(decoded.begin() + 6, decoded.end(),
                   [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) ||
      decoded.size() == 6) {
    return std::nullopt;
  }
  return std::stoul(decoded.substr(6));
}

}  // namespace pellora::sandbox::atlassian
