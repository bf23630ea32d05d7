// Opens allowed addresses with the desktop's default handler for their scheme.
#include "platform/linux/gio.opener.hpp"

#include <gio/gio.h>

#include "platform/linux/gpu.setup.hpp"
#include "util/gobject_ptr.hpp"

namespace pellora::linux_app {

namespace {
class GioOpener final : public Opener {
 public:
  Result<void> open(const std::string& url) override {
    // The browser gets the user's environment, not the GPU settings made for our own window.
    const auto launch = glib::Ref<GAppLaunchContext>::adopt(g_app_launch_context_new());
    for (const auto& name : variables_set_for_us()) {
      g_app_launch_context_unsetenv(launch.get(), name.c_str());
    }
    glib::Error error;
    if (!g_app_info_launch_default_for_uri(url.c_str(), launch.get(), error.out())) {
      return failure(ErrorCode::opener_failed,
                     error.message().empty() ? "Failed to open url " + url : error.message());
    }
    return {};
  }
};
}  // namespace

std::unique_ptr<Opener> make_gio_opener() { return std::make_unique<GioOpener>(); }

}  // namespace pellora::linux_app
