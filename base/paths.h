// Where the loader's files are: everything it reads or writes (user-interface
// file, settings, image, port map, driver package) sits in the directory that
// holds the executable, never the working directory; the settings and the
// image may also be in the user's own folder (an installation the user cannot
// write).
#pragma once

#include <string>

inline constexpr const char* PROGRAM_NAME = "loaderRV2207-KD818";
inline constexpr double PROGRAM_VERSION = 1.08;

// The separator the system writes between a folder and a name ("/", or "\\"
// on Windows): the loader's paths are shown in the log and handed to the
// system's programs as the system writes them. One file per platform.
extern const char* const PATH_SEPARATOR;

// The executable's directory, without a trailing separator.
std::string ProjectDir();
// ProjectDir() + PATH_SEPARATOR + name.
std::string BesideExecutable(const std::string& name);
// The user's own folder for the loader's files, where an installation whose
// folder the user cannot write keeps them: $XDG_CONFIG_HOME/loaderRV2207-KD818,
// or ~/.config/loaderRV2207-KD818 when that is not set (on Windows
// %APPDATA%\loaderRV2207-KD818); "" when neither the variable nor a home
// folder is known. Nothing is created here. One file per platform.
std::string UserDir();
// The user's folder for what the loader keeps of its own work (the reports of
// updates), which is not configuration: $XDG_STATE_HOME/loaderRV2207-KD818,
// or ~/.local/state/loaderRV2207-KD818 when that is not set or not absolute
// (on Windows %LOCALAPPDATA%\loaderRV2207-KD818); "" when neither the variable
// nor a home folder is known. Nothing is created here. One file per platform.
std::string UserStateDir();
// UserDir() + PATH_SEPARATOR + name, or "" without a user folder.
std::string InUserDir(const std::string& name);
// Tests point the loader at a directory of their own.
void SetProjectDirForTesting(const std::string& dir);
// The running executable's directory as the system tells it, whatever the
// working directory, without a trailing separator (except a root's own); "."
// when it cannot be told. One file per platform; ProjectDir() asks it once.
std::string ReadExecutableDir();

// The user-interface file beside the executable.
inline std::string UirPath() { return BesideExecutable(std::string(PROGRAM_NAME) + ".uir"); }
