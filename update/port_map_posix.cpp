// The port map's POSIX side (port_map_platform.h): the default devices follow
// the order in which Linux names serial devices (USB CDC first, since that is
// what the instruments are), device names are absolute paths, and the file is
// looked at before it is opened.
#include "update/port_map.h"
#include "update/port_map_platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

} // namespace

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
