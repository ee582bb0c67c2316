// The port map: which device node stands behind COM1..COM99.
//
// Owns the table of device paths. The defaults follow the order in which Linux
// names serial devices (USB CDC first, since that is what the instruments are);
// a port map file beside the executable moves chosen numbers elsewhere, which is
// how a simulated instrument on a pseudo-terminal, or a device with an unusual
// name, is given a COM number.
//
// Called on the user-interface thread: by the port scan at every Start (so a
// file written after the loader started is honoured) and by the serial layer
// when it opens a port. The only output is the report of ignored lines (or of
// a file ignored whole) on stderr, since the file is edited by hand and has no
// other place to complain.
#include "update/port_map.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::array<std::string, LAST_PORT + 1> portPaths;
bool portPathsReady = false;

std::string DefaultPath(int port)
{
    if (port >= 1 && port <= 32)
        return "/dev/ttyACM" + std::to_string(port - 1);
    if (port >= 33 && port <= 64)
        return "/dev/ttyUSB" + std::to_string(port - 33);
    if (port >= 65 && port <= 96)
        return "/dev/ttyS" + std::to_string(port - 65);
    return "";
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

} // namespace

void ResetPortMap()
{
    for (int port = 0; port <= LAST_PORT; ++port)
        portPaths[port] = port >= FIRST_PORT ? DefaultPath(port) : "";
    portPathsReady = true;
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
            complain("expected \"COMn = /dev/path\" or \"COMn = none\"");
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
        // A relative path would name a different device from each working directory.
        if (!none && value.front() != '/') {
            complain("\"" + value + "\" is not an absolute path such as /dev/ttyACM0");
            continue;
        }
        portPaths[port] = none ? std::string() : value;
    }
    return ignored;
}

namespace {

const char* KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

void IgnoreFile(const std::string& path, const std::string& why)
{
    std::fprintf(stderr, "%s: %s; port map ignored, the default ports apply\n", path.c_str(), why.c_str());
}

std::string TooLarge(long long size)
{
    return std::to_string(size) + " bytes, more than the " + std::to_string(PORT_MAP_MAX_BYTES) +
           " a port map may have";
}

// The file's text, or false after saying why it is ignored. The file is
// looked at before it is opened, so that a FIFO, a device or a directory put
// in its place is never opened at all (a FIFO would block Start, /dev/zero
// would never end); the open is non-blocking and checked again in case the
// name was swapped in between.
bool ReadPortMapFile(const std::string& path, std::string& text)
{
    struct stat st {};
    if (stat(path.c_str(), &st) < 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            IgnoreFile(path, std::string("cannot be read: ") + std::strerror(errno));
        return false; // no file: the defaults stand, silently
    }
    if (!S_ISREG(st.st_mode)) {
        IgnoreFile(path, std::string("is ") + KindOf(st.st_mode) + ", not a regular file");
        return false;
    }
    if (st.st_size > PORT_MAP_MAX_BYTES) {
        IgnoreFile(path, TooLarge(st.st_size));
        return false;
    }
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        IgnoreFile(path, std::string("cannot be read: ") + std::strerror(errno));
        return false;
    }
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok) {
        IgnoreFile(path, "changed while being opened, not a regular file");
    } else {
        // One byte more than the cap tells a file that grew after the stat.
        std::string buffer(static_cast<size_t>(PORT_MAP_MAX_BYTES) + 1, '\0');
        size_t got = 0;
        while (got < buffer.size()) {
            ssize_t n = read(fd, buffer.data() + got, buffer.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                IgnoreFile(path, std::string("cannot be read: ") + std::strerror(errno));
                ok = false;
                break;
            }
            if (n == 0)
                break;
            got += static_cast<size_t>(n);
        }
        if (ok && got > static_cast<size_t>(PORT_MAP_MAX_BYTES)) {
            IgnoreFile(path, "grew past " + std::to_string(PORT_MAP_MAX_BYTES) + " bytes while being read");
            ok = false;
        }
        if (ok)
            text.assign(buffer.data(), got);
    }
    close(fd);
    return ok;
}

} // namespace

void LoadPortMap(const std::string& path)
{
    ResetPortMap();
    std::string text;
    if (ReadPortMapFile(path, text))
        ApplyPortMapText(text, path);
}
