#include "app/driver_installer.h"

namespace {
// The INF's path is handed to the Windows installer in the system's own form.
#ifdef _WIN32
constexpr const char* SEPARATOR = "\\";
#else
constexpr const char* SEPARATOR = "/";
#endif
} // namespace

std::vector<std::string> DriverInstallerArguments(const std::string& projectDir)
{
    return {DRIVER_INSTALLER_PROGRAM, "setupapi.dll,InstallHinfSection", "DefaultInstall", "0",
            projectDir + SEPARATOR + "driverUSB" + SEPARATOR + "RV2209_RV2207_KD818_usb_cdc.inf"};
}
