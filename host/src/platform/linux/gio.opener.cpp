// Opens allowed addresses with the desktop's default handler for their scheme.
#include "platform/linux/gio.opener.hpp"

#include <gio/gio.h>

#include "util/gobject_ptr.hpp"

namespace pellora::linux_app {

namespace {
class GioOpener final : public Opener {
 public:
  Result<void> open(const std::string& url) override {
    glib::Error error;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, error.out())) {
      return failure(ErrorCode::opener_failed,
                     error.message().empty() ? "Failed to open url " + url : error.message());
    }
    return {};
  }
};
}  // namespace

std::unique_ptr<Opener> make_gio_opener() { return std::make_unique<GioOpener>(); }

}  // namespace pellora::linux_app
