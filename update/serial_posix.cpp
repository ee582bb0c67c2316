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
//
// Before a port is used, what else claims its device is looked at: the kernel's
// console list, UUCP lock files and, through /proc, the descriptors of every
// other process this user may inspect. Exclusive mode and flock only keep out
// programs that open the port later, or lock it the same way; a terminal
// program that opened it first with neither would otherwise lose its line
// settings and its bytes to the scan.
#include "update/serial.h"
#include "update/port_map.h"
#include "update/serial_posix_testing.h"

#include "ui/panel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
    termios found{}; // the line as the open found it, put back at close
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
    case 300:
        return B300;
    case 600:
        return B600;
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    case 460800:
        return B460800;
    case 921600:
        return B921600;
    default:
        return 0;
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

// ---- what else claims a device

const std::vector<std::string> SYSTEM_LOCK_DIRS = {"/var/lock", "/run/lock"};
const char* const SYSTEM_CONSOLE_LIST = "/sys/class/tty/console/active";
std::vector<std::string> lockDirs = SYSTEM_LOCK_DIRS;
std::string consoleList = SYSTEM_CONSOLE_LIST;

// Up to `limit` bytes of a small file that is regular (sysfs attributes are
// too), or false. Non-blocking, so a FIFO planted in a world-writable lock
// directory cannot hold the scan.
bool ReadSmallFile(const std::string& path, size_t limit, std::string& text)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    text.clear();
    while (ok && text.size() < limit) {
        char buf[256];
        ssize_t n = read(fd, buf, std::min(sizeof buf, limit - text.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return ok;
}

std::string RealPath(const std::string& path)
{
    char real[PATH_MAX];
    return realpath(path.c_str(), real) ? std::string(real) : path;
}

bool IsConsole(const std::string& real, dev_t device)
{
    std::string names;
    if (!ReadSmallFile(consoleList, 4096, names))
        return false;
    size_t at = 0;
    while ((at = names.find_first_not_of(" \t\n", at)) != std::string::npos) {
        size_t end = names.find_first_of(" \t\n", at);
        std::string node = "/dev/" + names.substr(at, end - at);
        at = end;
        if (node == real)
            return true;
        // The same device under another name is the console too.
        struct stat st {};
        if (stat(node.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device)
            return true;
    }
    return false;
}

// A lock file holds its owner's PID either as ASCII (10 characters, padded with
// blanks, then a newline) or as a 4-byte binary int; 0 if it is neither.
pid_t ParseLockPid(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    const size_t start = i;
    long long pid = 0;
    for (; i < text.size() && i - start < 10 && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        pid = pid * 10 + (text[i] - '0');
    if (i > start && text.find_first_not_of(" \t\r\n", i) == std::string::npos)
        return pid > 0 && pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
    if (text.size() == sizeof(std::int32_t)) {
        std::int32_t binary = 0;
        std::memcpy(&binary, text.data(), sizeof binary);
        return binary > 0 ? binary : 0;
    }
    return 0;
}

bool Alive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// A live process, other than this one, that a lock file names for the device
// (under the name the map gives or the one it resolves to); 0 if none. A stale
// lock (its process gone, or no PID to be read in it) is no reason to stay
// away, and is left where it is: removing it is not this program's business.
pid_t LockHolder(const std::string& path, const std::string& real, std::string& lockFile)
{
    std::vector<std::string> names{path.substr(path.rfind('/') + 1)};
    std::string realName = real.substr(real.rfind('/') + 1);
    if (realName != names.front())
        names.push_back(realName);
    for (const std::string& dir : lockDirs) {
        for (const std::string& name : names) {
            std::string file = dir + "/LCK.." + name;
            std::string text;
            if (!ReadSmallFile(file, 64, text))
                continue;
            pid_t pid = ParseLockPid(text);
            if (pid > 0 && pid != getpid() && Alive(pid)) {
                lockFile = file;
                return pid;
            }
        }
    }
    return 0;
}

// Which processes hold which device nodes open, from /proc/<pid>/fd. Only
// links under /dev/ are kept, and pseudo-terminal masters by their index.
struct HeldDevices {
    std::unordered_multimap<std::string, pid_t> holders;
    std::unordered_multimap<pid_t, int> ptyMasters; // pid -> index N of the /dev/pts/N it drives
};

int PtyIndexOfMaster(int procFd, const std::string& pid, const char* fd)
{
    int at = -1;
    int infoFd = openat(procFd, (pid + "/fdinfo/" + fd).c_str(), O_RDONLY | O_CLOEXEC);
    if (infoFd < 0)
        return -1;
    char buf[512];
    ssize_t n = read(infoFd, buf, sizeof buf - 1);
    close(infoFd);
    if (n <= 0)
        return -1;
    buf[n] = '\0';
    if (const char* tag = std::strstr(buf, "tty-index:"))
        at = std::atoi(tag + std::strlen("tty-index:"));
    return at;
}

HeldDevices SurveyHeldDevices()
{
    HeldDevices held;
    DIR* proc = opendir("/proc");
    if (!proc)
        return held;
    const int procFd = dirfd(proc);
    const pid_t self = getpid();
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self)
            continue;
        const std::string pidName = entry->d_name;
        // Another user's process is unreadable unless we are root: it is left to
        // exclusive mode and flock.
        int fdDirFd = openat(procFd, (pidName + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fdDirFd < 0)
            continue;
        DIR* fds = fdopendir(fdDirFd);
        if (!fds) {
            close(fdDirFd);
            continue;
        }
        while (dirent* fdEntry = readdir(fds)) {
            if (fdEntry->d_name[0] == '.')
                continue;
            char target[PATH_MAX];
            ssize_t n = readlinkat(fdDirFd, fdEntry->d_name, target, sizeof target - 1);
            if (n < 5 || std::memcmp(target, "/dev/", 5) != 0)
                continue;
            std::string node(target, static_cast<size_t>(n));
            if (node == "/dev/ptmx" || node == "/dev/pts/ptmx") {
                int index = PtyIndexOfMaster(procFd, pidName, fdEntry->d_name);
                if (index >= 0)
                    held.ptyMasters.emplace(static_cast<pid_t>(pid), index);
            } else {
                held.holders.emplace(std::move(node), static_cast<pid_t>(pid));
            }
        }
        closedir(fds);
    }
    closedir(proc);
    return held;
}

struct Survey {
    int depth = 0; // PortSurvey objects alive
    bool taken = false;
    HeldDevices held;
};
Survey survey;

// "/dev/pts/N" -> N, or -1.
int PtySlaveIndex(const std::string& real)
{
    static const std::string prefix = "/dev/pts/";
    if (real.compare(0, prefix.size(), prefix) != 0 || real.size() == prefix.size())
        return -1;
    int n = 0;
    for (size_t i = prefix.size(); i < real.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(real[i])) || n > 100000000)
            return -1;
        n = n * 10 + (real[i] - '0');
    }
    return n;
}

// Another process that has the device open, or 0. A process that also drives
// the pseudo-terminal's master is the far end of the line, not a rival for it:
// a simulated instrument keeps a slave descriptor of its own so that its line
// does not hang up before the loader opens it.
pid_t OtherHolder(const std::string& real)
{
    HeldDevices fresh;
    const HeldDevices* held = &survey.held;
    if (survey.depth > 0) {
        if (!survey.taken) {
            survey.held = SurveyHeldDevices();
            survey.taken = true;
        }
    } else {
        fresh = SurveyHeldDevices();
        held = &fresh;
    }
    const int ptyIndex = PtySlaveIndex(real);
    auto [first, last] = held->holders.equal_range(real);
    for (auto it = first; it != last; ++it) {
        bool drivesIt = false;
        auto [m, mEnd] = held->ptyMasters.equal_range(it->second);
        for (; m != mEnd && ptyIndex >= 0; ++m)
            drivesIt = drivesIt || m->second == ptyIndex;
        if (!drivesIt)
            return it->second;
    }
    return 0;
}

std::string CommandOf(pid_t pid)
{
    std::string name;
    if (!ReadSmallFile("/proc/" + std::to_string(pid) + "/comm", 64, name))
        return "?";
    while (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}

// Device numbers of nodes that are terminals without being serial lines.
struct SpecialNode {
    unsigned devMajor, devMinor;
    const char* why;
};
constexpr SpecialNode SPECIAL_NODES[] = {
    {5, 0, "is /dev/tty, the controlling terminal of whoever opens it, not a serial port"},
    {5, 1, "is /dev/console, not a serial port"},
    {5, 2, "is the pseudo-terminal multiplexer (ptmx), not a serial port"},
};

// Bits this layer decides; everything else is left as the driver has it.
constexpr tcflag_t IFLAG_MASK = IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL |
                                IUCLC | IXON | IXANY | IXOFF | IMAXBEL;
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
    case 1:
        t.c_cflag |= PARENB | PARODD;
        break;
    case 2:
        t.c_cflag |= PARENB;
        break;
    case 3:
        t.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case 4:
        t.c_cflag |= PARENB | CMSPAR;
        break;
    default:
        break;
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
    return (got.c_iflag & IFLAG_MASK) == (want.c_iflag & IFLAG_MASK) &&
           (got.c_oflag & OFLAG_MASK) == (want.c_oflag & OFLAG_MASK) &&
           (got.c_lflag & LFLAG_MASK) == (want.c_lflag & LFLAG_MASK) &&
           (got.c_cflag & CFLAG_MASK) == (want.c_cflag & CFLAG_MASK) && got.c_cc[VMIN] == want.c_cc[VMIN] &&
           got.c_cc[VTIME] == want.c_cc[VTIME] && cfgetispeed(&got) == cfgetispeed(&want) &&
           cfgetospeed(&got) == cfgetospeed(&want);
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

// Puts the line back as the open found it, then lets go. TCSANOW: waiting for
// the output to drain could hold the user-interface thread for as long as a
// stalled line stays stalled. It fails harmlessly on a device that is gone.
void RestoreAndRelease(int fd, const termios& found)
{
    tcsetattr(fd, TCSANOW, &found);
    ReleaseDescriptor(fd);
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

int OpenComConfig(int port, const std::string& deviceName, long baud, int parity, int dataBits, int stopBits,
                  int /*inputQueueSize*/, int /*outputQueueSize*/)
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

    // A relative path would name a different device from each working directory.
    if (path.front() != '/') {
        p.lastError = "not an absolute path";
        return SERIAL_ERR_CONFIG;
    }
    // What the node is, and whether someone else claims it, is settled before it
    // is opened: opening raises DTR and RTS, and opening /dev/ptmx would make a
    // new pseudo-terminal.
    struct stat node {};
    if (stat(path.c_str(), &node) < 0)
        return Fail(p, OpenErrorResult(errno), errno);
    if (!S_ISCHR(node.st_mode)) {
        p.lastError = "not a character device";
        return SERIAL_ERR_CONFIG;
    }
    for (const SpecialNode& special : SPECIAL_NODES) {
        if (major(node.st_rdev) == special.devMajor && minor(node.st_rdev) == special.devMinor) {
            p.lastError = special.why;
            return SERIAL_ERR_CONFIG;
        }
    }
    const std::string real = RealPath(path);
    if (IsConsole(real, node.st_rdev)) {
        p.lastError = "the system console";
        return SERIAL_ERR_CONSOLE;
    }
    std::string lockFile;
    if (pid_t owner = LockHolder(path, real, lockFile)) {
        p.lastError = "locked by process " + std::to_string(owner) + " (" + lockFile + ")";
        return SERIAL_ERR_BUSY;
    }

    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Fail(p, OpenErrorResult(errno), errno);
    struct stat opened {};
    if (fstat(fd, &opened) < 0 || !S_ISCHR(opened.st_mode) || opened.st_rdev != node.st_rdev) {
        close(fd);
        p.lastError = "the device changed while it was being opened";
        return SERIAL_ERR_CONFIG;
    }
    if (!isatty(fd)) {
        close(fd);
        p.lastError = "not a terminal";
        return SERIAL_ERR_CONFIG;
    }
    // Looked for only now, among terminals: /dev/null and the like are open in
    // every process and are configuration errors, not busy ports. The line has
    // not been touched yet, and closing a descriptor another process shares
    // does not hang it up.
    if (pid_t holder = OtherHolder(real)) {
        close(fd);
        p.lastError = "open in process " + std::to_string(holder) + " (" + CommandOf(holder) + ")";
        return SERIAL_ERR_BUSY;
    }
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
    const termios found = t;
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
        RestoreAndRelease(fd, found); // a refusal may still have taken part of the change
        p.lastError = err ? std::strerror(err) : "line settings refused";
        return SERIAL_ERR_CONFIG;
    }
    int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        int err = errno;
        RestoreAndRelease(fd, found);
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
    p.found = found;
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

int InstallComCallback(int port, int eventMask, int /*notifyCount*/, int /*eventChar*/, ComCallback callback,
                       void* data)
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
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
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
    // Another program sharing the device, or the next one to open it, finds
    // the line as this one did.
    RestoreAndRelease(fd, p->found);
    close(wake);
    p->lost = false;
    p->lossReported = false;
    ++p->generation;
    return 0;
}

bool PortLost(int port) { return ValidPort(port) && ports[port].lost.load(); }

void SetPortLostCallback(PortLostCallback callback) { lostCallback.store(callback); }

std::string LastOpenError(int port) { return ValidPort(port) ? ports[port].lastError : std::string(); }

PortSurvey::PortSurvey() { ++survey.depth; }

PortSurvey::~PortSurvey()
{
    if (--survey.depth == 0) {
        survey.taken = false;
        survey.held = HeldDevices{};
    }
}

void SetLockDirsForTesting(std::vector<std::string> dirs)
{
    lockDirs = dirs.empty() ? SYSTEM_LOCK_DIRS : std::move(dirs);
}

void SetConsoleListForTesting(const std::string& path)
{
    consoleList = path.empty() ? SYSTEM_CONSOLE_LIST : path;
}
