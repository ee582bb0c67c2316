// The command line's run in this process: the image checked, the ports
// chosen, the scan, the update (and with --repeat the next ones), the exit
// code. The window's core does the work; the console observer says what it
// does. User-interface thread (the thread that calls it), like the core.
#pragma once

#include "cli/cli_options.h"

// Runs the updates `options` ask for on at most one port (or the scan) and
// returns the exit code (cli/exit_codes.h).
int RunInProcess(const CliOptions& options);
// --check: the image against the station's policy, and the ports a run would
// scan; no port is opened. 0 when the release is accepted, else 2.
int CheckOnly(const CliOptions& options);

// --list-ports: prints the ports present; returns the exit code.
int ListPorts(const CliOptions& options);

// The language of the texts: --lang, else the one the window saved.
void SetCliLanguage(const CliOptions& options);
