// The command line's exit codes: how a script tells what happened to the
// instrument without reading the output. Platform-free.
#pragma once

#include "update/update_verdict.h"

enum CliExit {
    CLI_EXIT_SUCCESS = 0, // every update succeeded
    CLI_EXIT_USAGE = 1, // the command line was wrong
    CLI_EXIT_IMAGE = 2, // the image was refused (missing, empty, too large, changed)
    CLI_EXIT_NO_BOOTLOADER = 3, // no bootloader announced itself within the wait
    CLI_EXIT_UNTOUCHED = 4, // the instrument refused START: it is untouched
    CLI_EXIT_ERASED = 5, // failed after START went out: it may be erased, update it again
    CLI_EXIT_INTERRUPTED = 130, // interrupted (Ctrl+C, a quit signal)
};

// The code an ended update gives.
int ExitCodeFor(const UpdateVerdict& verdict);

// Of two codes, the one that says more is wrong (several ports: the worst
// child's code is the parent's): an instrument left without firmware comes
// first, then an interruption, a usage error, a refused image, an untouched
// instrument, no bootloader, success.
int WorseExitCode(int a, int b);

// The table of codes, as --help and the README give it.
extern const char* const EXIT_CODES_TEXT;
