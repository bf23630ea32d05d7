// Opens an address in the user's default browser.
#pragma once
#include <string>

namespace pellora {

class Opener {
 public:
  virtual ~Opener() = default;
  // Returns an empty text on success, else the reason.
  virtual std::string open(const std::string& url) = 0;
};

}  // namespace pellora
