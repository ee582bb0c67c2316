// SIGTERM, SIGINT and SIGHUP through a self-pipe: the handler only writes the
// signal's number to the pipe (write is async-signal-safe); the pipe's read end
// is watched by the event loop, which answers on the user-interface thread.
#include "app/quit_signals.h"

#include "app/paths.h"
#include "ui/panel.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

int readEnd = -1;
// Read by the handler, which may run on any thread.
volatile std::sig_atomic_t writeEnd = -1;
int watchId = 0;

extern "C" void OnQuitSignal(int signo)
{
    const int savedErrno = errno;
    const int fd = writeEnd;
    const unsigned char byte = static_cast<unsigned char>(signo);
    if (fd >= 0) {
        // A full pipe already holds more requests than are ever answered, so a
        // failed write loses nothing.
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

void OnPipeReadable()
{
    // Every byte is one signal; two that arrived together still count as two.
    int requests = 0;
    unsigned char bytes[64];
    for (;;) {
        const ssize_t n = ::read(readEnd, bytes, sizeof bytes);
        if (n > 0) {
            requests += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    for (int i = 0; i < requests; ++i)
        OnQuitRequest();
}

void ClosePipe()
{
    const int fd = writeEnd;
    writeEnd = -1;
    if (fd >= 0)
        ::close(fd);
    if (readEnd >= 0)
        ::close(readEnd);
    readEnd = -1;
}

} // namespace

int InstallQuitSignals()
{
    if (readEnd >= 0)
        return 0;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "%s: cannot listen for quit signals: %s\n", PROGRAM_NAME, std::strerror(errno));
        return -1;
    }
    readEnd = fds[0];
    writeEnd = fds[1];
    watchId = ui::WatchReadable(readEnd, OnPipeReadable);
    if (watchId < 0) {
        std::fprintf(stderr, "%s: cannot listen for quit signals: no event loop (error %d)\n", PROGRAM_NAME,
                     watchId);
        watchId = 0;
        ClosePipe();
        return -1;
    }

    struct sigaction action {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    // The rest of the loader (waitpid, the serial layer's reads) need not see EINTR.
    action.sa_flags = SA_RESTART;
    for (int signo : kQuitSignals) {
        if (::sigaction(signo, &action, nullptr) != 0) {
            std::fprintf(stderr, "%s: cannot handle signal %d: %s\n", PROGRAM_NAME, signo,
                         std::strerror(errno));
        }
    }
    return 0;
}

void RemoveQuitSignals()
{
    if (readEnd < 0)
        return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signo : kQuitSignals)
        ::sigaction(signo, &action, nullptr);
    // On the user-interface thread the watch is gone when StopWatching returns,
    // so the pipe may be closed behind it.
    ui::StopWatching(watchId);
    watchId = 0;
    ClosePipe();
}
