/*
 * Turns the command line into one run and returns its exit code: parsing may end it early, listing
 * comes before the port arguments are checked, and only then is a check, a set of children or a
 * run in this process chosen.
 */
#include "cli/cli_main.h"

#include "base/paths.h"
#include "cli/children.h"
#include "cli/cli_options.h"
#include "cli/cli_run.h"
#include "cli/exit_codes.h"
#include "cli/port_arguments.h"
#include "serial/port_map.h"

#include <cstdio>
#include <string>
#include <vector>

int CliMain(int argc, char** argv)
{
    CliOptions options;
    std::string out, err;
    if (const int code = ParseCliOptions(argc, argv, options, out, err); code >= 0) {
        std::fputs(out.c_str(), stdout);
        std::fputs(err.c_str(), stderr);
        return code;
    }
    SetCliLanguage(options);
    if (options.listPorts)
        return ListPorts(options);
    // Every port checked before any is opened, the children's too.
    LoadPortMap(BesideExecutable(PORT_MAP_FILE));
    std::vector<int> ports;
    if (std::string error; !PortNumbersOf(options.ports, ports, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return CLI_EXIT_USAGE;
    }
    if (options.check)
        return CheckOnly(options);
    // A process marked as a child runs its port itself, so children never start children of their
    // own.
    if (options.ports.size() > 1 && !options.child)
        return RunChildren(options);
    return RunInProcess(options);
}
