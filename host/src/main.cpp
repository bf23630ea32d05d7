// Process entry: hands control to the start-up routine, which ends the process itself.
#include "app/app.hpp"

int main(int argc, char** argv) { return pellora::linux_app::run(argc, argv); }
