// A Linux program the Windows serial tests talk to under Wine: it makes
// pseudo-terminals and links them into the Wine prefix's dosdevices folder as
// COM ports, each with one fixed behaviour, and keeps them until it is ended.
//
//   pty_peer DOSDEVICES_DIR
//
//   COM90 echoes every byte it receives.
//   COM91 and COM92 never read: a writer fills them (about 20 KB) and then waits.
//   COM93 hangs up (closes its end) at the first byte it receives.
//   COM94 is a line whose far end a test drives through COM99, one request at
//   a time (numbers are 4 bytes, little-endian):
//     'N'                  a fresh terminal behind COM94, which nobody holds;
//                          answers 'k'
//     'W' n bytes          writes the bytes to COM94's far end; 'k' (or 'e')
//     'R' n ms             reads up to n bytes from it within ms; answers the
//                          count and the bytes
//     'S' ms               whether every holder of COM94 has closed it, or
//                          does so within ms; '1' or '0'
//     'C'                  hangs COM94 up (closes its far end); 'k'
//   The peer itself never holds COM94 and never reads it unless asked.
//
// Prints "ready" on stdout once every link is in place. It holds each
// terminal's other end open itself, so a port stays usable after a test
// closes it and the next test finds the same terminal.
#include <algorithm>
#include <cerrno>
#include <cstdint>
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
#include <time.h>
#include <unistd.h>

namespace {

enum class Role { Echo, Mute, HangUp, Control };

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

void MakeDriven(Port& port, const std::string& dir)
{
    if (port.master >= 0)
        close(port.master);
    Make(port, dir);
    // Opened once and let go: from now on the far end sees a hang-up exactly
    // while nobody holds the line.
    close(port.slave);
    port.slave = -1;
}

bool ReadExactly(int fd, void* into, std::size_t count)
{
    auto* at = static_cast<char*>(into);
    while (count > 0) {
        ssize_t n = read(fd, at, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const void* from, std::size_t count)
{
    const auto* at = static_cast<const char*>(from);
    while (count > 0) {
        ssize_t n = write(fd, at, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadNumber(int fd, std::uint32_t& value)
{
    unsigned char b[4];
    if (!ReadExactly(fd, b, 4))
        return false;
    value = b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    return true;
}

bool WriteNumber(int fd, std::uint32_t value)
{
    unsigned char b[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                          static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    return WriteAll(fd, b, 4);
}

// One request from the control line about the driven line.
void Serve(Port& control, Port& driven, const std::string& dir)
{
    char request = 0;
    if (!ReadExactly(control.master, &request, 1))
        return;
    std::uint32_t count = 0;
    std::uint32_t ms = 0;
    char answer = 'k';
    switch (request) {
    case 'N':
        MakeDriven(driven, dir);
        break;
    case 'W': {
        if (!ReadNumber(control.master, count))
            return;
        std::string bytes(count, '\0');
        if (!ReadExactly(control.master, bytes.data(), count))
            return;
        answer = driven.master >= 0 && WriteAll(driven.master, bytes.data(), count) ? 'k' : 'e';
        break;
    }
    case 'R': {
        if (!ReadNumber(control.master, count) || !ReadNumber(control.master, ms))
            return;
        std::string got;
        std::vector<char> buffer(4096);
        for (;;) {
            if (got.size() >= count || driven.master < 0)
                break;
            pollfd p{driven.master, POLLIN, 0};
            // Each wait takes what it used off the time left.
            timespec before{};
            clock_gettime(CLOCK_MONOTONIC, &before);
            if (poll(&p, 1, static_cast<int>(ms)) <= 0 || !(p.revents & POLLIN))
                break;
            ssize_t n =
                read(driven.master, buffer.data(), std::min<std::size_t>(buffer.size(), count - got.size()));
            if (n <= 0)
                break;
            got.append(buffer.data(), static_cast<std::size_t>(n));
            timespec after{};
            clock_gettime(CLOCK_MONOTONIC, &after);
            const long spent =
                (after.tv_sec - before.tv_sec) * 1000 + (after.tv_nsec - before.tv_nsec) / 1000000;
            ms = spent >= static_cast<long>(ms) ? 0 : ms - static_cast<std::uint32_t>(spent);
        }
        WriteNumber(control.master, static_cast<std::uint32_t>(got.size()));
        WriteAll(control.master, got.data(), got.size());
        return;
    }
    case 'S': {
        if (!ReadNumber(control.master, ms))
            return;
        pollfd p{driven.master, 0, 0};
        answer =
            driven.master >= 0 && poll(&p, 1, static_cast<int>(ms)) > 0 && (p.revents & POLLHUP) ? '1' : '0';
        break;
    }
    case 'C':
        if (driven.master >= 0)
            close(driven.master);
        driven.master = -1;
        break;
    default:
        answer = 'e';
        break;
    }
    WriteAll(control.master, &answer, 1);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: pty_peer DOSDEVICES_DIR\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    const std::string dir = argv[1];
    std::vector<Port> ports = {
        {90, Role::Echo}, {91, Role::Mute}, {92, Role::Mute}, {93, Role::HangUp}, {99, Role::Control}};
    for (Port& port : ports)
        Make(port, dir);
    Port driven{94, Role::Mute};
    MakeDriven(driven, dir);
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
            if (port.role == Role::Control) {
                Serve(port, driven, dir);
                continue;
            }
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
