// The simulated instrument as its own process, for end-to-end tests: started
// with the flags a test gives, ready once it has printed the pseudo-terminal
// it listens on, and waited for with a deadline.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

class SimProcess {
public:
    // Starts tools' sim_instrument with `args`; returns once it has published
    // its device (first line of its output) or after `readySeconds`.
    bool Start(const std::string& program, const std::vector<std::string>& args, double readySeconds = 10.0)
    {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (rc != 0) {
            close(out[0]);
            pid_ = -1;
            return false;
        }
        stdout_ = out[0];
        device_ = ReadLine(readySeconds);
        return !device_.empty();
    }

    ~SimProcess()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (stdout_ >= 0)
            close(stdout_);
    }

    const std::string& device() const { return device_; }
    pid_t pid() const { return pid_; }

    // Exit status, or -1 if it has not ended within `seconds` (it is then killed).
    int Wait(double seconds)
    {
        if (pid_ <= 0)
            return exitStatus_;
        int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            poll(&p, 1, static_cast<int>(seconds * 1000));
            close(pidfd);
        }
        int status = 0;
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done != pid_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            pid_ = -1;
            return exitStatus_ = -1;
        }
        pid_ = -1;
        return exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void Terminate()
    {
        if (pid_ > 0)
            kill(pid_, SIGTERM);
    }

private:
    std::string ReadLine(double seconds)
    {
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return "";
            pollfd p{stdout_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char c;
            ssize_t n = read(stdout_, &c, 1);
            if (n <= 0)
                return "";
            if (c == '\n')
                return line;
            line += c;
        }
    }

    pid_t pid_ = -1;
    int stdout_ = -1;
    std::string device_;
    int exitStatus_ = -1;
};
