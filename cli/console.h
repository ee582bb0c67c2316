// The terminal the command line writes to: whether stdout is one (a person is
// there: the progress line is redrawn in place), and getting it ready for
// UTF-8 text and the redraw. One file per platform.
#pragma once

#include <cstdio>

bool IsTerminal(std::FILE* stream);
// Once, before the first output: on Windows the console is told the text is
// UTF-8 and that "\r" and "ESC[K" redraw the line; elsewhere nothing.
void PrepareConsole();
