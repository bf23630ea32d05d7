// Opens an address in the user's default browser.
#pragma once
#include <string>

#include "pellora/error.hpp"

namespace pellora {

class Opener {
 public:
  virtual ~Opener() = default;
  // Nothing on success; else why not, as opener.failed.
  virtual Result<void> open(const std::string& url) = 0;
};

}  // namespace pellora
