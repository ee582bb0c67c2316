// The command line a child process for one port is given: the parent's
// options, for that port alone, with --child. Platform-free.
#pragma once

#include "cli/cli_options.h"

#include <string>
#include <vector>

std::vector<std::string> ChildArguments(const CliOptions& options, const std::string& port);
