// The USB driver step, run once per machine at start-up. The driver package
// (driverUSB/ beside the executable) is a Windows INF; on Windows it is handed
// to the system's installer as a program with arguments, never through a
// command interpreter, so whatever the directory holds reaches it as one
// argument. On Linux the kernel's cdc_acm drives the port and the step runs
// nothing.
#pragma once

#include <string>
#include <vector>

inline constexpr const char* DRIVER_INSTALLER_PROGRAM = "rundll32.exe";

// The installer's argument list (argv[0] first) for the executable's directory.
std::vector<std::string> DriverInstallerArguments(const std::string& projectDir);

// Carries out the platform's driver step and waits for it. Returns the
// installer's exit status (0 where there is nothing to install), or -1 when it
// could not be run. Callers do not act on it. One file per platform.
int RunDriverInstaller(const std::string& projectDir);
