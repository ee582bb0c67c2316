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
// Usage: port_claimant DEVICE lock|exclusive [hold]
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

int Refused(const char* step, int err, int status)
{
    std::printf("%s: %s\n", step, std::strerror(err));
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string how = argc >= 3 ? argv[2] : "";
    const bool hold = argc == 4 && std::string(argv[3]) == "hold";
    if ((how != "lock" && how != "exclusive") || (argc == 4 && !hold) || argc > 4) {
        std::fprintf(stderr, "usage: port_claimant DEVICE lock|exclusive [hold]\n");
        return 4;
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0); // the line is read while this program holds the device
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
