// The serial tests' pseudo-terminals (tests/support/pty.h: the test holds the
// master side, the loader opens the slave as if it were the instrument's USB
// serial port) and what the tests need beside them. The serial layer's
// contract suite reaches its Pty through serial_peer_posix.cpp.
#pragma once

#include "tests/support/child_process.h"
#include "tests/support/pty.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

// A name under which there is no device, and what the system says of it.
inline const char* AbsentDevice() { return "/dev/loader-test-no-such-tty"; }
inline const char* AbsentDeviceWhy() { return "No such file or directory"; }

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

// A /bin/sleep of the test's own: a live process that a lock file can name, or
// that holds descriptors given to it as its stdin and stdout (/dev/null
// otherwise). The descriptors are held from the constructor's return on.
// Killed and reaped with the object.
class Sleeper {
public:
    explicit Sleeper(int stdinFd = -1, int stdoutFd = -1)
    {
        support::ChildStreams streams;
        streams.in = stdinFd >= 0 ? stdinFd : support::ChildStreams::NULL_DEVICE;
        streams.out = stdoutFd >= 0 ? stdoutFd : support::ChildStreams::NULL_DEVICE;
        if (!child_.Start("/bin/sleep", {"600"}, streams))
            throw std::runtime_error("cannot start /bin/sleep");
    }

    pid_t pid() const { return child_.pid(); }

private:
    support::ChildProcess child_;
};

// The number of a process that has come and gone (reaped): what a stale lock names.
inline pid_t DeadPid()
{
    support::ChildProcess child;
    if (!child.Start("/bin/true", {}, {}))
        throw std::runtime_error("cannot start /bin/true");
    const pid_t pid = child.pid();
    child.Wait(30);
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
