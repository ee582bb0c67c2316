// The executable's directory and the user's own folders on Linux.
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

namespace {

// The loader's folder in the base folder the XDG variable `variable` names, or
// in `inHome` under the home folder. Only an absolute value counts: a relative
// one would depend on the working directory, which the loader never uses.
std::string XdgFolder(const char* variable, const char* inHome)
{
    const char* base = std::getenv(variable);
    if (base && base[0] == '/')
        return std::string(base) + "/" + PROGRAM_NAME;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/" + inHome + "/" + PROGRAM_NAME;
    return "";
}

} // namespace

std::string UserDir() { return XdgFolder("XDG_CONFIG_HOME", ".config"); }

std::string UserStateDir() { return XdgFolder("XDG_STATE_HOME", ".local/state"); }
