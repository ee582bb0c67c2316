// Another program that takes a serial device, for the serial tests: it opens
// DEVICE for reading and writing (no controlling terminal, no wait for the
// line) and takes it with flock ("lock") or exclusive mode ("exclusive").
// It prints one line, "taken" or what refused it, and ends with
//   0 taken (and, with "hold", let go only when it is killed),
//   1 busy: the open refused with EBUSY, or the lock held by another,
//   2 the lock or exclusive mode refused for another reason,
//   3 the open refused for another reason,
//   4 a wrong command line.
// Started by the tests as a program of its own, it holds only the descriptors
// it is given and the ones it opens.
//
// With "elsewhere" it takes no device of ours: in a mount namespace and a
// devpts instance of its own (as a container or another sandbox has), it
// opens pseudo-terminals until one bears DEVICE's name (/dev/pts/N) and holds
// that one's slave in a process of its own, while it keeps the master (a
// pseudo-terminal whose master closes loses its name): the same name,
// another device (needs root).
//
// Usage: port_claimant DEVICE lock|exclusive|elsewhere [hold]
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <csignal>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sched.h>
#include <cstdlib>
#include <unistd.h>

namespace {

int Refused(const char* step, int err, int status)
{
    std::printf("%s: %s\n", step, std::strerror(err));
    return status;
}

// The slave named `device` in a devpts instance of this process's own, or -1
// (the reason printed).
int SameNameElsewhere(const char* device)
{
    if (unshare(CLONE_NEWNS) != 0)
        return Refused("unshare", errno, -1);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return Refused("mount --make-rprivate /", errno, -1);
    if (mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666") != 0)
        return Refused("mount devpts", errno, -1);
    for (int opened = 0; opened < 4096; ++opened) {
        // The masters before it stay open, so that the next one takes the next number.
        const int master = open("/dev/pts/ptmx", O_RDWR | O_NOCTTY);
        if (master < 0 || unlockpt(master) != 0)
            return Refused("/dev/pts/ptmx", errno, -1);
        char name[64];
        if (ptsname_r(master, name, sizeof name) != 0)
            return Refused("ptsname", errno, -1);
        if (std::strcmp(name, device) != 0)
            continue;
        const int slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (slave < 0)
            return Refused("open", errno, -1);
        // The slave's holder is not the far end of the line: another process
        // keeps the master, as a terminal program's pty is driven by another.
        const pid_t holder = fork();
        if (holder < 0)
            return Refused("fork", errno, -1);
        if (holder == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL); // ends with this program
            close(master);
            for (;;)
                pause();
        }
        close(slave);
        return master;
    }
    return Refused("no such number", ERANGE, -1);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string how = argc >= 3 ? argv[2] : "";
    const bool hold = argc == 4 && std::string(argv[3]) == "hold";
    if ((how != "lock" && how != "exclusive" && how != "elsewhere") || (argc == 4 && !hold) || argc > 4) {
        std::fprintf(stderr, "usage: port_claimant DEVICE lock|exclusive|elsewhere [hold]\n");
        return 4;
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0); // the line is read while this program holds the device
    if (how == "elsewhere") {
        if (SameNameElsewhere(argv[1]) < 0)
            return 2;
        std::printf("taken\n");
        for (;;)
            pause();
    }
    const int fd = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return Refused("open", errno, errno == EBUSY ? 1 : 3);
    if (how == "lock" && flock(fd, LOCK_EX | LOCK_NB) != 0)
        return Refused("flock", errno, errno == EWOULDBLOCK ? 1 : 2);
    if (how == "exclusive" && ioctl(fd, TIOCEXCL) != 0)
        return Refused("TIOCEXCL", errno, 2);
    std::printf("taken\n");
    if (hold) {
        for (;;)
            pause();
    }
    return 0;
}
