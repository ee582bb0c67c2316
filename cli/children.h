// Several ports at once: one child process per port (the core's records are
// per process, and a port is held by one process only), each this program
// run with --child for its port, telling the parent what it does in JSON
// lines. The parent shows one line per port (redrawn in place at a terminal,
// plain lines otherwise, or the children's own lines with --json), hands
// each quit request on to every child once (each applies the rule of a
// single port), and ends with the worst child's code and a summary.
// One file per platform.
#pragma once

#include "cli/cli_options.h"

int RunChildren(const CliOptions& options);
