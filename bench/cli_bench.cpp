// cli_bench: the command-line loader updating several instruments at once.
// For each count of instruments asked for, one run: that many simulated
// instruments (sim_instrument --strict-pacing, each on a pseudo-terminal of
// its own, each keeping a timestamped record and the image it received), and
// one loaderRV2207-KD818-cli given each of their devices with --port (one
// port: the update in its own process; several: one child process per port).
// It prints, per run, each instrument's device time over the floor (from its
// record, as update_bench reckons it), the run's wall time against one
// instrument alone, the loader's CPU time (the program and its children) as a
// share of one core per instrument, and its peak memory per instrument. It
// prints; it never fails on a figure, only on a run that could not measure.
//
// Owns: its options and the runs. The scratch directories, the image, the
// floor, the record and the judging of an update are update_bench's
// (bench/runs.h, bench/protocol_floor.h, bench/sim_record.h).
//
// Runs on its main thread alone.
#include "bench/measure.h"
#include "bench/protocol_floor.h"
#include "bench/runs.h"
#include "bench/setup.h"
#include "bench/tables.h"
#include "bench/thread_watch.h"
#include "bench/wine_update.h"
#include "image/image.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using namespace bench;
using support::ChildProcess;

namespace {

// Printed beside the figures.
constexpr double TARGET_DEVICE_RATIO = 1.01; // each instrument within 1 % of the floor
constexpr double TARGET_CPU_SHARE = 0.002; // of one core, per instrument
constexpr double TARGET_MEMORY_MIB = 10; // per instrument

struct Run {
    int instruments = 0;
    int blocks = 0;
    std::string problem; // of the run as a whole (the program's exit, its reports)
    std::vector<UpdateRow> updates; // one per instrument, judged on its record
    double wall = 0; // the program started -> the program ended
    int exitCode = 0;
    double cpu = 0; // user + system of the program and its children
    double simCpu = 0; // the simulated instruments', all of them
    long parentHwmKib = -1; // the program's own process, seen while it ran
    std::vector<long> childHwmKib; // its children's (one per port), seen while they ran
    std::string loadBefore, loadAfter;
    std::vector<ThreadUse> threads; // the program's and its children's, over the wall time
};

// The program's process and its children's, by what /proc says of them.
std::vector<pid_t> ChildrenOf(pid_t pid)
{
    std::vector<pid_t> children;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::istringstream in(ReadFile((task.path() / "children").string()));
        for (long child; in >> child;)
            children.push_back(static_cast<pid_t>(child));
    }
    return children;
}

// The peak resident memory of the program and of each of its children so
// far, kept at its highest: looked at each time the program writes a line
// (each block of each instrument, at least), while they all run. (The wait
// status's ru_maxrss will not do: a process started by posix_spawn carries
// the peak of the one that started it, this benchmark's, across the exec.)
class PeakWatch {
public:
    explicit PeakWatch(pid_t program) : program_(program) {}
    void Look()
    {
        Keep(program_);
        for (pid_t child : ChildrenOf(program_))
            Keep(child);
    }
    long Of(pid_t pid) const
    {
        const auto it = peak_.find(pid);
        return it == peak_.end() ? -1 : it->second;
    }
    std::vector<long> Others() const
    {
        std::vector<long> others;
        for (const auto& [pid, kib] : peak_)
            if (pid != program_)
                others.push_back(kib);
        return others;
    }

private:
    void Keep(pid_t pid)
    {
        const long hwm = ResidentKib(pid).first;
        if (hwm > 0)
            peak_[pid] = std::max(peak_[pid], hwm);
    }
    pid_t program_;
    std::map<pid_t, long> peak_;
};

std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& set)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (!set.count(name))
            env.push_back(entry);
    }
    for (const auto& [name, value] : set)
        env.push_back(name + "=" + value);
    return env;
}

Run MeasureRun(const std::string& cli, const std::string& sim, const std::string& uir, int instruments,
               int blocks)
{
    Run run;
    run.instruments = instruments;
    run.blocks = blocks;
    run.loadBefore = LoadAverage();
    ScratchDir scratch(uir);
    if (!scratch.ok()) {
        run.problem = "cannot prepare a scratch directory";
        return run;
    }
    const std::string padded = WriteUpdateImage(scratch, blocks);

    // One scratch directory per instrument: its record and the image it kept.
    std::vector<std::unique_ptr<ScratchDir>> dirs;
    std::vector<std::unique_ptr<ChildProcess>> sims;
    std::vector<std::string> args;
    for (int i = 0; i < instruments; ++i) {
        dirs.push_back(std::make_unique<ScratchDir>(uir));
        const ScratchDir& dir = *dirs.back();
        auto s = std::make_unique<ChildProcess>();
        const std::vector<std::string> simArgs{"--strict-pacing",
                                               "--record",
                                               dir.file("record.txt"),
                                               "--image-out",
                                               dir.file("programmed.bin"),
                                               "--banner-repeat",
                                               std::to_string(BANNER_INTERVAL),
                                               "--start-timeout",
                                               "120"};
        const std::string device = dir.ok() && s->Start(sim, simArgs) ? s->ReadLine(10) : std::string();
        if (device.empty()) {
            run.problem = "simulated instrument " + std::to_string(i + 1) + " did not start: " + sim;
            return run;
        }
        args.insert(args.end(), {"--port", device});
        sims.push_back(std::move(s));
    }
    args.insert(args.end(), {"--image", scratch.file(IMAGE_FILE_NAME), "--wait", "60", "--lang", "en",
                             "--report-dir", scratch.file("reports")});

    // Its settings and state in the scratch directory, never the user's.
    support::ChildSetup setup;
    setup.environment = EnvironmentWith(
        {{"XDG_CONFIG_HOME", scratch.file("config")}, {"XDG_STATE_HOME", scratch.file("state")}});
    ChildProcess program;
    const double limit = 120.0 + 20.0 * blocks;
    const double t0 = Now();
    if (!program.Start(cli, args, {}, setup)) {
        run.problem = "cannot start " + cli;
        return run;
    }
    const pid_t pid = program.pid();
    PeakWatch peaks(pid);
    ThreadWatch threads(pid, true);
    // Its output goes nowhere but here: plain lines, as when piped into a log.
    // An empty line is its end of output, or a blank line of a log: either way
    // what is left is waited for, unread (a pipe holds far more than is left).
    for (;;) {
        const std::string line = program.ReadLine(std::max(1.0, limit - (Now() - t0)));
        peaks.Look();
        if (line.empty())
            break;
    }
    threads.Stop(); // the program has closed its output: its children have ended
    run.exitCode = program.Wait(std::max(5.0, limit - (Now() - t0)));
    run.wall = Now() - t0;
    run.threads = threads.Between(t0, Now());
    const rusage& u = program.Usage();
    run.cpu = Seconds(u.ru_utime) + Seconds(u.ru_stime);
    run.parentHwmKib = peaks.Of(pid);
    run.childHwmKib = peaks.Others();

    for (int i = 0; i < instruments; ++i) {
        // A program that failed may have left an instrument waiting for START.
        if (run.exitCode != 0)
            sims[i]->Signal(SIGTERM);
        const int simExit = sims[i]->Wait(30);
        run.simCpu += Seconds(sims[i]->Usage().ru_utime) + Seconds(sims[i]->Usage().ru_stime);
        UpdateRow row;
        row.build = LINUX_BUILD;
        row.blocks = blocks;
        row.child = {{"problem", simExit == 0
                                     ? "none"
                                     : "the simulated instrument exited with " + std::to_string(simExit)}};
        JudgeUpdate(row, *dirs[i], 0, padded);
        run.updates.push_back(std::move(row));
    }
    std::size_t reports = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(scratch.file("reports"), ec))
        reports += entry.path().extension() == ".json";
    if (run.exitCode != 0)
        run.problem = "the command line exited with " + std::to_string(run.exitCode);
    else if (reports != static_cast<std::size_t>(instruments))
        run.problem = "the command line left " + std::to_string(reports) + " reports";
    run.loadAfter = LoadAverage();
    return run;
}

double Mib(double kib) { return kib / 1024; }

void PrintRuns(const std::vector<Run>& runs)
{
    const Run* alone = nullptr;
    for (const Run& r : runs)
        if (r.instruments == 1 && r.problem.empty())
            alone = &r;

    std::printf(
        "Each run: N simulated instruments (--strict-pacing: any reply sooner than its pause fails the\n"
        "update), one loaderRV2207-KD818-cli with --port given N times (one port: the update in its own\n"
        "process; several: one child process per port), its output piped here as plain lines.\n"
        "   device = \"START\" arriving -> \"SUCCESSFUL UPDATE\" sent, on each instrument's clock; floor = "
        "the\n"
        "            pauses the protocol imposes in it (update_bench's floor, from the same record);\n"
        "   wall   = the program started -> the program ended (the banners' wait, the update, the reports);\n"
        "   CPU    = user + system of the program and all its children (its wait status), as a share of\n"
        "            one core per instrument: CPU / wall / N;\n"
        "   memory = peak resident (VmHWM) of each process, looked at on each line the program writes (each\n"
        "            block and outcome of each port; a child's last look is at its last block or its\n"
        "            outcome); per instrument = (the program's process + its children's) / N (shared\n"
        "            libraries counted in each process).\n\n");

    std::printf("   N  blocks  device/floor median  worst    wall s  wall/alone  CPU s   share/instrument  "
                "parent MiB  child MiB med/worst  per instrument MiB  sim CPU s\n");
    for (const Run& r : runs) {
        std::vector<double> ratios;
        std::string failed = r.problem;
        for (std::size_t i = 0; i < r.updates.size(); ++i) {
            const UpdateRow& u = r.updates[i];
            if (!u.problem.empty()) {
                if (failed.empty())
                    failed = "instrument " + std::to_string(i + 1) + ": " + u.problem;
                continue;
            }
            const double device = u.record.successSent - u.record.start;
            ratios.push_back(device / FloorOf(u.record).total());
        }
        if (!failed.empty() && ratios.empty()) {
            std::printf("   %1d  %6d  failed: %s\n", r.instruments, r.blocks, failed.c_str());
            continue;
        }
        std::vector<double> children(r.childHwmKib.begin(), r.childHwmKib.end());
        double total = std::max<long>(r.parentHwmKib, 0);
        for (double c : children)
            total += c;
        const double share = r.cpu / r.wall / r.instruments;
        char wallRatio[16] = "-";
        if (alone)
            std::snprintf(wallRatio, sizeof wallRatio, "%.4f", r.wall / alone->wall);
        char childMib[32] = "-";
        if (!children.empty())
            std::snprintf(childMib, sizeof childMib, "%.1f/%.1f", Mib(Median(children)),
                          Mib(Worst(children)));
        std::printf("  %2d  %6d  %19.4f  %6.4f  %8.3f  %10s  %5.3f  %15.3f%%  %10.1f  %19s  %18.1f  %9.3f\n",
                    r.instruments, r.blocks, Median(ratios), Worst(ratios), r.wall, wallRatio, r.cpu,
                    share * 100, Mib(r.parentHwmKib), childMib, Mib(total / r.instruments), r.simCpu);
        if (!failed.empty())
            std::printf("      but: %s\n", failed.c_str());
        std::printf(
            "      targets: every instrument within %.0f %% of the floor -> %s; under %.1f %% of a core per "
            "instrument -> %s; under %.0f MiB per instrument -> %s (load average before %s, after %s)\n",
            (TARGET_DEVICE_RATIO - 1) * 100, Worst(ratios) <= TARGET_DEVICE_RATIO ? "met" : "MISSED",
            TARGET_CPU_SHARE * 100, share < TARGET_CPU_SHARE ? "met" : "MISSED", TARGET_MEMORY_MIB,
            Mib(total / r.instruments) < TARGET_MEMORY_MIB ? "met" : "MISSED", r.loadBefore.c_str(),
            r.loadAfter.c_str());
    }
}

// Where the time goes in each run, thread by thread, and the per-instrument
// share beside the bare paced writes' (bench/bare_writes.cpp).
void PrintQuiet(const std::vector<Run>& runs, const Reference& bare)
{
    std::printf(
        "\nWhere the time goes, thread by thread: each thread's time on a CPU and its wake-ups (the\n"
        "sleeps it ended), from /proc/PID/task/TID/schedstat and status of the program and its children, "
        "read by\n"
        "the benchmark every %.1f s from outside (threads that end are seen too), over the wall time;\n"
        "the loader's threads by their names. Beside it, in the same run and the same way, the\n"
        "reference: bench/bare_writes, a bare program that only makes the paced writes (256 bytes, then\n"
        "50 ms) on a pseudo-terminal, for as long as the run of one instrument.\n",
        ThreadWatch::SAMPLE_INTERVAL);
    double refShare = 0;
    if (bare.problem.empty()) {
        std::printf("\n   The reference, bench/bare_writes, %.2f s (%s writes):\n", bare.wall(),
                    Str(bare.printed, "writes").c_str());
        refShare = PrintThreadTable(bare.threads, bare.wall()) / bare.wall();
    } else {
        std::printf("\n   The reference failed: %s\n", bare.problem.c_str());
    }
    for (const Run& r : runs) {
        if (r.threads.empty())
            continue;
        std::printf("\n   %d instrument%s, %d blocks each, %.2f s:\n", r.instruments,
                    r.instruments > 1 ? "s" : "", r.blocks, r.wall);
        const double share = PrintThreadTable(r.threads, r.wall) / r.wall / r.instruments;
        if (refShare > 0)
            std::printf("   target: under 0.2 %% of a core per instrument, or within 1.3 times the bare "
                        "program: %.3f %% per instrument, %.2f times the bare program's %.3f %% -> %s\n",
                        share * 100, share / refShare, refShare * 100,
                        share < 0.002 || share <= 1.3 * refShare ? "met" : "MISSED");
    }
}

int Usage()
{
    std::fprintf(
        stderr,
        "usage: cli_bench [--instruments 1,4,8] [--blocks N] [--cli PATH] [--sim PATH] [--bare-writes PATH]\n"
        "Updates N simulated instruments at once through the command-line loader, for each N\n"
        "given, with an image of --blocks blocks (default 4), and prints the figures. Set\n"
        "UPDATE_BENCH_KEEP=1 to keep the scratch directories (each instrument's record.txt).\n"
        "Where the CPU goes is printed beside bench/bare_writes (--bare-writes none: left out).\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> counts{1, 4, 8};
    int blocks = 4;
    std::string cli = std::string(LOADER_OUTPUT_DIR) + "/loaderRV2207-KD818-cli";
    std::string sim = std::string(LOADER_OUTPUT_DIR) + "/sim_instrument";
    std::string bareWrites = (fs::read_symlink("/proc/self/exe").parent_path() / "bare_writes").string();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--instruments" && hasValue) {
            counts.clear();
            for (double v : Split(argv[++i]))
                if (v >= 1)
                    counts.push_back(static_cast<int>(v));
        } else if (a == "--blocks" && hasValue) {
            blocks = std::atoi(argv[++i]);
        } else if (a == "--cli" && hasValue) {
            cli = argv[++i];
        } else if (a == "--bare-writes" && hasValue) {
            bareWrites = argv[++i];
        } else if (a == "--sim" && hasValue) {
            sim = argv[++i];
        } else {
            return Usage();
        }
    }
    if (counts.empty() || blocks < 1)
        return Usage();
    // The scratch directories are update_bench's, which copy the user-interface file in.
    const std::string uir = std::string(LOADER_OUTPUT_DIR) + "/loaderRV2207-KD818.uir";
    for (const std::string& needed : {cli, sim, uir})
        if (!fs::exists(needed)) {
            std::fprintf(stderr, "cli_bench: needs %s (build loaderRV2207-KD818-cli and sim_instrument)\n",
                         needed.c_str());
            return 2;
        }

    const std::string loadBefore = LoadAverage();
    std::vector<Run> runs;
    for (int n : counts) {
        std::fprintf(stderr, "cli_bench: %d instrument%s at once, %d blocks each (about %.0f s) ...\n", n,
                     n > 1 ? "s" : "", blocks, blocks * 6.8 + 3);
        runs.push_back(MeasureRun(cli, sim, uir, n, blocks));
    }
    Reference bare;
    if (bareWrites != "none") {
        double seconds = 0;
        for (const Run& r : runs)
            if (r.instruments == 1 && r.problem.empty())
                seconds = r.wall;
        std::fprintf(stderr, "cli_bench: the reference, the bare paced writes ...\n");
        bare = RunReference(bareWrites, seconds > 0 ? seconds : 30);
    }
    PrintMachine(loadBefore, LoadAverage(), false, false);
    PrintRuns(runs);
    if (bareWrites != "none")
        PrintQuiet(runs, bare);
    bool failed = false;
    for (const Run& r : runs) {
        failed = failed || !r.problem.empty();
        for (const UpdateRow& u : r.updates)
            failed = failed || !u.problem.empty();
    }
    // A figure far from its target is still a figure; only a run that could not measure fails.
    return failed ? 1 : 0;
}
