/*
 * Asks the system whether a stream is a terminal; preparation needs nothing.
 */
#include "cli/console.h"

#include <unistd.h>

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

void PrepareConsole() {}
