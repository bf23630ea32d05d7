// Hands work from any thread to the GLib main loop.
#pragma once
#include <functional>

namespace pellora::linux_app {
// Runs `fn` on the main loop: at once when called there, else at its next iteration.
void post_to_main(std::function<void()> fn);
}  // namespace pellora::linux_app
