// Keeps the toolkit and the web engine from setting up GPU drawing the window never uses.
#include "platform/linux/gpu.setup.hpp"

#include <glib.h>

namespace pellora::linux_app {

namespace {

std::vector<std::string>& set_for_us() {
  static std::vector<std::string> names;
  return names;
}

void set_unless_given(const char* name, const char* value) {
  if (g_getenv(name)) return;
  g_setenv(name, value, FALSE);
  set_for_us().emplace_back(name);
}

}  // namespace

// The page draws without acceleration (the view's policy), into shared memory, and the window
// draws no GL of its own. Yet GDK probes GLX visuals when the display opens, and the engine asks
// EGL for the GPU's render node when it starts a web process; each loads Mesa with its LLVM, which
// stays mapped for the life of the process. Measured under Xvfb (make bench, tray.bench.mjs): a
// start at login 110 -> 78 MiB PSS, the host after its view was let go 128 -> 76 MiB, the window
// shown 220 -> 200 MiB for all three processes.
void skip_gpu_setup() {
  set_unless_given("GDK_GL", "disable");
  // Without the DMA-BUF renderer the engine has no use for a render node; naming one that does
  // not exist spares it the EGL display it would open to find the real one.
  set_unless_given("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  set_unless_given("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/dri/pellora-draws-without-gpu");
}

const std::vector<std::string>& variables_set_for_us() { return set_for_us(); }

}  // namespace pellora::linux_app
