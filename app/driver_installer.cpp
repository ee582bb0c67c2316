#include "app/driver_installer.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

std::vector<std::string> DriverInstallerArguments(const std::string& projectDir)
{
    return {DRIVER_INSTALLER_PROGRAM, "setupapi.dll,InstallHinfSection", "DefaultInstall", "0",
            projectDir + "/driverUSB/RV2209_RV2207_KD818_usb_cdc.inf"};
}

int RunDriverInstaller(const std::string& projectDir)
{
    std::vector<std::string> args = DriverInstallerArguments(projectDir);
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
