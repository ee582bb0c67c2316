// The simulated instrument as its own process, for end-to-end tests: started
// with the flags a test gives, ready once it has printed the pseudo-terminal
// it listens on, and waited for with a deadline.
#pragma once

#include "tests/support/child_process.h"

#include <csignal>
#include <string>
#include <sys/types.h>
#include <vector>

class SimProcess {
public:
    // Starts tools' sim_instrument with `args`; returns once it has published
    // its device (first line of its output) or after `readySeconds`.
    bool Start(const std::string& program, const std::vector<std::string>& args, double readySeconds = 10.0)
    {
        if (!child_.Start(program, args))
            return false;
        device_ = child_.ReadLine(readySeconds);
        return !device_.empty();
    }

    const std::string& device() const { return device_; }
    pid_t pid() const { return child_.pid(); }

    // Exit status, or -1 if it has not ended within `seconds` (it is then killed).
    int Wait(double seconds) { return child_.Wait(seconds); }

    void Terminate() { child_.Signal(SIGTERM); }

private:
    support::ChildProcess child_; // a simulator still running at the end is killed
    std::string device_;
};
