// Pseudo-terminals for the tests: the test holds the master side, the loader
// (or the simulated instrument's peer) opens the slave as if it were the
// instrument's USB serial port.
#pragma once

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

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
