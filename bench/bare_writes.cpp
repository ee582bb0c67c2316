// The least a Linux program can do of an update's paced work on a serial
// line: 256-byte writes to a pseudo-terminal with a 50 ms pause after each
// (a block's chunks), on one thread, and nothing else: no reading, no
// dialogue, no display. The benchmark sets the command line's CPU time
// against it, for as long as an update. The pseudo-terminal's other side is
// drained by /bin/cat, the instrument's part, which is not measured.
//
//   bare_writes SECONDS
//
// Prints, as "key value" lines: measured_from_s and measured_to_s (the steady
// clock), cpu_s (getrusage, the whole process), writes and failed_writes.
#include "bench/measure.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: bare_writes SECONDS\n");
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        bench::PrintKey("problem", std::string("no pseudo-terminal"));
        return 1;
    }
    const int line = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    tcgetattr(line, &t);
    cfmakeraw(&t);
    cfsetspeed(&t, B38400);
    tcsetattr(line, TCSANOW, &t);
    const pid_t drain = fork();
    if (drain == 0) {
        dup2(master, 0);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl("/bin/cat", "cat", static_cast<char*>(nullptr));
        _exit(127);
    }

    char chunk[256];
    for (int i = 0; i < 256; ++i)
        chunk[i] = static_cast<char>(i);
    long writes = 0, failed = 0;
    const double from = bench::Now();
    const bench::Cpu cpu0 = bench::CpuOf(RUSAGE_SELF);
    while (bench::Now() - from < seconds) {
        if (write(line, chunk, sizeof chunk) == static_cast<ssize_t>(sizeof chunk))
            ++writes;
        else
            ++failed;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const bench::Cpu cpu1 = bench::CpuOf(RUSAGE_SELF);
    const double to = bench::Now();
    kill(drain, SIGTERM);
    waitpid(drain, nullptr, 0);
    bench::PrintKey("problem", std::string(failed == 0 && writes > 0 ? "none" : "writes failed"));
    bench::PrintKey("measured_from_s", from);
    bench::PrintKey("measured_to_s", to);
    bench::PrintKey("cpu_s", cpu1.total() - cpu0.total());
    bench::PrintKey("writes", writes);
    bench::PrintKey("failed_writes", failed);
    return 0;
}
