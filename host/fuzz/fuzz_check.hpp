// The one way a fuzz target reports a broken invariant: a message, then an abort libFuzzer records.
#pragma once
#include <cstdio>
#include <cstdlib>

namespace pellora::fuzz {

[[noreturn]] inline void fail(const char* why) {
  std::fputs(why, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

}  // namespace pellora::fuzz
