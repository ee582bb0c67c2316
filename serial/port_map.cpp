// The port map: which device node stands behind COM1..COM99.
//
// Owns the table of device paths and reads the port map file's lines; what a
// port's default device is, what a device name may look like and how the file
// is read safely are each platform's (port_map_posix.cpp, port_map_win32.cpp).
// A port map file beside the executable moves chosen numbers elsewhere, which is
// how a simulated instrument on a pseudo-terminal, or a device with an unusual
// name, is given a COM number.
//
// Called on the user-interface thread: by the port scan at every Start (so a
// file written after the loader started is honoured) and by the serial layer
// when it opens a port. The only output is the report of ignored lines (or of
// a file ignored whole) on stderr, since the file is edited by hand and has no
// other place to complain.
#include "serial/port_map.h"
#include "base/file_read.h"
#include "serial/port_map_platform.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <sstream>
#include <string>

namespace {

std::array<std::string, LAST_PORT + 1> portPaths;
bool portPathsReady = false;
// Devices a front end named for chosen numbers: they stand over the defaults
// and the file, at every load.
std::array<std::string, LAST_PORT + 1> pinnedPaths;

void ApplyPins()
{
    for (int port = FIRST_PORT; port <= LAST_PORT; ++port)
        if (!pinnedPaths[port].empty())
            portPaths[port] = pinnedPaths[port];
}

void EnsureReady()
{
    if (!portPathsReady)
        ResetPortMap();
}

std::string Trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

bool EqualsNoCase(const std::string& a, const char* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && b[i] == '\0';
}

// "COM7" -> 7; 0 when the name is not COM followed by digits only.
long ParsePortName(const std::string& name)
{
    if (name.size() < 4 || !EqualsNoCase(name.substr(0, 3), "com"))
        return 0;
    long n = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i])))
            return 0;
        if (n < 1000) // keep growing numbers bounded; anything this big is out of range anyway
            n = n * 10 + (name[i] - '0');
    }
    return n == 0 ? -1 : n;
}

void IgnoreFile(const std::string& path, const std::string& why)
{
    std::fprintf(stderr, "%s: %s; port map ignored, the default ports apply\n", path.c_str(), why.c_str());
}

// The port map file's text, or false: silently when there is no file, after
// reporting on stderr why it is ignored otherwise. A FIFO, a device or a
// folder put in its place is never opened (a FIFO would block Start, a device
// such as /dev/zero or NUL would never end).
bool ReadPortMapFile(const std::string& path, std::string& text)
{
    const FileReadResult r = ReadWholeFile(path, PORT_MAP_MAX_BYTES, &text);
    switch (r.status) {
    case FileReadStatus::Ok:
        return true;
    case FileReadStatus::Absent:
        return false; // no file: the defaults stand, silently
    case FileReadStatus::NotRegular:
        IgnoreFile(path, "is " + r.kind + ", not a regular file");
        return false;
    case FileReadStatus::TooLarge:
        IgnoreFile(path, std::to_string(r.size) + " bytes, more than the " +
                             std::to_string(PORT_MAP_MAX_BYTES) + " a port map may have");
        return false;
    case FileReadStatus::ChangedWhileOpening:
        IgnoreFile(path, "changed while being opened, not a regular file");
        return false;
    case FileReadStatus::GrewPastLimit:
        IgnoreFile(path, "grew past " + std::to_string(PORT_MAP_MAX_BYTES) + " bytes while being read");
        return false;
    case FileReadStatus::Unreadable:
        IgnoreFile(path, "cannot be read: " + r.reason);
        return false;
    case FileReadStatus::NoMemory:
        IgnoreFile(path, "cannot be read: not enough memory");
        return false;
    }
    return false;
}

} // namespace

void ResetPortMap()
{
    for (int port = 0; port <= LAST_PORT; ++port)
        portPaths[port] = port >= FIRST_PORT ? DefaultPortPath(port) : "";
    portPathsReady = true;
    ApplyPins();
}

void PinPortDevicePath(int port, const std::string& path)
{
    if (port < FIRST_PORT || port > LAST_PORT)
        return;
    EnsureReady();
    pinnedPaths[port] = path;
    if (!path.empty())
        portPaths[port] = path;
}

bool PortDevicePathPinned(int port)
{
    return port >= FIRST_PORT && port <= LAST_PORT && !pinnedPaths[port].empty();
}

std::string PortDevicePath(int port)
{
    if (port < FIRST_PORT || port > LAST_PORT)
        return "";
    EnsureReady();
    return portPaths[port];
}

void SetPortDevicePath(int port, const std::string& path)
{
    if (port < FIRST_PORT || port > LAST_PORT)
        return;
    EnsureReady();
    portPaths[port] = path;
}

int ApplyPortMapText(const std::string& text, const std::string& sourceName)
{
    EnsureReady();
    std::istringstream in(text);
    std::string raw;
    int lineNumber = 0;
    int ignored = 0;
    auto complain = [&](const std::string& why) {
        std::fprintf(stderr, "%s:%d: %s; line ignored\n", sourceName.c_str(), lineNumber, why.c_str());
        ++ignored;
    };
    while (std::getline(in, raw)) {
        ++lineNumber;
        std::string line = raw;
        if (auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        line = Trim(line);
        if (line.empty())
            continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) {
            complain(PORT_MAP_LINE_FORM);
            continue;
        }
        std::string name = Trim(line.substr(0, eq));
        std::string value = Trim(line.substr(eq + 1));
        long port = ParsePortName(name);
        if (port == 0) {
            complain("\"" + name + "\" is not a port name such as COM7");
            continue;
        }
        if (port < FIRST_PORT || port > LAST_PORT) {
            complain("port number outside 1-99");
            continue;
        }
        if (value.empty()) {
            complain("no device path after '='");
            continue;
        }
        bool none = EqualsNoCase(value, "none");
        if (std::string why; !none && !IsPortDeviceName(value, why)) {
            complain(why);
            continue;
        }
        portPaths[port] = none ? std::string() : value;
    }
    return ignored;
}

void LoadPortMap(const std::string& path)
{
    ResetPortMap();
    std::string text;
    if (ReadPortMapFile(path, text))
        ApplyPortMapText(text, path);
    ApplyPins();
}
