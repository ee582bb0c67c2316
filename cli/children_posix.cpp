// Several ports on POSIX: each child is started with posix_spawn in a process
// group of its own (so a Ctrl+C at the terminal reaches the parent alone,
// which hands it on once), its stdout a pipe the parent polls; the parent's
// quit signals come through a self-pipe into the same poll.
#include "cli/children.h"

#include "cli/children_args.h"
#include "cli/children_view.h"
#include "cli/console.h"
#include "cli/exit_codes.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Write end of the self-pipe while RunChildren listens, -1 otherwise; a signal handler can reach
// it only as a global.
int signalWrite = -1;

// Does nothing but a write, which is allowed in a signal handler. errno is put back because the
// signal may land between a failed call and the code that reads its errno. The signal's number
// travels as one byte, so SIGINT arrives in the poll loop as 2.
extern "C" void OnParentSignal(int signo)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signo);
    if (signalWrite >= 0) [[maybe_unused]]
        const ssize_t n = ::write(signalWrite, &byte, 1);
    errno = saved;
}

// Output and process end separately: `out` becomes -1 when the pipe closes, while `running` stays
// true until waitpid has collected the child.
struct Child {
    pid_t pid = -1;
    int out = -1; // read end of its stdout
    std::string pending; // a line not ended yet
    bool running = false;
};

bool Spawn(const std::string& program, const std::vector<std::string>& args, Child& child)
{
    int fds[2];
    // Close-on-exec keeps both ends out of this child and of those started later; a sibling
    // holding the write end would keep the parent from seeing this child's end of output. The copy
    // that dup2 makes on stdout does not carry the flag and stays open.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, and RunChildren ignores SIGPIPE, so the child
    // needs it set back explicitly.
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaddset(&defaults, signo);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Without these flags the group and the signal set stored above would have no effect.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    // The pointers refer to the strings of `program` and `args`, which outlive the call; the list
    // has to end with a null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int result = posix_spawn(&child.pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    if (result != 0) {
        ::close(fds[0]);
        // posix_spawn returns its error instead of setting errno. It is stored after the close,
        // which could overwrite it, so that the caller's message names the right cause.
        errno = result;
        return false;
    }
    child.out = fds[0];
    child.running = true;
    return true;
}

// A child's exit code as the parent counts it: its own, or for a signal the
// shell's 128 + signal, but an interruption for the quit signals (a child
// that had not yet taken them over).
int CodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // SIGKILL, number 9, gives 137, whereas SIGTERM gives the interruption code.
    const int signo = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (signo == SIGINT || signo == SIGTERM || signo == SIGHUP)
        return CLI_EXIT_INTERRUPTED;
    return 128 + signo;
}

} // namespace

int RunChildren(const CliOptions& options)
{
    // Itself, by the system's own name for the running program: never a
    // search of PATH.
    char self[4096];
    // readlink adds no terminating zero, so the string below is built from the length.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        std::fprintf(stderr, "cannot tell where this program is: %s\n", std::strerror(errno));
        return CLI_EXIT_USAGE;
    }
    const std::string program(self, static_cast<std::size_t>(length));

    int signalPipe[2];
    // Non-blocking, so the handler cannot hang on a full pipe.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "cannot listen for quit signals: %s\n", std::strerror(errno));
        return CLI_EXIT_USAGE;
    }
    // Set before the handlers are installed, so that the first signal already finds its pipe.
    signalWrite = signalPipe[1];
    struct sigaction action {};
    action.sa_handler = OnParentSignal;
    sigemptyset(&action.sa_mask);
    // poll returns EINTR in spite of this flag, which is why the loop below handles it.
    action.sa_flags = SA_RESTART;
    for (int signo : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signo, &action, nullptr);
    // With SIGPIPE ignored, output to a reader that has gone fails with an error instead of ending
    // the parent before it has collected its children.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, nullptr);

    PrepareConsole();
    ChildrenView view(stdout, options.ports, options.json, IsTerminal(stdout));
    std::vector<Child> children(options.ports.size());
    int exitCode = CLI_EXIT_SUCCESS;
    // A port that cannot be started does not stop the others: its `out` stays -1 and `running`
    // false, so both loops below pass over it.
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (!Spawn(program, ChildArguments(options, options.ports[i]), children[i])) {
            std::fprintf(stderr, "cannot start the update on %s: %s\n", options.ports[i].c_str(),
                         std::strerror(errno));
            view.OnExit(i, CLI_EXIT_USAGE);
            exitCode = WorseExitCode(exitCode, CLI_EXIT_USAGE);
        }
    }

    for (;;) {
        // Rebuilt each round as outputs close. owners[f] is the child behind fds[f]; slot 0 is the
        // signal pipe, and its owner is just a filler that keeps the two lists in step.
        std::vector<pollfd> fds;
        std::vector<std::size_t> owners;
        fds.push_back({signalPipe[0], POLLIN, 0});
        owners.push_back(children.size());
        for (std::size_t i = 0; i < children.size(); ++i) {
            if (children[i].out >= 0) {
                fds.push_back({children[i].out, POLLIN, 0});
                owners.push_back(i);
            }
        }
        if (fds.size() == 1)
            break; // every child has closed its output
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents & POLLIN) {
            unsigned char signals[32];
            const ssize_t n = ::read(signalPipe[0], signals, sizeof signals);
            // `running` is cleared only after waitpid, so the process id still belongs to this
            // child even if it has already ended.
            for (ssize_t k = 0; k < n; ++k)
                for (const Child& child : children)
                    if (child.running)
                        ::kill(child.pid, signals[k]);
        }
        for (std::size_t f = 1; f < fds.size(); ++f) {
            // A hang-up can come with bytes still in the pipe, so it leads to a read as well; only
            // a read of 0 ends the output.
            if (!(fds[f].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            Child& child = children[owners[f]];
            char buffer[4096];
            const ssize_t n = ::read(child.out, buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                if (!child.pending.empty()) // a last line without its end
                    view.OnLine(owners[f], child.pending);
                child.pending.clear();
                ::close(child.out);
                child.out = -1;
                continue;
            }
            child.pending.append(buffer, static_cast<std::size_t>(n));
            // A read can end anywhere: with "one\ntw" pending, "one" is shown and "tw" waits for
            // the next read.
            for (std::size_t end; (end = child.pending.find('\n')) != std::string::npos;) {
                view.OnLine(owners[f], child.pending.substr(0, end));
                child.pending.erase(0, end + 1);
            }
        }
    }
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (!children[i].running)
            continue;
        int status = 0;
        while (::waitpid(children[i].pid, &status, 0) < 0 && errno == EINTR) {
        }
        children[i].running = false;
        // The view may replace the code, as when the child ended in the middle of an update, so
        // its answer is the one that counts.
        const int code = view.OnExit(i, CodeOf(status), WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        exitCode = WorseExitCode(exitCode, code);
    }
    view.Summary();
    ::close(signalPipe[0]);
    // Cleared before the close, so that a late signal does not write to a closed descriptor or to
    // one reused for something else.
    signalWrite = -1;
    ::close(signalPipe[1]);
    return exitCode;
}
