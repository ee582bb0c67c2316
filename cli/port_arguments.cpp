#include "cli/port_arguments.h"

#include "serial/port_map.h"
#include "serial/port_presence.h"
#include "serial/serial.h"

#include <cctype>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

// "COM97", "com97", "Com097": 97; 0 for a name that is not COM and digits.
int ComNumberOf(const std::string& name)
{
    if (name.size() < 4 || std::toupper(static_cast<unsigned char>(name[0])) != 'C' ||
        std::toupper(static_cast<unsigned char>(name[1])) != 'O' ||
        std::toupper(static_cast<unsigned char>(name[2])) != 'M')
        return 0;
    long n = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i])))
            return 0;
        n = n * 10 + (name[i] - '0');
        if (n > LAST_PORT)
            return -1;
    }
    return n >= FIRST_PORT ? static_cast<int>(n) : -1;
}

// What is at `path` when it is there and not a character device ("" when
// the path may be a port: a character device, or nothing yet).
const char* NotADevice(const std::string& path)
{
    std::error_code ignored;
    switch (fs::status(path, ignored).type()) {
    case fs::file_type::regular:
        return "a regular file";
    case fs::file_type::directory:
        return "a folder";
    case fs::file_type::fifo:
        return "a FIFO";
    case fs::file_type::socket:
        return "a socket";
    case fs::file_type::block:
        return "a block device";
    case fs::file_type::character:
    case fs::file_type::not_found:
    case fs::file_type::none:
        return "";
    default:
        return "not a character device";
    }
}

// The COM number of one name, pinning a path no entry of the map names.
int PortNumberOf(const std::string& name, std::string& error)
{
    if (const int n = ComNumberOf(name); n != 0) {
        if (n < 0)
            error = "no such port: " + name + " (COM1 to COM99)";
        return n < 0 ? 0 : n;
    }
    if (name.empty() || name[0] != '/') {
        error = "no such port: " + name + " (COMn, or a device path such as /dev/ttyACM0)";
        return 0;
    }
    if (const char* what = NotADevice(name); *what) {
        error = "not a serial port: " + name + " is " + what;
        return 0;
    }
    for (int port = FIRST_PORT; port <= LAST_PORT; ++port)
        if (PortDevicePath(port) == name)
            return port;
    for (int port = LAST_PORT; port >= FIRST_PORT; --port) {
        if (PortDevicePath(port).empty()) {
            PinPortDevicePath(port, name);
            return port;
        }
    }
    error = "no COM number left for " + name + ": the port map gives every one a device";
    return 0;
}

// The device a port leads to now, or its mapped name while nothing is there.
std::string DeviceOf(int port)
{
    const PortPresence look = LookAtPort(PortDevicePath(port));
    return look.present ? look.device : PortDevicePath(port);
}

} // namespace

bool PortNumbersOf(const std::vector<std::string>& names, std::vector<int>& ports, std::string& error)
{
    ports.clear();
    for (std::size_t n = 0; n < names.size(); ++n) {
        const int port = PortNumberOf(names[n], error);
        if (port == 0)
            return false;
        for (std::size_t i = 0; i < ports.size(); ++i) {
            // Two numbers are two ports; a path is compared by the device it
            // leads to, looked at only then (under Wine, the parent of
            // several COM ports that looked at them first, without a console,
            // saw one child's port answer in another's).
            const bool byPath = names[n][0] == '/' || names[i][0] == '/';
            if (ports[i] == port || (byPath && DeviceOf(ports[i]) == DeviceOf(port))) {
                error = "--port " + names[i] + " and --port " + names[n] + " are the same port";
                return false;
            }
        }
        ports.push_back(port);
    }
    return true;
}
