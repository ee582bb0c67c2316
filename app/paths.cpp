/*
 * Joins file names to the executable's directory, which a test override can replace, or to the
 * user's folder.
 */
#include "app/paths.h"

#include <string>

namespace {
std::string overrideDir;
} // namespace

std::string ProjectDir()
{
    if (!overrideDir.empty())
        return overrideDir;
    // Read once, on the first call made without an override.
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

std::string InUserDir(const std::string& name)
{
    const std::string dir = UserDir();
    // Without a user folder the result is empty, not "/name" at the root.
    return dir.empty() ? "" : dir + "/" + name;
}

void SetProjectDirForTesting(const std::string& dir) { overrideDir = dir; }
