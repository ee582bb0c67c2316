// The serial layer's backend on POSIX termios (serial_common.h): a device is
// checked, opened, configured, read, written, cancelled and closed here; the
// bookkeeping around it is serial_common.cpp's.
//
// Owns: each open device's descriptor, its line settings (and those it had
// when it was opened, put back at close), and two wake-up descriptors: one
// that Cancel makes readable for good, in the poll set of the reader and of
// every writer, and one that Interrupt makes readable until the reader's next
// Read takes it.
//
// Threads: the user-interface thread opens, configures and destroys a device;
// its reader thread reads; writers (the user-interface thread and the transfer
// worker) write; Cancel and Interrupt come from any thread. The descriptor is
// closed only by the destructor, which the layer calls once no Read or Write
// can use it any more.
//
// Before a device is used, what else claims it is looked at: the kernel's
// console list, UUCP lock files and, through /proc, the descriptors of every
// other process this user may inspect. Exclusive mode and flock only keep out
// programs that open the port later, or lock it the same way; a terminal
// program that opened it first with neither would otherwise lose its line
// settings and its bytes to the scan.
#include "serial/serial_common.h"
#include "serial/serial_posix_testing.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

using serial_backend::ReadResult;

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
// links under /dev/ are kept, by the device they lead to (DeviceKey), and
// pseudo-terminal masters by their index.
struct HeldDevices {
    std::unordered_multimap<std::string, pid_t> holders;
    std::unordered_multimap<pid_t, int> ptyMasters; // pid -> index N of the /dev/pts/N it drives
};

// What tells one device from another across the system's namespaces. A
// process's "/dev/pts/3" may be another pseudo-terminal than ours, of another
// devpts instance (a container, a Wine session, another login's sandbox): a
// pseudo-terminal is told by its file (its instance and inode). Any other
// device is told by its numbers, which are the same in every namespace.
std::string DeviceKey(const struct stat& st)
{
    const unsigned major = ::major(st.st_rdev);
    const bool ptySlave = major >= 136 && major <= 143; // the kernel's Unix98 pty slaves
    if (ptySlave)
        return "pty " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    return "chr " + std::to_string(major) + ":" + std::to_string(::minor(st.st_rdev));
}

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
            } else if (struct stat st{};
                       fstatat(fdDirFd, fdEntry->d_name, &st, 0) == 0 && S_ISCHR(st.st_mode)) {
                held.holders.emplace(DeviceKey(st), static_cast<pid_t>(pid));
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
    struct stat st {};
    if (stat(real.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return 0;
    const int ptyIndex = PtySlaveIndex(real);
    auto [first, last] = held->holders.equal_range(DeviceKey(st));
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

std::string SystemText(int err) { return std::strerror(err); }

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

void Signal(int eventFd)
{
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = write(eventFd, &one, sizeof one);
}

class PosixDevice final : public serial_backend::Device {
public:
    PosixDevice(int fd, int cancelFd, int interruptFd, const termios& settings, const termios& found)
        : fd_(fd), cancelFd_(cancelFd), interruptFd_(interruptFd), settings_(settings), found_(found)
    {}

    ~PosixDevice() override
    {
        // Another program sharing the device, or the next one to open it, finds
        // the line as this one did.
        RestoreAndRelease(fd_, found_);
        close(cancelFd_);
        close(interruptFd_);
    }

    int SetSoftwareFlowControl(bool on, std::string& why) override
    {
        termios t = settings_;
        if (on)
            t.c_iflag |= IXON | IXOFF;
        else
            t.c_iflag &= ~(IXON | IXOFF | IXANY);
        return Apply(t, why);
    }

    int SetHardwareFlowControl(bool on, std::string& why) override
    {
        termios t = settings_;
        if (on)
            t.c_cflag |= CRTSCTS;
        else
            t.c_cflag &= ~CRTSCTS;
        return Apply(t, why);
    }

    int FlushInput(std::string& why) override { return Flush(TCIFLUSH, why); }
    int FlushOutput(std::string& why) override { return Flush(TCOFLUSH, why); }

    ReadResult Read(unsigned char* buffer, std::size_t size) override
    {
        for (;;) {
            if (cancelled_)
                return {ReadResult::Cancelled, 0, {}};
            pollfd fds[3] = {{fd_, POLLIN, 0}, {cancelFd_, POLLIN, 0}, {interruptFd_, POLLIN, 0}};
            if (poll(fds, 3, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return {ReadResult::Gone, 0, SystemText(errno)};
            }
            if (fds[1].revents != 0)
                return {ReadResult::Cancelled, 0, {}};
            if (fds[2].revents != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] ssize_t ignored = read(interruptFd_, &count, sizeof count);
                return {ReadResult::Interrupted, 0, {}};
            }
            if (fds[0].revents & POLLNVAL)
                return {ReadResult::Gone, 0, "the device's descriptor is no longer valid"};
            if (fds[0].revents == 0)
                continue;
            ssize_t n = read(fd_, buffer, size);
            if (n > 0)
                return {ReadResult::Bytes, static_cast<std::size_t>(n), {}};
            // With O_NONBLOCK and VMIN 1, a read of 0 is a device that has hung up.
            if (n == 0)
                return {ReadResult::Gone, 0, "the device hung up"};
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // Readable with nothing to read is only a hang-up or an error:
                // polling again would never wait.
                if (fds[0].revents & (POLLHUP | POLLERR))
                    return {ReadResult::Gone, 0, "the device hung up"};
                continue;
            }
            return {ReadResult::Gone, 0, SystemText(errno)}; // EIO: the device went away
        }
    }

    void Interrupt() override { Signal(interruptFd_); }

    int Write(const char* bytes, int count, double seconds, std::string& why) override
    {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(std::min(seconds, 1e6)));
        int written = 0;
        int failure = 0;
        while (written < count) {
            if (cancelled_) {
                failure = SERIAL_ERR_IO;
                why = "the port was closed during the write";
                break;
            }
            ssize_t n = write(fd_, bytes + written, static_cast<size_t>(count - written));
            if (n > 0) {
                written += static_cast<int>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                failure = SERIAL_ERR_IO;
                why = SystemText(errno);
                break;
            }
            // The device's buffer is full: wait for room, for Cancel, or for the time-out.
            auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) {
                failure = SERIAL_ERR_TIMEOUT;
                why = "nothing could be written before the time-out";
                break;
            }
            auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            pollfd fds[2] = {{fd_, POLLOUT, 0}, {cancelFd_, POLLIN, 0}};
            int r = poll(fds, 2, static_cast<int>(std::min<long long>(ms, 1 << 30)));
            if (r < 0 && errno != EINTR) {
                failure = SERIAL_ERR_IO;
                why = SystemText(errno);
                break;
            }
            if (fds[1].revents != 0) {
                failure = SERIAL_ERR_IO;
                why = "the port was closed during the write";
                break;
            }
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                failure = SERIAL_ERR_IO;
                why = "the device hung up";
                break;
            }
        }
        if (written > 0 || count == 0)
            return written;
        return failure;
    }

    void Cancel() override
    {
        cancelled_ = true;
        Signal(cancelFd_);
    }

private:
    int Apply(const termios& t, std::string& why)
    {
        errno = 0;
        if (!ApplySettings(fd_, t)) {
            why = errno ? SystemText(errno) : "line settings refused";
            return SERIAL_ERR_CONFIG;
        }
        settings_ = t;
        return SERIAL_OK;
    }

    int Flush(int queue, std::string& why)
    {
        if (tcflush(fd_, queue) < 0) {
            why = SystemText(errno);
            return SERIAL_ERR_IO;
        }
        return SERIAL_OK;
    }

    const int fd_;
    const int cancelFd_;
    const int interruptFd_;
    termios settings_; // user-interface thread only
    const termios found_; // the line as the open found it, put back at close
    std::atomic<bool> cancelled_{false};
};

} // namespace

namespace serial_backend {

int Open(const std::string& path, const LineSettings& line, std::unique_ptr<Device>& device, std::string& why)
{
    auto refuse = [&why](int result, const std::string& reason) {
        why = reason;
        return result;
    };
    auto fail = [&why](int result, int err) {
        why = SystemText(err);
        return result;
    };
    speed_t speed = BaudConstant(line.baud);
    if (speed == 0)
        return refuse(SERIAL_ERR_CONFIG, "unsupported baud rate");

    // A relative path would name a different device from each working directory.
    if (path.front() != '/')
        return refuse(SERIAL_ERR_CONFIG, "not an absolute path");
    // What the node is, and whether someone else claims it, is settled before it
    // is opened: opening raises DTR and RTS, and opening /dev/ptmx would make a
    // new pseudo-terminal.
    struct stat node {};
    if (stat(path.c_str(), &node) < 0)
        return fail(OpenErrorResult(errno), errno);
    if (!S_ISCHR(node.st_mode))
        return refuse(SERIAL_ERR_CONFIG, "not a character device");
    for (const SpecialNode& special : SPECIAL_NODES) {
        if (major(node.st_rdev) == special.devMajor && minor(node.st_rdev) == special.devMinor)
            return refuse(SERIAL_ERR_CONFIG, special.why);
    }
    const std::string real = RealPath(path);
    if (IsConsole(real, node.st_rdev))
        return refuse(SERIAL_ERR_CONSOLE, "the system console");
    std::string lockFile;
    if (pid_t owner = LockHolder(path, real, lockFile))
        return refuse(SERIAL_ERR_BUSY, "locked by process " + std::to_string(owner) + " (" + lockFile + ")");

    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(OpenErrorResult(errno), errno);
    struct stat opened {};
    if (fstat(fd, &opened) < 0 || !S_ISCHR(opened.st_mode) || opened.st_rdev != node.st_rdev) {
        close(fd);
        return refuse(SERIAL_ERR_CONFIG, "the device changed while it was being opened");
    }
    if (!isatty(fd)) {
        close(fd);
        return refuse(SERIAL_ERR_CONFIG, "not a terminal");
    }
    // Looked for only now, among terminals: /dev/null and the like are open in
    // every process and are configuration errors, not busy ports. The line has
    // not been touched yet, and closing a descriptor another process shares
    // does not hang it up.
    if (pid_t holder = OtherHolder(real)) {
        close(fd);
        return refuse(SERIAL_ERR_BUSY,
                      "open in process " + std::to_string(holder) + " (" + CommandOf(holder) + ")");
    }
    // flock keeps out every other program, root included; TIOCEXCL also keeps
    // out programs that only open the device without locking it.
    if (flock(fd, LOCK_EX | LOCK_NB) < 0) {
        int err = errno;
        close(fd);
        return fail(err == EWOULDBLOCK ? SERIAL_ERR_BUSY : SERIAL_ERR_CONFIG, err);
    }
    termios t{};
    if (tcgetattr(fd, &t) < 0) {
        int err = errno;
        close(fd);
        return fail(err == EIO ? SERIAL_ERR_ABSENT : SERIAL_ERR_CONFIG, err);
    }
    const termios found = t;
    if (ioctl(fd, TIOCEXCL) < 0) {
        int err = errno;
        close(fd);
        return fail(SERIAL_ERR_CONFIG, err);
    }
    if (!BuildSettings(t, speed, line.parity, line.dataBits, line.stopBits)) {
        ReleaseDescriptor(fd);
        return refuse(SERIAL_ERR_CONFIG, "unsupported line settings");
    }
    errno = 0;
    if (!ApplySettings(fd, t)) {
        int err = errno;
        RestoreAndRelease(fd, found); // a refusal may still have taken part of the change
        return refuse(SERIAL_ERR_CONFIG, err ? SystemText(err) : "line settings refused");
    }
    int cancelFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int interruptFd = cancelFd < 0 ? -1 : eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (interruptFd < 0) {
        int err = errno;
        if (cancelFd >= 0)
            close(cancelFd);
        RestoreAndRelease(fd, found);
        return fail(SERIAL_ERR_RESOURCES, err);
    }
    device = std::make_unique<PosixDevice>(fd, cancelFd, interruptFd, t, found);
    return SERIAL_OK;
}

void BeginSurvey() { ++survey.depth; }

void EndSurvey()
{
    if (--survey.depth == 0) {
        survey.taken = false;
        survey.held = HeldDevices{};
    }
}

} // namespace serial_backend

bool IsSystemConsole(const std::string& deviceName)
{
    struct stat node {};
    if (stat(deviceName.c_str(), &node) < 0 || !S_ISCHR(node.st_mode))
        return false;
    if (major(node.st_rdev) == 5 && minor(node.st_rdev) == 1) // /dev/console under any name
        return true;
    return IsConsole(RealPath(deviceName), node.st_rdev);
}

void SetLockDirsForTesting(std::vector<std::string> dirs)
{
    lockDirs = dirs.empty() ? SYSTEM_LOCK_DIRS : std::move(dirs);
}

void SetConsoleListForTesting(const std::string& path)
{
    consoleList = path.empty() ? SYSTEM_CONSOLE_LIST : path;
}
