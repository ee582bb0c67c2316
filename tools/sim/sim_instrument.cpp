// sim_instrument: a stand-in for the instrument's bootloader on a serial line,
// for end-to-end tests, the demonstration and the benchmark.
//
// Owns: the line (a new pseudo-terminal, or an existing device with --device),
// its entry in the loader's port map, the poll loop that feeds the bootloader
// state machine (sim_protocol.h), or with --zero-stream the stream of zero
// bytes (sim_zero_stream.h), with received bytes and the passing of time,
// the record of the dialogue, the image file of the accepted blocks, and the
// exit status. Single-threaded; signals arrive through a self-pipe.
//
// The first line on stdout is the line's device path ("/dev/pts/K"), flushed,
// so whoever starts the simulator can read it instead of waiting blindly.
// Nothing else is printed on stdout.
//
// The pseudo-terminal: the simulator keeps its own slave descriptor open
// (raw) until the loader has sent its first byte. Until then the master never
// reports a hang-up, and a banner sent before the loader opens the port waits
// in the slave's input queue. From then on the loader's close of the port is
// seen as a hang-up of the master. A simulated unplug (--hangup-in-block,
// --hangup-after-last-block) closes the master, which the loader sees as its
// device going away. Received bytes are stamped with the time of the read that
// brought them, so bytes that arrive in one read share one time.
//
// Record format (--record FILE, or - for stderr), one line per event:
//
//   <seconds> <dir> <what>
//
//   seconds  monotonic time since the simulator started, 6 decimals
//   dir      '>' sent to the loader, '<' received from it, '-' the
//            simulator's own pauses and notes
//   what     for '>': the message as sent, without its CR LF, bytes outside
//            printable ASCII written as \xNN (a zero byte shows as \x00);
//            for '<':
//              "START"
//              "XXXXXXXX (block count N)", "XXXXXXXX (block count again)"
//              "XXXXXXXX (checksum of block k)"
//              "first data byte of block k", "last data byte of block k"
//              "block k: 32768 bytes, checksum XXXXXXXX ok"
//              "block k: 32768 bytes, checksum XXXXXXXX bad (announced YYYYYYYY)"
//              "N bytes ignored" (while silent, or after the outcome)
//            for '-':
//              "pause NAME S" at the start of each deliberate pause of S
//              seconds (pauses of 0 are not written), NAME one of
//              reply-delay, erase (what is left of the erase time once the
//              block count has arrived), noise-gap, start-ok-window,
//              error-after-success; sum
//              them to get the bootloader's share of an update's time
//              "line PATH" first, "exit N" last, and notes saying why the
//              simulator refuses, gives up or stops; with --strict-pacing
//              a pacing failure reads "too soon: WHAT came S s after WHICH,
//              wanted at least P s", and just before "exit N" come three
//              lines with the smallest gap the loader left, in seconds (6
//              decimals) or "none" when there was no such gap:
//                "smallest gap reply S"        message -> its reply
//                "smallest gap block-start S"  LOAD DATA -> first byte
//                "smallest gap chunk S"        256-byte piece -> the next
//              with --zero-stream: "streaming zero bytes, ...", then
//              "N zero bytes sent, waiting to be stopped".
//   Blocks are numbered from 1.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "sim_options.h"
#include "sim_port_map.h"
#include "sim_protocol.h"
#include "sim_zero_stream.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void OnSignal(int)
{
    const int saved = errno;
    const char c = 1;
    [[maybe_unused]] ssize_t n = write(g_signalPipe[1], &c, 1);
    errno = saved;
}

bool InstallSignals()
{
    if (pipe2(g_signalPipe, O_NONBLOCK | O_CLOEXEC) != 0)
        return false;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        if (sigaction(sig, &sa, nullptr) != 0)
            return false;
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

bool MakeRaw(int fd)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return false;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, B38400);
    cfsetospeed(&t, B38400);
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

struct Line {
    int fd = -1; // the master, or the device
    int ownSlave = -1; // our own hold on the pseudo-terminal's slave
    std::string path;
};

bool OpenPty(Line& line, std::string& error)
{
    line.fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line.fd < 0 || grantpt(line.fd) != 0 || unlockpt(line.fd) != 0) {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    char name[128];
    if (ptsname_r(line.fd, name, sizeof name) != 0) {
        error = std::string("ptsname: ") + std::strerror(errno);
        return false;
    }
    line.path = name;
    line.ownSlave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line.ownSlave < 0 || !MakeRaw(line.ownSlave)) {
        error = "cannot open " + line.path + " raw: " + std::strerror(errno);
        return false;
    }
    return fcntl(line.fd, F_SETFL, fcntl(line.fd, F_GETFL) | O_NONBLOCK) == 0;
}

bool OpenDevice(Line& line, const std::string& path, std::string& error)
{
    line.path = path;
    line.fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line.fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    if (isatty(line.fd) && !MakeRaw(line.fd)) {
        error = "cannot set " + path + " raw: " + std::strerror(errno);
        return false;
    }
    return true;
}

double Since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Feeds `peer` (the bootloader, or the zero stream) with what the line brings
// and the passing of time, and writes what it sends, until it has finished.
template <class Peer>
void Serve(Peer& peer, Line& line, std::string& out, std::chrono::steady_clock::time_point t0)
{
    auto closeLine = [&line] {
        if (line.fd >= 0)
            close(line.fd);
        line.fd = -1;
    };
    // Returns false once the line has hung up.
    auto flushOut = [&]() {
        while (!out.empty() && line.fd >= 0) {
            const ssize_t n = write(line.fd, out.data(), out.size());
            if (n > 0) {
                out.erase(0, static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return true;
            } else {
                return false;
            }
        }
        return true;
    };

    std::vector<char> buf(65536);
    while (!peer.Finished()) {
        if (!flushOut()) {
            peer.OnHangup(Since(t0));
            break;
        }
        pollfd fds[2] = {{line.fd, static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), 0},
                         {g_signalPipe[0], POLLIN, 0}};
        int timeoutMs = -1;
        const double deadline = peer.NextDeadline();
        if (std::isfinite(deadline)) {
            const double ms = std::ceil((deadline - Since(t0)) * 1000.0);
            timeoutMs = static_cast<int>(std::clamp(ms, 0.0, static_cast<double>(INT_MAX)));
        }
        const int ready = poll(fds, 2, timeoutMs);
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "sim_instrument: poll: %s\n", std::strerror(errno));
            peer.OnStop(Since(t0));
            break;
        }
        double now = Since(t0);
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            char drain[16];
            while (read(g_signalPipe[0], drain, sizeof drain) > 0) {
            }
            peer.OnStop(now);
            break;
        }
        if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            bool hungUp = false;
            for (;;) {
                const ssize_t n = read(line.fd, buf.data(), buf.size());
                if (n > 0) {
                    // Bytes can come only from the loader's side: it holds the port now.
                    if (line.ownSlave >= 0) {
                        close(line.ownSlave);
                        line.ownSlave = -1;
                    }
                    peer.OnInput(Since(t0), std::string_view(buf.data(), static_cast<std::size_t>(n)));
                    if (peer.Finished())
                        break;
                    continue;
                }
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    hungUp = (fds[0].revents & (POLLHUP | POLLERR)) != 0;
                } else {
                    hungUp = true; // 0 or EIO: no one holds the other end any more
                }
                break;
            }
            if (peer.WantsLineClosed())
                break;
            if (hungUp && !peer.Finished()) {
                peer.OnHangup(now);
                break;
            }
        }
        peer.OnTime(Since(t0));
    }

    if (peer.WantsLineClosed()) {
        closeLine();
    } else {
        flushOut();
    }
}

} // namespace

int main(int argc, char** argv)
{
    const auto t0 = std::chrono::steady_clock::now();
    std::string error;
    const auto parsed = sim::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!parsed) {
        std::fprintf(stderr, "sim_instrument: %s (see --help)\n", error.c_str());
        return sim::EXIT_USAGE;
    }
    const sim::Options& opt = *parsed;
    if (opt.help) {
        std::fputs(sim::UsageText().c_str(), stdout);
        return 0;
    }
    if (!InstallSignals()) {
        std::fprintf(stderr, "sim_instrument: cannot install signal handlers: %s\n", std::strerror(errno));
        return sim::EXIT_USAGE;
    }

    FILE* record = nullptr;
    if (opt.record == "-") {
        record = stderr;
    } else if (!opt.record.empty()) {
        record = std::fopen(opt.record.c_str(), "w");
        if (!record) {
            std::fprintf(stderr, "sim_instrument: cannot write %s: %s\n", opt.record.c_str(),
                         std::strerror(errno));
            return sim::EXIT_USAGE;
        }
    }
    auto recorder = [record](double t, char dir, const std::string& what) {
        if (!record)
            return;
        std::fprintf(record, "%.6f %c %s\n", t, dir, what.c_str());
        std::fflush(record);
    };

    Line line;
    if (!(opt.device.empty() ? OpenPty(line, error) : OpenDevice(line, opt.device, error))) {
        std::fprintf(stderr, "sim_instrument: %s\n", error.c_str());
        return sim::EXIT_USAGE;
    }
    if (opt.com != 0) {
        error = sim::PublishPort(opt.portMap, opt.com, line.path);
        if (!error.empty()) {
            std::fprintf(stderr, "sim_instrument: %s\n", error.c_str());
            return sim::EXIT_USAGE;
        }
    }
    std::printf("%s\n", line.path.c_str());
    std::fflush(stdout);
    recorder(Since(t0), '-', "line " + line.path);

    std::string out; // bytes the line has not taken yet
    auto writer = [&out](std::string_view bytes) { out.append(bytes); };
    int exitCode = sim::EXIT_GAVE_UP;
    if (opt.zeroStream != 0) {
        sim::ZeroStream stream(opt.zeroStream, opt.zeroStreamFor, writer, recorder, Since(t0));
        Serve(stream, line, out, t0);
        exitCode = stream.ExitCode();
    } else {
        sim::Bootloader boot(opt.behaviour, writer, recorder, Since(t0));
        Serve(boot, line, out, t0);
        exitCode = boot.ExitCode();
        if (!opt.imageOut.empty()) {
            std::ofstream img(opt.imageOut, std::ios::binary | std::ios::trunc);
            const auto& bytes = boot.Programmed();
            img.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
            if (!img)
                std::fprintf(stderr, "sim_instrument: cannot write %s\n", opt.imageOut.c_str());
        }
    }
    if (opt.com != 0) {
        error = sim::WithdrawPort(opt.portMap, opt.com, line.path);
        if (!error.empty())
            std::fprintf(stderr, "sim_instrument: %s\n", error.c_str());
    }
    if (line.fd >= 0)
        close(line.fd);
    if (line.ownSlave >= 0)
        close(line.ownSlave);
    if (record && record != stderr)
        std::fclose(record);
    return exitCode;
}
