// The serial layer on POSIX termios: COM1..COM99 opened, configured, read,
// written, watched and closed.
//
// Owns: each port's descriptor, its line settings, its write time-out, its
// receive watch (hung on the panel layer's descriptor watch, the only way this
// layer reaches the event loop) and whether its device has gone away.
//
// Threads: the user-interface thread opens, configures, reads, watches and
// closes. ComWrt also runs on the transfer worker's thread. A port's mutex
// guards what a writer needs (descriptor, time-out, closing flag, number of
// writers in flight); CloseCom raises the closing flag, wakes writers through
// an eventfd in their poll set and waits for the in-flight count to drop to
// zero before it closes the descriptor, so a racing write never reaches a
// descriptor number the next open has already reused.
#include "update/serial.h"

#include "ui/panel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct Port {
    // Shared with writers; guarded by `lock`.
    std::mutex lock;
    std::condition_variable writersDone;
    int fd = -1;
    int wakeFd = -1;
    int writers = 0;
    double timeout = 1.0;
    std::atomic<bool> closing{false};
    std::atomic<bool> lost{false};

    // User-interface thread only.
    termios settings{};
    int watchId = 0;
    ComCallback callback = nullptr;
    void* callbackData = nullptr;
    bool lossReported = false;
    unsigned generation = 0; // changes at every open and close, so stale notifications are dropped
    std::string lastError;
};

std::array<Port, LAST_PORT + 1> ports;
std::atomic<PortLostCallback> lostCallback{nullptr};

bool ValidPort(int port) { return port >= FIRST_PORT && port <= LAST_PORT; }

// The open port, or nullptr. User-interface thread.
Port* OpenPort(int port)
{
    if (!ValidPort(port) || ports[port].fd < 0)
        return nullptr;
    return &ports[port];
}

speed_t BaudConstant(long baud)
{
    switch (baud) {
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return 0;
    }
}

int OpenErrorResult(int err)
{
    switch (err) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case EIO: // e.g. a legacy UART node with no hardware behind it
        return SERIAL_ERR_ABSENT;
    case EACCES:
    case EPERM:
    case EROFS:
        return SERIAL_ERR_PERMISSION;
    case EBUSY:
        return SERIAL_ERR_BUSY;
    default:
        return SERIAL_ERR_CONFIG;
    }
}

// Bits this layer decides; everything else is left as the driver has it.
constexpr tcflag_t IFLAG_MASK = IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL
                                | IUCLC | IXON | IXANY | IXOFF | IMAXBEL;
constexpr tcflag_t OFLAG_MASK = OPOST | OLCUC | ONLCR | OCRNL | ONOCR | ONLRET;
constexpr tcflag_t LFLAG_MASK = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOKE | IEXTEN;
constexpr tcflag_t CFLAG_MASK = CSIZE | CSTOPB | CREAD | PARENB | PARODD | CMSPAR | CLOCAL | CRTSCTS;

// Raw 8-bit line: what arrives is what was sent, in both directions.
bool BuildSettings(termios& t, speed_t speed, int parity, int dataBits, int stopBits)
{
    static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    if (dataBits < 5 || dataBits > 8 || (stopBits != 1 && stopBits != 2) || parity < 0 || parity > 4)
        return false;
    t.c_iflag &= ~IFLAG_MASK;
    t.c_oflag &= ~OFLAG_MASK;
    t.c_lflag &= ~LFLAG_MASK;
    t.c_cflag &= ~CFLAG_MASK;
    t.c_cflag |= sizes[dataBits - 5] | CREAD | CLOCAL;
    if (stopBits == 2)
        t.c_cflag |= CSTOPB;
    switch (parity) { // 1 odd, 2 even, 3 mark, 4 space
    case 1: t.c_cflag |= PARENB | PARODD; break;
    case 2: t.c_cflag |= PARENB; break;
    case 3: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case 4: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    if (parity != 0)
        t.c_iflag |= INPCK;
    // With O_NONBLOCK, VMIN 1 makes "nothing yet" EAGAIN and keeps a read of 0
    // for a device that has hung up.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    return true;
}

// tcsetattr succeeds when any one change took, so the settings are read back.
bool ApplySettings(int fd, const termios& want)
{
    if (tcsetattr(fd, TCSANOW, &want) < 0)
        return false;
    termios got{};
    if (tcgetattr(fd, &got) < 0)
        return false;
    return (got.c_iflag & IFLAG_MASK) == (want.c_iflag & IFLAG_MASK)
        && (got.c_oflag & OFLAG_MASK) == (want.c_oflag & OFLAG_MASK)
        && (got.c_lflag & LFLAG_MASK) == (want.c_lflag & LFLAG_MASK)
        && (got.c_cflag & CFLAG_MASK) == (want.c_cflag & CFLAG_MASK)
        && got.c_cc[VMIN] == want.c_cc[VMIN] && got.c_cc[VTIME] == want.c_cc[VTIME]
        && cfgetispeed(&got) == cfgetispeed(&want) && cfgetospeed(&got) == cfgetospeed(&want);
}

int Fail(Port& p, int result, int err)
{
    p.lastError = std::strerror(err);
    return result;
}

void ReleaseDescriptor(int fd)
{
    ioctl(fd, TIOCNXCL);
    close(fd); // also drops the flock
}

void StopWatch(Port& p)
{
    if (p.watchId > 0) {
        ui::StopWatching(p.watchId);
        p.watchId = 0;
    }
}

void ReportLoss(int port, unsigned generation)
{
    Port& p = ports[port];
    if (p.generation != generation || p.lossReported)
        return;
    p.lossReported = true;
    if (PortLostCallback cb = lostCallback.load())
        cb(port);
}

// The device has gone away: stop watching at once (a hung-up descriptor is
// readable for ever and would spin the event loop) and tell the owner once.
// The owner may close the port from inside its callback, so callers use nothing
// of the port after this.
void MarkLost(int port)
{
    Port& p = ports[port];
    if (p.lost.exchange(true))
        return;
    StopWatch(p);
    ReportLoss(port, p.generation);
}

void OnReadable(int port, unsigned generation)
{
    Port& p = ports[port];
    if (p.fd < 0 || p.generation != generation || p.lost)
        return;
    int waiting = 0;
    if (ioctl(p.fd, FIONREAD, &waiting) < 0) {
        MarkLost(port);
        return;
    }
    if (waiting > 0) {
        // The handler may close or reopen this port; nothing of `p` is used after it.
        if (p.callback)
            p.callback(port, EVENT_RXCHAR, p.callbackData);
        return;
    }
    pollfd fds{p.fd, POLLIN, 0};
    if (poll(&fds, 1, 0) > 0 && (fds.revents & (POLLHUP | POLLERR | POLLNVAL)))
        MarkLost(port);
}

} // namespace

int OpenComConfig(int port, const std::string& deviceName, long baud, int parity, int dataBits,
                  int stopBits, int /*inputQueueSize*/, int /*outputQueueSize*/)
{
    if (!ValidPort(port))
        return SERIAL_ERR_BAD_PORT;
    Port& p = ports[port];
    if (p.fd >= 0)
        CloseCom(port); // reopening starts afresh
    p.lastError.clear();

    std::string path = deviceName.empty() ? PortDevicePath(port) : deviceName;
    if (path.empty()) {
        p.lastError = "no device mapped";
        return SERIAL_ERR_ABSENT;
    }
    speed_t speed = BaudConstant(baud);
    if (speed == 0) {
        p.lastError = "unsupported baud rate";
        return SERIAL_ERR_CONFIG;
    }

    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Fail(p, OpenErrorResult(errno), errno);
    // flock keeps out every other program, root included; TIOCEXCL also keeps
    // out programs that only open the device without locking it.
    if (flock(fd, LOCK_EX | LOCK_NB) < 0) {
        int err = errno;
        close(fd);
        return Fail(p, err == EWOULDBLOCK ? SERIAL_ERR_BUSY : SERIAL_ERR_CONFIG, err);
    }
    termios t{};
    if (tcgetattr(fd, &t) < 0) {
        int err = errno;
        close(fd);
        return Fail(p, err == EIO ? SERIAL_ERR_ABSENT : SERIAL_ERR_CONFIG, err);
    }
    if (ioctl(fd, TIOCEXCL) < 0) {
        int err = errno;
        close(fd);
        return Fail(p, SERIAL_ERR_CONFIG, err);
    }
    if (!BuildSettings(t, speed, parity, dataBits, stopBits)) {
        ReleaseDescriptor(fd);
        p.lastError = "unsupported line settings";
        return SERIAL_ERR_CONFIG;
    }
    errno = 0;
    if (!ApplySettings(fd, t)) {
        int err = errno;
        ReleaseDescriptor(fd);
        p.lastError = err ? std::strerror(err) : "line settings refused";
        return SERIAL_ERR_CONFIG;
    }
    int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        int err = errno;
        ReleaseDescriptor(fd);
        return Fail(p, SERIAL_ERR_CONFIG, err);
    }

    {
        std::lock_guard<std::mutex> guard(p.lock);
        p.fd = fd;
        p.wakeFd = wake;
        p.writers = 0;
        p.closing = false;
    }
    p.settings = t;
    p.lost = false;
    p.lossReported = false;
    ++p.generation;
    return 0;
}

int SetComTime(int port, double seconds)
{
    Port* p = OpenPort(port);
    if (!p || !(seconds >= 0))
        return SERIAL_ERR_BAD_PORT;
    std::lock_guard<std::mutex> guard(p->lock);
    p->timeout = seconds;
    return 0;
}

int SetXMode(int port, int mode)
{
    Port* p = OpenPort(port);
    if (!p)
        return SERIAL_ERR_BAD_PORT;
    termios t = p->settings;
    if (mode)
        t.c_iflag |= IXON | IXOFF;
    else
        t.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (!ApplySettings(p->fd, t))
        return SERIAL_ERR_CONFIG;
    p->settings = t;
    return 0;
}

int SetCTSMode(int port, int mode)
{
    Port* p = OpenPort(port);
    if (!p)
        return SERIAL_ERR_BAD_PORT;
    termios t = p->settings;
    if (mode)
        t.c_cflag |= CRTSCTS;
    else
        t.c_cflag &= ~CRTSCTS;
    if (!ApplySettings(p->fd, t))
        return SERIAL_ERR_CONFIG;
    p->settings = t;
    return 0;
}

int FlushInQ(int port)
{
    Port* p = OpenPort(port);
    if (!p)
        return SERIAL_ERR_BAD_PORT;
    return tcflush(p->fd, TCIFLUSH) < 0 ? SERIAL_ERR_IO : 0;
}

int FlushOutQ(int port)
{
    Port* p = OpenPort(port);
    if (!p)
        return SERIAL_ERR_BAD_PORT;
    return tcflush(p->fd, TCOFLUSH) < 0 ? SERIAL_ERR_IO : 0;
}

int InstallComCallback(int port, int eventMask, int /*notifyCount*/, int /*eventChar*/,
                       ComCallback callback, void* data)
{
    Port* p = OpenPort(port);
    if (!p)
        return SERIAL_ERR_BAD_PORT;
    if (!(eventMask & EVENT_RXCHAR) || !callback) {
        StopWatch(*p);
        p->callback = nullptr;
        p->callbackData = nullptr;
        return 0;
    }
    p->callback = callback;
    p->callbackData = data;
    if (p->lost)
        return SERIAL_ERR_IO;
    if (p->watchId <= 0) {
        unsigned generation = p->generation;
        int id = ui::WatchReadable(p->fd, [port, generation] { OnReadable(port, generation); });
        if (id <= 0)
            return SERIAL_ERR_IO;
        p->watchId = id;
    }
    return 0;
}

int GetInQLen(int port)
{
    Port* p = OpenPort(port);
    if (!p)
        return SERIAL_ERR_BAD_PORT;
    if (p->lost)
        return SERIAL_ERR_IO;
    int waiting = 0;
    if (ioctl(p->fd, FIONREAD, &waiting) < 0) {
        MarkLost(port);
        return SERIAL_ERR_IO;
    }
    return waiting;
}

int ComRdByte(int port)
{
    Port* p = OpenPort(port);
    if (!p)
        return SERIAL_ERR_BAD_PORT;
    if (p->lost)
        return SERIAL_ERR_IO;
    double timeout;
    {
        std::lock_guard<std::mutex> guard(p->lock);
        timeout = p->timeout;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    for (;;) {
        unsigned char byte = 0;
        ssize_t n = read(p->fd, &byte, 1);
        if (n == 1)
            return byte;
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            MarkLost(port); // a read of 0 or EIO: the device hung up
            return SERIAL_ERR_IO;
        }
        if (errno == EINTR)
            continue;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return SERIAL_ERR_TIMEOUT;
        pollfd fds{p->fd, POLLIN, 0};
        poll(&fds, 1, static_cast<int>(left.count()));
    }
}

int ComWrt(int port, const char* bytes, int count)
{
    if (!ValidPort(port) || count < 0 || (count > 0 && !bytes))
        return SERIAL_ERR_BAD_PORT;
    Port& p = ports[port];
    int fd, wake;
    double timeout;
    {
        std::lock_guard<std::mutex> guard(p.lock);
        if (p.fd < 0 || p.closing)
            return SERIAL_ERR_BAD_PORT;
        ++p.writers;
        fd = p.fd;
        wake = p.wakeFd;
        timeout = p.timeout;
    }

    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    int written = 0;
    int failure = 0;
    while (written < count) {
        if (p.closing) {
            failure = SERIAL_ERR_IO;
            break;
        }
        ssize_t n = write(fd, bytes + written, static_cast<size_t>(count - written));
        if (n > 0) {
            written += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            failure = SERIAL_ERR_IO;
            break;
        }
        // The device's buffer is full: wait for room, for CloseCom, or for the time-out.
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            failure = SERIAL_ERR_TIMEOUT;
            break;
        }
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        pollfd fds[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
        int r = poll(fds, 2, static_cast<int>(std::min<long long>(ms, 1 << 30)));
        if (r < 0 && errno != EINTR) {
            failure = SERIAL_ERR_IO;
            break;
        }
        if (fds[1].revents != 0 || (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))) {
            failure = SERIAL_ERR_IO;
            break;
        }
    }

    {
        std::lock_guard<std::mutex> guard(p.lock);
        if (--p.writers == 0)
            p.writersDone.notify_all();
    }
    if (written > 0 || count == 0)
        return written;
    return failure;
}

int CloseCom(int port)
{
    Port* p = OpenPort(port);
    if (!p)
        return SERIAL_ERR_BAD_PORT;
    // The watch goes first, on this thread, so no notification can name the
    // descriptor once it is closed.
    StopWatch(*p);
    p->callback = nullptr;
    p->callbackData = nullptr;
    int fd, wake;
    {
        std::unique_lock<std::mutex> guard(p->lock);
        p->closing = true;
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t ignored = write(p->wakeFd, &one, sizeof one);
        p->writersDone.wait(guard, [p] { return p->writers == 0; });
        fd = p->fd;
        wake = p->wakeFd;
        p->fd = -1;
        p->wakeFd = -1;
    }
    ReleaseDescriptor(fd);
    close(wake);
    p->lost = false;
    p->lossReported = false;
    ++p->generation;
    return 0;
}

bool PortLost(int port)
{
    return ValidPort(port) && ports[port].lost.load();
}

void SetPortLostCallback(PortLostCallback callback)
{
    lostCallback.store(callback);
}

std::string LastOpenError(int port)
{
    return ValidPort(port) ? ports[port].lastError : std::string();
}
