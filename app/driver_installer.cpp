#include "app/driver_installer.h"

#include "base/paths.h"

std::vector<std::string> DriverInstallerArguments(const std::string& projectDir)
{
    return {DRIVER_INSTALLER_PROGRAM, "setupapi.dll,InstallHinfSection", "DefaultInstall", "0",
            // The INF's path in the system's own form.
            projectDir + PATH_SEPARATOR + "driverUSB" + PATH_SEPARATOR + "RV2209_RV2207_KD818_usb_cdc.inf"};
}
