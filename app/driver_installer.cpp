#include "app/driver_installer.h"

std::vector<std::string> DriverInstallerArguments(const std::string& projectDir)
{
    return {DRIVER_INSTALLER_PROGRAM, "setupapi.dll,InstallHinfSection", "DefaultInstall", "0",
            projectDir + "/driverUSB/RV2209_RV2207_KD818_usb_cdc.inf"};
}
