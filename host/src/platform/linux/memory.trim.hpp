// Handing memory back to the system once a large part of the process has been let go.
#pragma once

namespace pellora::linux_app {

// Freed heap memory that glibc keeps in its arenas for the next allocation goes back to the
// system, so the tray-resident process stays at its own size rather than at its peak.
void trim_heap();

}  // namespace pellora::linux_app
