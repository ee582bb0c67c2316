#include "cli/cli_main.h"

#include "cli/children.h"
#include "cli/cli_options.h"
#include "cli/cli_run.h"
#include "cli/exit_codes.h"

#include <cstdio>
#include <set>
#include <string>

int CliMain(int argc, char** argv)
{
    CliOptions options;
    std::string out, err;
    if (const int code = ParseCliOptions(argc, argv, options, out, err); code >= 0) {
        std::fputs(out.c_str(), stdout);
        std::fputs(err.c_str(), stderr);
        return code;
    }
    if (options.listPorts)
        return ListPorts(options);
    if (options.check)
        return CheckOnly(options);
    if (std::set<std::string>(options.ports.begin(), options.ports.end()).size() != options.ports.size()) {
        std::fputs("each --port may be given once\n", stderr);
        return CLI_EXIT_USAGE;
    }
    if (options.ports.size() > 1 && !options.child)
        return RunChildren(options);
    return RunInProcess(options);
}
