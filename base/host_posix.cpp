/*
 * Names the platform by a constant and asks gethostname, keeping the buffer's last byte null.
 */
#include "base/host.h"

#include <climits>
#include <cstring>

#include <unistd.h>

const char* PlatformName() { return "linux"; }

std::string HostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return "";
    return std::string(name, ::strnlen(name, sizeof name - 1));
}
