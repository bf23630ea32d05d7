// Start-up of the Linux host: registrations, application context, GTK, the main loop.
#pragma once

namespace pellora::linux_app {
int run(int argc, char** argv);
}
