// Posting to a loop through g_main_context_invoke_full, which frees the closure either way.
#include "platform/linux/glib.main_loop.hpp"

namespace pellora::linux_app {

void post_to_main(std::function<void()> fn) { post_to(nullptr, std::move(fn)); }

void post_to(GMainContext* context, std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      context, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace pellora::linux_app
