// Keeps the toolkit and the web engine from setting up GPU drawing the window never uses.
#pragma once
#include <string>
#include <vector>

namespace pellora::linux_app {

// Sets the toolkit's and the engine's variables that skip their GPU set-up, each only where the
// user has not set it. Call before the toolkit starts and before any thread does.
void skip_gpu_setup();

// The variables skip_gpu_setup() set, so programs Pellora starts (the browser) run as the user's
// environment has them.
const std::vector<std::string>& variables_set_for_us();

}  // namespace pellora::linux_app
