// Port identity on Linux (port_identity.h) from sysfs: the tty's device link
// leads into the USB device's tree (an ACM interface, or an FTDI port under
// its interface), and the USB device itself is the first folder up that holds
// idVendor and idProduct. Files are read without blocking and only when they
// are regular files, each at most SYSFS_VALUE_MAX_BYTES.
#include "serial/port_identity_posix.h"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// The first line of a regular file, without its line end; "" when it is not
// there, not a regular file or cannot be read.
std::string ReadValue(const fs::path& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return "";
    std::string value;
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        char buffer[SYSFS_VALUE_MAX_BYTES];
        std::size_t got = 0;
        while (got < sizeof buffer) {
            const ssize_t n = read(fd, buffer + got, sizeof buffer - got);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        value.assign(buffer, got);
    }
    close(fd);
    const auto end = value.find_first_of("\r\n");
    if (end != std::string::npos)
        value.erase(end);
    return value;
}

bool IsRegularFile(const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error);
}

std::string HexId(const std::string& text)
{
    if (text.size() != 4)
        return "";
    std::string lower = text;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return "";
    }
    return lower;
}

} // namespace

PortIdentity PortIdentityFromSysfs(const std::string& device, const std::string& sysfsRoot)
{
    std::error_code error;
    if (device.empty())
        return {};
    const fs::path node = fs::canonical(device, error);
    if (error)
        return {};
    const std::string name = node.filename().string();
    if (name.empty() || name == "." || name == "..")
        return {};
    const fs::path root = fs::canonical(sysfsRoot, error);
    if (error)
        return {};
    fs::path dir = fs::canonical(root / "class" / "tty" / name / "device", error);
    if (error)
        return {};
    // Up to the root of the tree, never beyond it.
    for (; dir != root && dir.has_relative_path(); dir = dir.parent_path()) {
        if (!IsRegularFile(dir / "idVendor") || !IsRegularFile(dir / "idProduct"))
            continue;
        PortIdentity identity;
        identity.vendorId = HexId(ReadValue(dir / "idVendor"));
        identity.productId = HexId(ReadValue(dir / "idProduct"));
        if (identity.vendorId.empty() || identity.productId.empty())
            return {};
        identity.serial = ReadValue(dir / "serial");
        identity.manufacturer = ReadValue(dir / "manufacturer");
        identity.product = ReadValue(dir / "product");
        return identity;
    }
    return {};
}

PortIdentity LookUpPortIdentity(const std::string& device) { return PortIdentityFromSysfs(device, "/sys"); }
