/*
 * Times a whole instrument update and a small reference program under Wine, driving both as child
 * processes and reading costs from /proc. MeasureWineUpdate links the simulated instrument's
 * terminal into the prefix, starts the loader, sends it keys through xdotool, and samples CPU
 * time, memory and the session's other Wine processes before and after the update.
 * MeasureWineFloor does the same linking for the reference program and passes on the figures it
 * prints. Both return a map of texts, in which a problem key holds either "none" or the reason for
 * an early return.
 */
#include "bench/wine_update.h"

#include "tests/support/child_process.h"
#include "tests/support/pty.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <poll.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using support::ChildProcess;
using support::ChildStreams;

namespace bench {

namespace {

// SurveySession recognises Wine's processes by the directory of this path, so the two have to
// change together.
constexpr const char* WINE = "/usr/lib/wine/wine64";
constexpr const char* XDOTOOL = "/usr/bin/xdotool";

// Monotonic seconds from an arbitrary start: only the difference of two calls means anything, and
// setting the system's date does not disturb it.
double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Six decimals, so 0.5 becomes "0.500000"; the same form serves the figures and the arguments of
// the child programs.
std::string Text(double value)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6f", value);
    return buf;
}

// Reads to the end of the stream instead of asking for a size, since /proc files report a size of
// 0. A file that cannot be opened gives an empty string, in which the callers then find nothing.
std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// utime + stime of a process (all its threads) or of one thread, from its
// stat file; negative when it cannot be read (the process has gone).
struct Cpu {
    // -1 marks a failed reading; total() of such a reading is -2, so a value below zero is no CPU
    // time.
    double user = -1, system = -1;
    bool ok() const { return user >= 0; }
    double total() const { return user + system; }
};

Cpu CpuFromStat(const std::string& statPath)
{
    const std::string stat = ReadWhole(statPath);
    // The command name, in parentheses, may hold spaces: the fields follow its last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return {};
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Field 3 (state) comes first; utime and stime are fields 14 and 15.
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n == 14)
            utime = std::strtoull(field.c_str(), nullptr, 10);
        else if (n == 15)
            stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    // A text that ends before field 15 leaves the stream failed, and the reading counts as
    // unavailable instead of as zero.
    if (!fields)
        return {};
    // The kernel counts in clock ticks: at 100 ticks a second, a utime of 250 becomes 2.5 s.
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    return {utime / tick, stime / tick};
}

Cpu ProcessCpu(pid_t pid) { return CpuFromStat("/proc/" + std::to_string(pid) + "/stat"); }
// The initial thread of a Wine process (thread id = process id) runs the
// program's WinMain and its message loop: the user-interface thread.
Cpu MainThreadCpu(pid_t pid)
{
    return CpuFromStat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
}

// The Wine processes of the session: Linux processes run from Wine's own
// programs (wine64-preloader, wineserver64) with the session's WINEPREFIX.
struct SessionProcess {
    std::string name;
    double cpu = 0;
};
struct Session {
    pid_t wineserver = -1;
    double wineserverCpu = 0;
    std::map<pid_t, SessionProcess> others; // neither the program nor the wineserver
};

// Scans /proc once and leaves out `program`, which is measured separately. The CPU values are
// totals since each process started, so the cost of an interval takes two surveys and a
// subtraction.
Session SurveySession(const std::string& prefix, pid_t program)
{
    Session s;
    const std::string wanted = "WINEPREFIX=" + prefix;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
        if (pid == program)
            continue;
        // A process can end during the scan, and some links may not be readable: either sets the
        // error, and the entry is passed over.
        std::error_code linkError;
        const fs::path exe = fs::read_symlink(entry.path() / "exe", linkError);
        if (linkError || exe.parent_path() != "/usr/lib/wine")
            continue;
        const std::string environ = ReadWhole(entry.path().string() + "/environ");
        bool ours = false;
        // The environment is a run of entries separated by NUL bytes. Comparing whole entries
        // keeps a prefix ending in "wine" from matching a session whose prefix ends in "wine2", as
        // a plain search for the text would.
        for (size_t at = 0; at < environ.size() && !ours;) {
            const size_t end = environ.find('\0', at);
            ours = environ.compare(at, (end == std::string::npos ? environ.size() : end) - at, wanted) == 0;
            at = end == std::string::npos ? environ.size() : end + 1;
        }
        const Cpu cpu = ProcessCpu(pid);
        if (!ours || !cpu.ok())
            continue;
        if (exe.filename().string().rfind("wineserver", 0) == 0) {
            s.wineserver = pid;
            s.wineserverCpu = cpu.total();
        } else {
            // The kernel ends the name with a newline, which would otherwise land inside the
            // comma-separated "wine_others" figure.
            std::string comm = ReadWhole(entry.path().string() + "/comm");
            while (!comm.empty() && comm.back() == '\n')
                comm.pop_back();
            s.others[pid] = {comm, cpu.total()};
        }
    }
    return s;
}

// Runs xdotool with `args`; its exit status, or -1 if it did not end within `seconds`.
int Xdotool(const std::vector<std::string>& args, double seconds)
{
    ChildProcess x;
    // A failed start gives -1 as well, so callers need only compare the result with 0.
    if (!x.Start(XDOTOOL, args, {ChildStreams::NULL_DEVICE, ChildStreams::NULL_DEVICE}))
        return -1;
    return x.Wait(seconds);
}

// Removes the COM port's link from the prefix when the measurement ends.
class PortLink {
public:
    PortLink(const std::string& link, const std::string& device) : link_(link)
    {
        // A link already there has to go first, because create_symlink fails on an existing name.
        // The second call sets the error code afresh, so ok_ tells of the new link alone.
        std::error_code ec;
        fs::remove(link_, ec);
        fs::create_symlink(device, link_, ec);
        ok_ = !ec;
    }
    ~PortLink()
    {
        std::error_code ec;
        fs::remove(link_, ec);
    }
    bool ok() const { return ok_; }

private:
    std::string link_;
    bool ok_ = false;
};

} // namespace

std::pair<long, long> ResidentKib(pid_t pid)
{
    std::istringstream status(ReadWhole("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    long hwm = -1, rss = -1;
    while (std::getline(status, line)) {
        // For "VmHWM:   20480 kB" the label is 6 characters long; atol skips the blanks after it
        // and stops at the unit, giving 20480.
        if (line.rfind("VmHWM:", 0) == 0)
            hwm = std::atol(line.c_str() + 6);
        else if (line.rfind("VmRSS:", 0) == 0)
            rss = std::atol(line.c_str() + 6);
    }
    return {hwm, rss};
}

// Terminal, reader thread and port link are all in place before the program starts, and are taken
// down only after it has been waited for. Problems found on the way are left to the check of
// exitCode and line, so that the thread is joined on that path too.
std::map<std::string, std::string> MeasureWineFloor(const std::string& program, const std::string& prefix,
                                                    int com, double seconds)
{
    std::map<std::string, std::string> f;
    auto failed = [&f](const std::string& problem) {
        f["floor_problem"] = problem;
        return f;
    };
    if (!fs::exists(program))
        return failed("no " + program + " (tools/bench-windows.sh builds it)");
    std::unique_ptr<Pty> terminal;
    try {
        terminal = std::make_unique<Pty>();
    } catch (const std::exception& e) {
        return failed(std::string("no pseudo-terminal for the floor program: ") + e.what());
    }
    Pty& pty = *terminal;
    // Held open here as well: the terminal never hangs up, so the reader
    // below only ever wakes for bytes.
    const int slave = open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0)
        return failed("cannot open " + pty.slave());
    int stop[2];
    if (pipe2(stop, O_CLOEXEC) != 0) {
        close(slave);
        return failed("no pipe to stop the floor's reader");
    }
    // Empties the terminal so that the program's writes do not stall on a full buffer. The poll
    // has no time limit; a byte in the stop pipe is what ends the thread in the normal case.
    std::thread reader([&pty, &stop] {
        pollfd fds[2] = {{pty.master(), POLLIN, 0}, {stop[0], POLLIN, 0}};
        char buffer[4096];
        while (poll(fds, 2, -1) > 0 && fds[1].revents == 0)
            if ((fds[0].revents & POLLIN) == 0 || read(pty.master(), buffer, sizeof buffer) <= 0)
                break;
    });
    std::string line;
    int exitCode = -1;
    {
        // Leaving this scope destroys `floor` before `link`, so the port's name exists for as long
        // as the child object does. If the link or the start fails, exitCode stays -1 and is
        // reported below.
        PortLink link(prefix + "/dosdevices/com" + std::to_string(com), pty.slave());
        ChildProcess floor;
        if (link.ok() && floor.Start(WINE, {program, Text(seconds), std::to_string(com)},
                                     {ChildStreams::NULL_DEVICE, ChildStreams::PIPE})) {
            // The figures may arrive up to 60 s after the run time itself; the program then has 10
            // s more to end.
            line = floor.ReadLine(seconds + 60);
            exitCode = floor.Wait(10);
        }
    }
    if (write(stop[1], "x", 1) != 1)
        std::fprintf(stderr, "update_bench: the floor's reader could not be told to stop\n");
    // The thread uses `pty` and `stop` by reference, so it has to be finished before the
    // descriptors are closed.
    reader.join();
    close(stop[0]);
    close(stop[1]);
    close(slave);
    if (exitCode != 0 || line.empty())
        return failed("the floor program ended with " + std::to_string(exitCode) + " (\"" + line + "\")");
    std::istringstream words(line);
    std::string word;
    // A word "cpu_s=1.25" becomes "floor_cpu_s" with the value "1.25"; words without an equals
    // sign are dropped.
    while (words >> word)
        if (const size_t eq = word.find('='); eq != std::string::npos)
            f["floor_" + word.substr(0, eq)] = word.substr(eq + 1);
    f["floor_problem"] = "none";
    return f;
}

std::map<std::string, std::string> MeasureWineUpdate(const WineUpdateRun& run)
{
    std::map<std::string, std::string> f;
    auto failed = [&f](const std::string& problem) {
        f["problem"] = problem;
        return f;
    };
    if (run.prefix.empty() || !std::getenv("DISPLAY"))
        return failed("no Wine session (run inside tools/wine/session.sh)");

    // The instrument on a new pseudo-terminal; its first line names it.
    ChildProcess sim;
    const fs::path folder(run.folder);
    const std::vector<std::string> simArgs{"--image-out",     (folder / "programmed.bin").string(),
                                           "--record",        (folder / "record.txt").string(),
                                           "--banner-repeat", Text(run.bannerInterval),
                                           "--start-timeout", "60"};
    if (!sim.Start(run.sim, simArgs, {ChildStreams::NULL_DEVICE, ChildStreams::PIPE}))
        return failed("the simulated instrument did not start: " + run.sim);
    // The link below needs this name, so the instrument has to be running and have spoken before
    // the loader is started.
    const std::string device = sim.ReadLine(10);
    if (device.empty())
        return failed("the simulated instrument named no terminal");
    // Declared after `sim`, hence destroyed before it: on each later return the link is removed
    // while the instrument's object still exists.
    PortLink link(run.prefix + "/dosdevices/com" + std::to_string(run.com), device);
    if (!link.ok())
        return failed("cannot link " + device + " into the Wine prefix as COM" + std::to_string(run.com));

    // The program, as a user starts it.
    ChildProcess loader;
    // Taken before the start, so "window_up_s" includes creating the process and Wine's own
    // loading.
    const double launched = Now();
    if (!loader.Start(WINE, {run.executable}, {ChildStreams::NULL_DEVICE, ChildStreams::NULL_DEVICE}))
        return failed("cannot start " + std::string(WINE));
    const pid_t pid = loader.pid();
    ChildProcess search;
    std::string window;
    // With --sync xdotool waits until such a window exists, and ReadLine bounds that wait. The
    // line read is the window's id, which later calls pass back to xdotool; a failed start leaves
    // it empty and ends in the same message.
    if (search.Start(XDOTOOL, {"search", "--sync", "--onlyvisible", "--name", LOADER_WINDOW_TITLE})) {
        window = search.ReadLine(60);
        search.Wait(5);
    }
    if (window.empty())
        return failed(std::string("no window titled \"") + LOADER_WINDOW_TITLE + "\" within 60 s");
    const double windowUp = Now() - launched;
    if (Xdotool({"windowfocus", "--sync", window}, 10) != 0)
        return failed("xdotool could not focus the loader's window");
    // The window is up, focused and idle: what the process holds now is Wine's and the window's.
    const auto [baseHwm, baseRss] = ResidentKib(pid);
    const Cpu startupCpu = ProcessCpu(pid);

    // The time allowed grows with the image: 10 blocks give 90 + 150 = 240 s.
    const double limit = 90.0 + 15.0 * run.blocks;
    // The survey walks all of /proc, so it comes before t0 and stays out of "wall_s". The clock
    // and the program's own counters are read last, right before the key press.
    const Session session0 = SurveySession(run.prefix, pid);
    const double t0 = Now();
    const Cpu cpu0 = ProcessCpu(pid), ui0 = MainThreadCpu(pid);
    if (Xdotool({"key", "alt+s"}, 10) != 0)
        return failed("xdotool could not press Alt+S");
    const bool simEnded = sim.WaitForEnd(limit);
    // The reverse order of the start: clock first, then the program's counters, the slow survey
    // last. The loader is still running here, which it must be for its /proc files to be readable.
    const double t1 = Now();
    const Cpu cpu1 = ProcessCpu(pid), ui1 = MainThreadCpu(pid);
    const auto [endHwm, endRss] = ResidentKib(pid);
    const Session session1 = SurveySession(run.prefix, pid);
    if (!simEnded)
        return failed("the simulated instrument did not end within " +
                      std::to_string(static_cast<int>(limit)) + " s");
    const int simExit = sim.Wait(5);
    // Two checks, because a process that has ended but has not been waited for still has a
    // readable stat file; only the wait tells that it is over.
    if (!cpu1.ok() || loader.WaitForEnd(0))
        return failed("the loader ended during the update");
    if (simExit != 0)
        return failed("the simulated instrument exited with " + std::to_string(simExit));

    // Quit, as a user would.
    const double quitPressed = Now();
    if (Xdotool({"windowfocus", "--sync", window}, 10) != 0 || Xdotool({"key", "alt+q"}, 10) != 0)
        return failed("xdotool could not press Alt+Q");
    const int exitCode = loader.Wait(30);
    const double quitTook = Now() - quitPressed;
    if (exitCode != 0)
        return failed("the loader did not quit with 0 within 30 s of Alt+Q (" + std::to_string(exitCode) +
                      ")");

    // Processes that appeared during the update count from zero: one at 0.30 s in the second
    // survey and absent from the first adds 0.30, one that went from 1.00 to 1.20 adds 0.20. One
    // that ended in between is in neither the sum nor the names.
    double others = 0;
    std::string otherNames;
    for (const auto& [otherPid, p] : session1.others) {
        const auto before = session0.others.find(otherPid);
        others += p.cpu - (before == session0.others.end() ? 0.0 : before->second.cpu);
        otherNames += (otherNames.empty() ? "" : ",") + p.name;
    }
    // Usage covers the loader's whole life, start and quit included, and is read after Wait. On
    // Linux ru_maxrss is in KiB, like the other memory figures.
    const rusage& life = loader.Usage();
    auto seconds = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };

    f["problem"] = "none";
    f["window_up_s"] = Text(windowUp);
    f["startup_cpu_s"] = Text(startupCpu.total());
    f["base_hwm_kib"] = std::to_string(baseHwm);
    f["base_rss_kib"] = std::to_string(baseRss);
    f["wall_s"] = Text(t1 - t0);
    f["cpu_user_s"] = Text(cpu1.user - cpu0.user);
    f["cpu_sys_s"] = Text(cpu1.system - cpu0.system);
    f["cpu_ui_thread_s"] = Text(ui1.total() - ui0.total());
    f["end_hwm_kib"] = std::to_string(endHwm);
    f["end_rss_kib"] = std::to_string(endRss);
    f["maxrss_kib"] = std::to_string(life.ru_maxrss);
    f["life_cpu_s"] = Text(seconds(life.ru_utime) + seconds(life.ru_stime));
    f["quit_s"] = Text(quitTook);
    f["sim_cpu_s"] = Text(seconds(sim.Usage().ru_utime) + seconds(sim.Usage().ru_stime));
    // "yes" needs the same process id in both surveys; otherwise the subtraction for
    // "wineserver_cpu_s" does not compare one process with itself.
    f["wineserver_found"] =
        session0.wineserver > 0 && session0.wineserver == session1.wineserver ? "yes" : "no";
    f["wineserver_cpu_s"] = Text(session1.wineserverCpu - session0.wineserverCpu);
    f["wine_others_cpu_s"] = Text(others);
    f["wine_others"] = otherNames.empty() ? "none" : otherNames;
    return f;
}

} // namespace bench
