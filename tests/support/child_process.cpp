/*
 * Spawns a child with posix_spawn, reads its stdout through a pipe and waits for its end by
 * polling a pidfd. Start turns the stream and setup choices into file actions and attributes, then
 * keeps the pid, the pipe's read end and the pidfd in the object. ReadLine and ReadAll share
 * pending_, so bytes read ahead by one are handed out by the other. Wait and WaitForStatus go
 * through Reap, which collects the child and sets pid_ back to -1, the mark that there is nothing
 * left to signal or reap.
 */
#include "tests/support/child_process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace support {

namespace {

int MillisecondsLeft(std::chrono::steady_clock::time_point deadline)
{
    // Clamped at 0 because poll takes a negative timeout as "wait forever".
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

std::chrono::steady_clock::time_point After(double seconds)
{
    return std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  std::chrono::duration<double>(seconds));
}

} // namespace

ChildProcess::~ChildProcess()
{
    // The guard matters: kill with pid -1 would signal every process we may signal. The waitpid
    // keeps the killed child from staying a zombie.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0)
        close(stdout_);
    if (pidfd_ >= 0)
        close(pidfd_);
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         ChildStreams streams, const ChildSetup& setup)
{
    const bool toFile = !setup.outputFile.empty();
    int out[2] = {-1, -1};
    // Close-on-exec keeps both pipe ends out of other children; one holding the write end would
    // delay end of file. The dup2 onto 1 below clears the flag for this child's copy.
    if (!toFile && streams.out == ChildStreams::PIPE && pipe2(out, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (streams.in == ChildStreams::NULL_DEVICE)
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    else if (streams.in >= 0)
        posix_spawn_file_actions_adddup2(&actions, streams.in, 0);
    if (toFile) {
        posix_spawn_file_actions_addopen(&actions, 1, setup.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        // Duplicating 1 rather than opening the file twice gives both streams one file offset, so
        // neither overwrites the other.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else if (streams.out == ChildStreams::PIPE) {
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    } else if (streams.out == ChildStreams::NULL_DEVICE) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    } else if (streams.out >= 0) {
        posix_spawn_file_actions_adddup2(&actions, streams.out, 1);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    short flags = 0;
    if (setup.emptySignalMask) {
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        flags |= POSIX_SPAWN_SETSIGMASK;
    }
    if (!setup.defaultSignals.empty()) {
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int signo : setup.defaultSignals)
            sigaddset(&defaults, signo);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        flags |= POSIX_SPAWN_SETSIGDEF;
    }
    posix_spawnattr_setflags(&attr, flags);
    // Filled completely before pointers are taken, since growing the vector could move the
    // strings. "/bin/sh" with {"-c", "exit 3"} becomes argv {"/bin/sh", "-c", "exit 3", nullptr}.
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    std::vector<char*> envp;
    if (setup.environment) {
        env = *setup.environment;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
    }
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, &attr, argv.data(),
                               setup.environment ? envp.data() : environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // Our copy of the write end must go, or reads would never see end of file.
    if (out[1] >= 0)
        close(out[1]);
    if (rc != 0) {
        if (out[0] >= 0)
            close(out[0]);
        pid_ = -1;
        // posix_spawn returns its error instead of setting errno; stored after the close, which
        // could change errno.
        errno = rc;
        return false;
    }
    stdout_ = out[0];
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    return pidfd_ >= 0;
}

std::string ChildProcess::ReadLine(double seconds)
{
    const auto deadline = After(seconds);
    for (;;) {
        // One read may bring several lines: "a\nb\nc" yields "a", then "b" without polling, and
        // "c" stays until its newline arrives.
        if (auto nl = pending_.find('\n'); nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return line;
        }
        pollfd p{stdout_, POLLIN, 0};
        // The time left is worked out anew on each pass, so interruptions and partial lines don't
        // extend the deadline.
        const int ready = poll(&p, 1, MillisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return "";
        char buf[4096];
        const ssize_t n = read(stdout_, buf, sizeof buf);
        if (n <= 0)
            return "";
        pending_.append(buf, static_cast<size_t>(n));
    }
}

std::string ChildProcess::ReadAll()
{
    std::string all = std::move(pending_);
    // A moved-from string has an unspecified value, so it is emptied explicitly.
    pending_.clear();
    char buf[4096];
    for (;;) {
        const ssize_t n = read(stdout_, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return all;
        all.append(buf, static_cast<size_t>(n));
    }
}

bool ChildProcess::WaitForEnd(double seconds) const
{
    if (pidfd_ < 0)
        return true;
    const auto deadline = After(seconds);
    for (;;) {
        pollfd p{pidfd_, POLLIN, 0};
        const int ready = poll(&p, 1, MillisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        // A pidfd polls readable once the process has ended, reaped or not; 0 means the deadline
        // passed.
        return ready > 0;
    }
}

int ChildProcess::Reap(double seconds, bool& ended)
{
    ended = WaitForEnd(seconds);
    if (!ended)
        kill(pid_, SIGKILL);
    int status = 0;
    wait4(pid_, &status, 0, &usage_);
    // Once reaped, the pid may be reused by an unrelated process, so it is forgotten here.
    pid_ = -1;
    return status;
}

int ChildProcess::Wait(double seconds)
{
    if (pid_ <= 0)
        return -1;
    bool ended = false;
    const int status = Reap(seconds, ended);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int ChildProcess::WaitForStatus(double seconds)
{
    if (pid_ <= 0)
        return -1;
    bool ended = false;
    const int status = Reap(seconds, ended);
    // The status alone can't tell Reap's own SIGKILL from one sent by somebody else; `ended` can.
    return ended ? status : -1;
}

void ChildProcess::Signal(int sig) const
{
    if (pid_ > 0)
        kill(pid_, sig);
}

} // namespace support
