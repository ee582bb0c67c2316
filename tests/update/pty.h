// Pseudo-terminals for the serial tests: the test holds the master side, the
// loader opens the slave as if it were the instrument's USB serial port. This
// is the POSIX peer of the serial layer's contract suite
// (serial_contract_test.cpp), which uses Pty's slave(), Write, Read,
// CloseMaster, SlaveClosed and HeldHere, and AbsentDevice, AbsentDeviceWhy,
// ProcessCpuSeconds, CurrentThreadId and BlockedInPoll.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

extern char** environ;

inline std::vector<int> DescriptorsOf(const std::string& path);

class Pty {
public:
    Pty()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        slave_ = ptsname(master_);
        termios t{};
        tcgetattr(master_, &t);
        cfmakeraw(&t);
        tcsetattr(master_, TCSANOW, &t);
    }
    ~Pty() { CloseMaster(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& slave() const { return slave_; }
    int master() const { return master_; }

    // Pulls the device: the slave side then sees a hang-up.
    void CloseMaster()
    {
        if (master_ >= 0)
            close(master_);
        master_ = -1;
    }

    bool Write(const std::string& bytes) const
    {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // Reads until `count` bytes have come or `seconds` have passed.
    std::string Read(size_t count, double seconds) const
    {
        std::string got;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (got.size() < count) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0 || !(p.revents & POLLIN))
                break;
            char buf[4096];
            ssize_t n = read(master_, buf, std::min(sizeof buf, count - got.size()));
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }

    // True once every descriptor of the slave side has been closed (after it
    // had been opened).
    bool SlaveClosed(double seconds = 0.0) const
    {
        pollfd p{master_, 0, 0};
        return poll(&p, 1, static_cast<int>(seconds * 1000)) > 0 && (p.revents & POLLHUP);
    }

    // True while this process has the slave side open.
    bool HeldHere() const { return !DescriptorsOf(slave_).empty(); }

private:
    int master_ = -1;
    std::string slave_;
};

// A name under which there is no device, and what the system says of it.
inline const char* AbsentDevice() { return "/dev/loader-test-no-such-tty"; }
inline const char* AbsentDeviceWhy() { return "No such file or directory"; }

// The CPU time this process has used, in seconds.
inline double ProcessCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The calling thread's number, for BlockedInPoll.
inline pid_t CurrentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// True while the thread `tid` of this process is blocked in poll (as a write
// waiting for room in the line is).
inline bool BlockedInPoll(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    in >> number;
#ifdef SYS_poll
    if (number == SYS_poll)
        return true;
#endif
    return number == SYS_ppoll;
}

// The descriptor numbers this process holds on `path`.
inline std::vector<int> DescriptorsOf(const std::string& path)
{
    std::vector<int> found;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return found;
    while (dirent* e = readdir(dir)) {
        char target[512];
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == path)
            found.push_back(std::atoi(e->d_name));
    }
    closedir(dir);
    return found;
}

// The one descriptor this process holds on `path`, or -1.
inline int DescriptorOf(const std::string& path)
{
    auto found = DescriptorsOf(path);
    return found.size() == 1 ? found.front() : -1;
}

// A /bin/sleep of the test's own: a live process that a lock file can name, or
// that holds descriptors given to it as its stdin and stdout (/dev/null
// otherwise). posix_spawn returns once the child runs the program, so the
// descriptors are held from then on. Killed and reaped with the object.
class Sleeper {
public:
    explicit Sleeper(int stdinFd = -1, int stdoutFd = -1)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (stdinFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
        else
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (stdoutFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        char program[] = "/bin/sleep";
        char seconds[] = "600";
        char* argv[] = {program, seconds, nullptr};
        int err = posix_spawn(&pid_, program, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (err != 0)
            throw std::runtime_error("cannot start /bin/sleep");
    }
    ~Sleeper()
    {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    Sleeper(const Sleeper&) = delete;
    Sleeper& operator=(const Sleeper&) = delete;

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// The number of a process that has come and gone (reaped): what a stale lock names.
inline pid_t DeadPid()
{
    pid_t pid = -1;
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0)
        throw std::runtime_error("cannot start /bin/true");
    waitpid(pid, nullptr, 0);
    return pid;
}

// A UUCP lock file as lock-aware programs write it: the PID in ten characters,
// padded with blanks, and a newline.
inline std::string AsciiLock(pid_t pid)
{
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

// The older form: the PID as a 4-byte binary int.
inline std::string BinaryLock(pid_t pid)
{
    std::int32_t value = pid;
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}
