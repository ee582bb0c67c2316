/*
 * Turns parsed options back into a command line for one port, leaving out those that were not
 * given.
 */
#include "cli/children_args.h"

#include <cstdio>

std::vector<std::string> ChildArguments(const CliOptions& options, const std::string& port)
{
    std::vector<std::string> args{"--child", "--port", port};
    if (!options.image.empty())
        args.insert(args.end(), {"--image", options.image});
    // A negative wait means none was given, and 0 is passed on as a real value; 2.5 becomes
    // "2.500".
    if (options.waitSeconds >= 0) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", options.waitSeconds);
        args.insert(args.end(), {"--wait", text});
    }
    if (options.repeat)
        args.push_back("--repeat");
    if (!options.language.empty())
        args.insert(args.end(), {"--lang", options.language});
    if (!options.station.empty())
        args.insert(args.end(), {"--station", options.station});
    for (const std::string& key : options.trustedKeys)
        args.insert(args.end(), {"--trusted-key", key});
    if (options.allowUnsigned)
        args.push_back("--allow-unsigned");
    // Only one of the two is passed on: with reports off, a directory given as well is ignored.
    if (options.noReport)
        args.push_back("--no-report");
    else if (!options.reportDir.empty())
        args.insert(args.end(), {"--report-dir", options.reportDir});
    return args;
}
