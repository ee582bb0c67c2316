// The port map's Win32 side (port_map_platform.h): COMn is \\.\COMn unless
// the port map file says otherwise, and a device name is a Win32 device path
// ("\\.\COM7", "\\?\...").
#include "serial/port_map.h"
#include "serial/port_map_platform.h"

#include <string>

const char* const PORT_MAP_LINE_FORM = "expected \"COMn = \\\\.\\COMn\" or \"COMn = none\"";

std::string DefaultPortPath(int port) { return "\\\\.\\COM" + std::to_string(port); }

bool IsPortDeviceName(const std::string& value, std::string& why)
{
    // Anything else would be a file name, relative to each working directory.
    if (value.rfind("\\\\.\\", 0) != 0 && value.rfind("\\\\?\\", 0) != 0) {
        why = "\"" + value + "\" is not a device name such as \\\\.\\COM7";
        return false;
    }
    return true;
}
