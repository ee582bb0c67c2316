// Where the loader's files are: everything it reads or writes (user-interface
// file, settings, image, port map, driver package) sits in the directory that
// holds the executable, never the working directory.
#pragma once

#include <string>

// The executable's directory, without a trailing slash.
std::string ProjectDir();
// ProjectDir() + "/" + name.
std::string BesideExecutable(const std::string& name);
// Tests point the loader at a directory of their own.
void SetProjectDirForTesting(const std::string& dir);
