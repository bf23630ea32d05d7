// Small text helpers the providers' routes share.
#pragma once
#include <string>

namespace pellora::sandbox {

// ASCII lower case: the providers compare keywords and keys without regard to case.
std::string lower(std::string text);

}  // namespace pellora::sandbox
