// One argument written into a Windows command line. Windows hands a process
// its arguments as one line, which the child's C run-time splits again: the
// quoting here is what makes each argument come back whole. Platform-free
// (wide strings only), any thread.
#pragma once

#include <string>

// Unchanged when it holds no space, tab, newline or double quote and is not
// empty; otherwise in double quotes, each quote escaped with a backslash and
// backslashes doubled where they come before a quote (or the closing one).
std::wstring QuoteArgument(const std::wstring& argument);
