// Start-up of the host on any platform: registrations, application context, the loop, and exit.
#pragma once
#include "pellora/platform.hpp"

namespace pellora::app {
// Never returns: the loop's end is the process's end.
[[noreturn]] void run(int argc, char** argv, Platform platform);
}  // namespace pellora::app
