// The USB driver installer, run once per machine at start-up. The driver
// package (driverUSB/ beside the executable) is a Windows INF; the installer
// is run as a program with arguments and waited for, never through a command
// interpreter, so whatever the directory holds reaches it as one argument.
#pragma once

#include <string>
#include <vector>

inline constexpr const char* DRIVER_INSTALLER_PROGRAM = "rundll32.exe";

// The installer's argument list (argv[0] first) for the executable's directory.
std::vector<std::string> DriverInstallerArguments(const std::string& projectDir);

// Runs the installer found on the search path and waits for it. Returns its
// exit status, or -1 when it could not be run. Callers do not act on it.
int RunDriverInstaller(const std::string& projectDir);
