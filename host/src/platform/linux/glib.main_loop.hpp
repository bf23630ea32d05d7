// Hands work from any thread to the GLib main loop, or to a worker's own loop.
#pragma once
#include <glib.h>

#include <functional>

namespace pellora::linux_app {
// Runs `fn` on the main loop: at once when called there, else at its next iteration.
void post_to_main(std::function<void()> fn);
// Runs `fn` on the loop of `context` (null: the main loop), with the same rule.
void post_to(GMainContext* context, std::function<void()> fn);
}  // namespace pellora::linux_app
