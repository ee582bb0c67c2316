/*
 * Builds the loader's file paths from one base directory: the override while one is set, else the
 * executable's directory, read once and kept.
 */
#include "base/paths.h"

#include <string>

namespace {
std::string overrideDir;
} // namespace

std::string ProjectDir()
{
    if (!overrideDir.empty())
        return overrideDir;
    static const std::string dir = ReadExecutableDir();
    return dir;
}

namespace {
// A root ("/", "C:\\") already ends with its separator.
std::string Join(const std::string& dir, const std::string& name)
{
    if (!dir.empty() && (dir.back() == '/' || dir.back() == PATH_SEPARATOR[0]))
        return dir + name;
    return dir + PATH_SEPARATOR + name;
}
} // namespace

std::string BesideExecutable(const std::string& name) { return Join(ProjectDir(), name); }

std::string InUserDir(const std::string& name)
{
    const std::string dir = UserDir();
    // Without a user folder the result must stay empty: Join would turn "" into a path at the
    // root, such as "/name".
    return dir.empty() ? "" : Join(dir, name);
}

void SetProjectDirForTesting(const std::string& dir) { overrideDir = dir; }
