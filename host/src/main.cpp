// Process entry: hands the platform's backends to the start-up routine, which ends the process.
#include "app/app.hpp"

int main(int argc, char** argv) { pellora::app::run(argc, argv, pellora::make_platform()); }
