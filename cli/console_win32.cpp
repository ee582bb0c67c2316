/*
 * Detects console streams and prepares standard output for UTF-8 and escape sequences.
 */
#include "cli/console.h"

#include <io.h>
#include <windows.h>

bool IsTerminal(std::FILE* stream) { return ::_isatty(::_fileno(stream)) != 0; }

void PrepareConsole()
{
    ::SetConsoleOutputCP(CP_UTF8);
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode fails on redirected output, which is then left alone.
    if (out != INVALID_HANDLE_VALUE && ::GetConsoleMode(out, &mode))
        ::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}
