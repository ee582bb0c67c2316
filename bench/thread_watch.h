// Where a measured program's CPU goes, thread by thread, seen from outside:
// a thread of the benchmark's own reads /proc/<pid>/task/<tid>/schedstat
// (time on a CPU, in ns), status (voluntary_ctxt_switches: the times the
// thread went to sleep of its own accord, so its wake-ups; a loaded machine's
// preemptions are not counted) and comm (the thread's name) of the program
// and, if asked, of its
// children, every SAMPLE_INTERVAL, so that threads that end before the
// program are seen too. The measured program does nothing for it.
//
// Used on the benchmark's threads (update_bench's and cli_bench's parents):
// made before the program starts its measured work, stopped after; each
// sample is stamped with the steady clock, which the measured program
// shares (CLOCK_MONOTONIC), so a figure can be taken between two instants it
// printed.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// What one thread took between two instants.
struct ThreadUse {
    pid_t pid = 0, tid = 0;
    bool inProgram = false; // of the watched process itself, not of one of its children
    std::string name; // its comm; "main" for a process's first thread
    double cpu = 0; // seconds on a CPU
    long wakeups = 0; // sleeps of its own that ended
};

class ThreadWatch {
public:
    static constexpr double SAMPLE_INTERVAL = 0.1; // seconds

    explicit ThreadWatch(pid_t pid, bool children = false);
    ~ThreadWatch();
    ThreadWatch(const ThreadWatch&) = delete;
    ThreadWatch& operator=(const ThreadWatch&) = delete;

    // Takes a last sample and stops.
    void Stop();
    // Each thread's use between `from` and `to` (steady-clock seconds, as
    // bench::Now gives): its last sample at or before `to` less its last at or
    // before `from` (nothing, for a thread first seen after `from`).
    std::vector<ThreadUse> Between(double from, double to) const;

private:
    struct Sample {
        double at = 0;
        double cpu = 0;
        long wakeups = 0;
    };
    struct Seen {
        pid_t pid = 0;
        std::string name;
        std::vector<Sample> samples;
    };
    void SampleNow();
    void Run();

    pid_t pid_;
    bool children_;
    mutable std::mutex m_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::map<pid_t, Seen> seen_; // by tid; guarded by m_
    std::thread thread_;
};

// The uses grouped by role: the first thread of the watched process is its
// main thread (the event loop of the window and of a one-port command line),
// that of a child process its child's main thread; the other names are the threads' own (the loader names its
// threads: "transfer", "reader COMn" grouped as "reader", "port watch",
// "journal"; Qt's and the system's keep theirs). Ordered by CPU, the most
// first.
struct RoleUse {
    std::string role;
    int threads = 0;
    double cpu = 0;
    long wakeups = 0;
};
std::vector<RoleUse> ByRole(const std::vector<ThreadUse>& uses);

} // namespace bench
