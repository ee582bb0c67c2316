// Port presence on POSIX (port_presence.h): a device name is a path; it is
// there when the path, followed through its links, leads to something. The
// device is that something's identity (the device number of a device node, the
// file system and inode of anything else); the arrival adds the identity of
// the name itself, which a node or link created again does not keep.
#include "serial/port_presence.h"

#include <string>
#include <sys/stat.h>

PortPresence LookAtPort(const std::string& name)
{
    PortPresence look;
    struct stat self {
    }, target{};
    if (name.empty() || lstat(name.c_str(), &self) != 0 || stat(name.c_str(), &target) != 0)
        return look;
    look.present = true;
    if (S_ISCHR(target.st_mode) || S_ISBLK(target.st_mode))
        look.device = (S_ISCHR(target.st_mode) ? "c" : "b") + std::to_string(target.st_rdev);
    else
        look.device = "f" + std::to_string(target.st_dev) + ":" + std::to_string(target.st_ino);
    look.arrival = std::to_string(self.st_dev) + ":" + std::to_string(self.st_ino) + ":" +
                   std::to_string(self.st_ctim.tv_sec) + "." + std::to_string(self.st_ctim.tv_nsec) + "/" +
                   look.device;
    return look;
}
