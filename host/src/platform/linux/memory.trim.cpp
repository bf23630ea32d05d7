// Handing memory back to the system once a large part of the process has been let go.
#include "platform/linux/memory.trim.hpp"

#include <malloc.h>

namespace pellora::linux_app {

void trim_heap() { malloc_trim(0); }

}  // namespace pellora::linux_app
