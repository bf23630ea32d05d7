// Paging the products' searches.
#include "atlassian/paging.hpp"

#include <cctype>

#include "core/crypto.hpp"

namespace pellora::sandbox::atlassian {

Window window(std::size_t total, std::size_t start, std::size_t size) {
  const std::size_t begin = std::min(start, total);
  return Window{begin, std::min(total, begin + size)};
}

namespace {

// The query's mark inside a token: enough to tell one query from another.
std::string query_mark(const std::string& query) { return hex(sha256(query)).substr(0, 16); }

}  // namespace

std::string next_page_token(std::size_t start, const std::string& query) {
  return base64url("start:" + std::to_string(start) + ":" + query_mark(query));
}

std::optional<std::size_t> page_token_start(const std::string& token, const std::string& query) {
  const std::string decoded = base64_decode(token);
  // Appended rather than concatenated: GCC 12 at -O3 warns falsely about the one-character chain.
  std::string mark = ":";
  mark.append(query_mark(query));
  if (!decoded.starts_with("start:") || !decoded.ends_with(mark)) return std::nullopt;
  const std::string digits = decoded.substr(6, decoded.size() - 6 - mark.size());
  if (digits.empty() || digits.size() > 6 || !std::all_of(digits.begin(), digits.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
      })) {
    return std::nullopt;
  }
  return std::stoul(digits);
}

}  // namespace pellora::sandbox::atlassian
