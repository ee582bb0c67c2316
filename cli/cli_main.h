// The command line's entry: reads the options and runs the update in this
// process (one port, or the scan) or one child process per port (several).
#pragma once

int CliMain(int argc, char** argv);
