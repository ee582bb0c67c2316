// A Linux program the Windows serial tests talk to under Wine: it makes
// pseudo-terminals and links them into the Wine prefix's dosdevices folder as
// COM ports, each with one fixed behaviour, and keeps them until it is ended.
//
//   pty_peer DOSDEVICES_DIR
//
//   COM90 echoes every byte it receives.
//   COM91 and COM92 never read: a writer fills them (about 20 KB) and then waits.
//   COM93 hangs up (closes its end) at the first byte it receives.
//
// Prints "ready" on stdout once every link is in place. It holds each
// terminal's other end open itself, so a port stays usable after a test
// closes it and the next test finds the same terminal.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace {

enum class Role { Echo, Mute, HangUp };

struct Port {
    int number;
    Role role;
    int master = -1;
    int slave = -1;
};

[[noreturn]] void Die(const std::string& what)
{
    std::fprintf(stderr, "pty_peer: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

void Make(Port& port, const std::string& dir)
{
    port.master = posix_openpt(O_RDWR | O_NOCTTY);
    if (port.master < 0 || grantpt(port.master) < 0 || unlockpt(port.master) < 0)
        Die("posix_openpt");
    const char* name = ptsname(port.master);
    if (!name)
        Die("ptsname");
    port.slave = open(name, O_RDWR | O_NOCTTY);
    if (port.slave < 0)
        Die(name);
    termios t{};
    tcgetattr(port.slave, &t);
    cfmakeraw(&t);
    tcsetattr(port.slave, TCSANOW, &t);
    const std::string link = dir + "/com" + std::to_string(port.number);
    const std::string fresh = link + ".new";
    unlink(fresh.c_str());
    if (symlink(name, fresh.c_str()) < 0 || rename(fresh.c_str(), link.c_str()) < 0)
        Die(link);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: pty_peer DOSDEVICES_DIR\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    std::vector<Port> ports = {{90, Role::Echo}, {91, Role::Mute}, {92, Role::Mute}, {93, Role::HangUp}};
    for (Port& port : ports)
        Make(port, argv[1]);
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<Port*> owners;
        for (Port& port : ports) {
            if (port.role != Role::Mute && port.master >= 0) {
                fds.push_back({port.master, POLLIN, 0});
                owners.push_back(&port);
            }
        }
        if (fds.empty()) {
            pause(); // only the mute ports are left: wait to be ended
            continue;
        }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            Die("poll");
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            Port& port = *owners[i];
            char buffer[4096];
            ssize_t n = read(port.master, buffer, sizeof buffer);
            if (n <= 0)
                continue; // the peer's own slave end stays open: no hang-up is seen here
            if (port.role == Role::HangUp) {
                close(port.master);
                close(port.slave);
                port.master = port.slave = -1;
                continue;
            }
            for (ssize_t done = 0; done < n;) {
                ssize_t w = write(port.master, buffer + done, static_cast<std::size_t>(n - done));
                if (w <= 0)
                    break;
                done += w;
            }
        }
    }
}
