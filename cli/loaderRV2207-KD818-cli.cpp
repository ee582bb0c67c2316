// The command-line loader: the window's core without the window, for a
// terminal, a script or a service (see --help and the README).
#include "cli/cli_main.h"

int main(int argc, char** argv) { return CliMain(argc, argv); }
