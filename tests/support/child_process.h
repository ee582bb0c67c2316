// A program run as a child of a test or the benchmark: the simulated
// instrument, the built loader, the benchmark itself re-executed for one
// measurement, another program holding a serial port, or a plain process a
// test needs alive (/bin/sleep) or gone (/bin/true). Its standard output
// comes back through a pipe unless it is given elsewhere; its end is waited
// for on a process descriptor with a deadline, so nothing here polls on a
// timer.
//
// Used on one thread (WaitForEnd excepted).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

namespace support {

// Where the child's stdin and stdout go: a descriptor of ours (dup'ed), or
// one of the choices below.
struct ChildStreams {
    static constexpr int INHERIT = -1; // the same as ours
    static constexpr int NULL_DEVICE = -2; // /dev/null
    static constexpr int PIPE = -3; // stdout only: readable through ReadLine and ReadAll
    int in = INHERIT;
    int out = PIPE;
};

// What else the child starts with. The defaults change nothing.
struct ChildSetup {
    // When not empty, stdout and stderr both go to this file, created or
    // emptied, and ChildStreams::out is not used.
    std::string outputFile;
    // The child's whole environment ("NAME=value" each) instead of ours.
    std::optional<std::vector<std::string>> environment;
    // With emptySignalMask the child starts with no signal blocked; the
    // signals in defaultSignals start at their default disposition. Either
    // way, whatever this process does with them.
    bool emptySignalMask = false;
    std::vector<int> defaultSignals;
};

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess(); // a child still running is killed
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `program` with `args` (argv[1..]); its stdout is readable here
    // unless `streams` or `setup` sends it elsewhere, its stderr is ours unless
    // `setup` gives an output file. False if it cannot be started, with errno
    // telling why. posix_spawn returns once the child runs the program, so
    // descriptors handed to it are held from then on.
    bool Start(const std::string& program, const std::vector<std::string>& args, ChildStreams streams = {},
               const ChildSetup& setup = {});

    // One line of the child's stdout, without its newline; "" on end of file
    // or when `seconds` pass first.
    std::string ReadLine(double seconds);
    // Everything the child writes to stdout until it closes it.
    std::string ReadAll();

    // Waits up to `seconds` for the child to end. Returns its exit status, or
    // -1 if it did not end in time (it is then killed) or died of a signal.
    // The child's resource usage is kept for Usage().
    int Wait(double seconds);
    // The same wait, returning the raw wait status (WIFEXITED, WTERMSIG ...
    // tell an exit from a death by a signal), or -1 if the child did not end
    // in time (it is then killed).
    int WaitForStatus(double seconds);
    // Blocks until the child has ended or `seconds` pass, without reaping it;
    // true if it has ended. Safe to call from another thread than Start's.
    bool WaitForEnd(double seconds) const;
    void Signal(int sig) const;

    pid_t pid() const { return pid_; }
    // Readable once the child has ended: for a poll that waits on more than
    // the child's end.
    int pidfd() const { return pidfd_; }
    const rusage& Usage() const { return usage_; }

private:
    // Waits as Wait does and reaps the child; `ended` tells whether it ended
    // within `seconds` (before the kill).
    int Reap(double seconds, bool& ended);

    pid_t pid_ = -1;
    int stdout_ = -1;
    int pidfd_ = -1;
    std::string pending_; // read past the last line returned
    rusage usage_{};
};

} // namespace support
