// The executable's directory and the user's own folder on Linux.
#include "base/paths.h"

#include <climits>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

const char* const PATH_SEPARATOR = "/";

std::string ReadExecutableDir()
{
    // /proc/self/exe names the running file whatever the working directory;
    // grow the buffer until the whole path fits.
    std::vector<char> buf(256);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            return ".";
        if (static_cast<size_t>(n) < buf.size()) {
            std::string path(buf.data(), static_cast<size_t>(n));
            auto slash = path.rfind('/');
            return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
        }
        buf.resize(buf.size() * 2);
    }
}

std::string UserDir()
{
    // Only an absolute XDG_CONFIG_HOME counts: a relative one would depend on
    // the working directory, which the loader never uses.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/')
        return std::string(config) + "/" + PROGRAM_NAME;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.config/" + PROGRAM_NAME;
    return "";
}
