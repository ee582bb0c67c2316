#include "app/paths.h"

#include <climits>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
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

void SetProjectDirForTesting(const std::string& dir) { overrideDir = dir; }
