// SIGTERM, SIGINT and SIGHUP through a self-pipe: the handler only writes the
// signal's number to the pipe (write is async-signal-safe); a listening thread
// reads the pipe and hands each request to the user-interface thread, which
// answers it.
//
// The listening thread lives until RemoveQuitSignals joins it. When the
// process ends without that (the toolkit calls exit() when the display goes
// away), the thread is left running, never destroyed: a joinable thread
// destroyed by the exit's static destructors would abort the process.
#include "update/quit_signals.h"

#include "base/paths.h"
#include "ui/panel.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

int readEnd = -1;
// Read by the handler, which may run on any thread.
volatile std::sig_atomic_t writeEnd = -1;
// Never deleted while it runs (see above); RemoveQuitSignals joins and deletes it.
std::thread* listener = nullptr;
// Requests handed to the user-interface thread after RemoveQuitSignals are not answered.
std::atomic<bool> listening{false};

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

void Listen(int fd)
{
    // Every byte is one signal; two that arrived together still count as two.
    // The pipe's end of file (its write end closed) ends the thread.
    unsigned char bytes[64];
    for (;;) {
        const ssize_t n = ::read(fd, bytes, sizeof bytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        // From here, not from the answer: a box shown by a queued call holds
        // the queue the answer waits in.
        ui::SetMessageBoxesDismissed(true);
        ui::RunOnUiThread([requests = static_cast<int>(n)] {
            for (int i = 0; i < requests && listening; ++i)
                AnswerQuitRequest();
        });
    }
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
    // Only the write end is non-blocking: the handler must never wait, the
    // listener waits for the next request.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "%s: cannot listen for quit signals: %s\n", PROGRAM_NAME, std::strerror(errno));
        return -1;
    }
    readEnd = fds[0];
    writeEnd = fds[1];
    if (::fcntl(fds[1], F_SETFL, O_NONBLOCK) != 0) {
        std::fprintf(stderr, "%s: cannot listen for quit signals: %s\n", PROGRAM_NAME, std::strerror(errno));
        ClosePipe();
        return -1;
    }
    listening = true;
    try {
        listener = new std::thread(Listen, readEnd);
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "%s: cannot listen for quit signals: %s\n", PROGRAM_NAME, e.what());
        listening = false;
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
    // A write to a connection whose other end has gone (the X server's socket
    // when the display ends) fails with EPIPE instead of ending the process on
    // the spot: the toolkit then sees its connection broken and exits through
    // the path that saves the settings. For the rest of the process's life.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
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
    // Closing the write end is the listener's end of file; a request it handed
    // on before that finds `listening` false.
    listening = false;
    const int fd = writeEnd;
    writeEnd = -1;
    if (fd >= 0)
        ::close(fd);
    if (listener) {
        listener->join();
        delete listener;
        listener = nullptr;
    }
    ClosePipe();
}
