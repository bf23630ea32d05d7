// Small text helpers the providers' routes share.
#include "core/text.hpp"

#include <cctype>

namespace pellora::sandbox {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace pellora::sandbox
