/*
 * Reads the CPU time and sleep counts of a process's threads from /proc and keeps them as running
 * totals per thread id. The constructor takes the first sample on the caller's thread, then a
 * background thread adds one per interval until Stop asks for the last. Between turns the totals
 * into use over a span by subtracting two samples, and ByRole adds those results up under shared
 * names. m_ guards both the samples and the stop flag.
 */
#include "bench/thread_watch.h"

#include "bench/measure.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace bench {

namespace {

std::string ReadLineOf(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The process and, with `children`, every process below it.
void ProcessesOf(pid_t pid, bool children, std::vector<pid_t>& out)
{
    out.push_back(pid);
    if (!children)
        return;
    std::error_code ec;
    // The kernel lists children under the thread that created them, so every task is visited; with
    // ec, a process already gone opens as an empty listing.
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::istringstream in(ReadLineOf(task.path() / "children"));
        for (long child; in >> child;)
            ProcessesOf(static_cast<pid_t>(child), true, out);
    }
}

} // namespace

ThreadWatch::ThreadWatch(pid_t pid, bool children) : pid_(pid), children_(children)
{
    SampleNow();
    thread_ = std::thread([this] { Run(); });
}

ThreadWatch::~ThreadWatch() { Stop(); }

// Setting the flag under the lock keeps Run from missing it between its test and its wait. The
// join comes after the lock is released, as Run needs m_ to wake and to store its last sample.
void ThreadWatch::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_);
        if (stop_)
            return;
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void ThreadWatch::Run()
{
    std::unique_lock<std::mutex> lock(m_);
    // wait_for gives false on a timeout, so the body samples, and true once stop_ is set, so the
    // loop ends.
    while (!wake_.wait_for(lock, std::chrono::duration<double>(SAMPLE_INTERVAL), [this] { return stop_; })) {
        // SampleNow locks m_ itself, and a std::mutex cannot be taken twice by one thread.
        lock.unlock();
        SampleNow();
        lock.lock();
    }
    lock.unlock();
    SampleNow();
}

void ThreadWatch::SampleNow()
{
    std::vector<pid_t> processes;
    ProcessesOf(pid_, children_, processes);
    struct Read {
        pid_t pid, tid;
        std::string name;
        Sample sample;
    };
    std::vector<Read> reads;
    for (pid_t pid : processes) {
        std::error_code ec;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
            const pid_t tid = static_cast<pid_t>(std::atol(task.path().filename().c_str()));
            std::istringstream in(ReadLineOf(task.path() / "schedstat"));
            long long ns = 0;
            if (!(in >> ns))
                continue; // gone between the listing and the read
            // A wake-up is a sleep that ended: the thread gave up its CPU of
            // its own accord (a wait, a sleep, a read), not one taken from it.
            long runs = -1;
            std::ifstream status(task.path() / "status");
            for (std::string line; runs < 0 && std::getline(status, line);)
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                    runs = std::atol(line.c_str() + line.find(':') + 1);
            if (runs < 0)
                continue;
            const std::string name = tid == pid ? std::string("main") : ReadLineOf(task.path() / "comm");
            reads.push_back({pid, tid, name, {Now(), ns / 1e9, runs}});
        }
    }
    // Taken only now, so the slow reading of /proc does not hold up Between or Stop.
    std::lock_guard<std::mutex> lock(m_);
    for (auto& r : reads) {
        Seen& s = seen_[r.tid];
        s.pid = r.pid;
        s.name = r.name; // a thread names itself as it begins: the latest name is its own
        s.samples.push_back(r.sample);
    }
}

std::vector<ThreadUse> ThreadWatch::Between(double from, double to) const
{
    std::lock_guard<std::mutex> lock(m_);
    std::vector<ThreadUse> uses;
    for (const auto& [tid, s] : seen_) {
        // Samples are stored in time order, so each pointer ends on the last one that fits: with
        // samples at 1.0, 1.1 and 1.2, a span from 1.05 to 1.15 gives 1.0 and 1.1.
        const Sample* start = nullptr;
        const Sample* end = nullptr;
        for (const Sample& x : s.samples) {
            if (x.at <= from)
                start = &x;
            if (x.at <= to)
                end = &x;
        }
        if (!end)
            continue; // began after `to`
        ThreadUse u;
        u.pid = s.pid;
        u.inProgram = s.pid == pid_;
        u.tid = tid;
        u.name = s.name;
        // The counters run from the thread's start, so without an earlier sample the whole total
        // counts.
        u.cpu = end->cpu - (start ? start->cpu : 0);
        u.wakeups = end->wakeups - (start ? start->wakeups : 0);
        if (u.cpu > 0 || u.wakeups > 0)
            uses.push_back(u);
    }
    return uses;
}

std::vector<RoleUse> ByRole(const std::vector<ThreadUse>& uses)
{
    std::map<std::string, RoleUse> roles;
    for (const ThreadUse& u : uses) {
        std::string role = u.name;
        if (role == "main")
            role = u.inProgram ? "main thread (event loop)" : "children's main threads (event loops)";
        else if (role.rfind("reader COM", 0) == 0)
            role = "serial reader";
        RoleUse& r = roles[role];
        r.role = role;
        ++r.threads;
        r.cpu += u.cpu;
        r.wakeups += u.wakeups;
    }
    std::vector<RoleUse> sorted;
    for (auto& [name, r] : roles)
        sorted.push_back(r);
    std::sort(sorted.begin(), sorted.end(), [](const RoleUse& a, const RoleUse& b) { return a.cpu > b.cpu; });
    return sorted;
}

} // namespace bench
