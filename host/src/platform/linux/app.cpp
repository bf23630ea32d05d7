// Temporary entry while the window lands.
#include "platform/linux/app.hpp"

namespace pellora::linux_app {
int run(int, char**) { return 0; }
}
