// The port map's POSIX side (port_map_platform.h): the default devices follow
// the order in which Linux names serial devices (USB CDC first, since that is
// what the instruments are), and device names are absolute paths.
#include "serial/port_map.h"
#include "serial/port_map_platform.h"

#include <string>

const char* const PORT_MAP_LINE_FORM = "expected \"COMn = /dev/path\" or \"COMn = none\"";

std::string DefaultPortPath(int port)
{
    if (port >= 1 && port <= 32)
        return "/dev/ttyACM" + std::to_string(port - 1);
    if (port >= 33 && port <= 64)
        return "/dev/ttyUSB" + std::to_string(port - 33);
    if (port >= 65 && port <= 96)
        return "/dev/ttyS" + std::to_string(port - 65);
    return "";
}

bool IsPortDeviceName(const std::string& value, std::string& why)
{
    // A relative path would name a different device from each working directory.
    if (value.front() != '/') {
        why = "\"" + value + "\" is not an absolute path such as /dev/ttyACM0";
        return false;
    }
    return true;
}
