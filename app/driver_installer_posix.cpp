// The driver step on Linux: the instrument's USB CDC port is driven by the
// kernel's cdc_acm, and the package beside the executable is for Windows only.
// Nothing is run: a program that happens to be called rundll32.exe on the
// search path is not the installer, and start-up must not wait for it.
//
// The Windows build's own file runs rundll32.exe from the system directory
// (GetSystemDirectory), by full path, with DriverInstallerArguments, and never
// looks it up on PATH.
#include "app/driver_installer.h"

int RunDriverInstaller(const std::string& /*projectDir*/) { return 0; }
