#include "app/paths.h"

#include <climits>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
constexpr const char* PROGRAM_DIR_NAME = "loaderRV2207-KD818";
std::string overrideDir;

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
} // namespace

std::string ProjectDir()
{
    if (!overrideDir.empty())
        return overrideDir;
    static const std::string dir = ReadExecutableDir();
    return dir;
}

std::string BesideExecutable(const std::string& name)
{
    std::string dir = ProjectDir();
    if (!dir.empty() && dir.back() == '/')
        return dir + name;
    return dir + "/" + name;
}

std::string UserDir()
{
    // Only an absolute XDG_CONFIG_HOME counts: a relative one would depend on
    // the working directory, which the loader never uses.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/')
        return std::string(config) + "/" + PROGRAM_DIR_NAME;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.config/" + PROGRAM_DIR_NAME;
    return "";
}

std::string InUserDir(const std::string& name)
{
    const std::string dir = UserDir();
    return dir.empty() ? "" : dir + "/" + name;
}

void SetProjectDirForTesting(const std::string& dir) { overrideDir = dir; }
