// update_bench: figures for whole updates and for Start, measured against the
// simulated instrument on pseudo-terminals at the protocol's real pacing.
// It prints; it never fails on a figure. The targets are printed beside the
// figures for the reader to compare.
//
// Owns: the measurement runs and the printed tables. The first run (no
// --measure-* option) prepares a scratch directory per measurement (the
// user-interface file, a port map, a firmware image), re-executes this program
// once per measurement so that each child's CPU time and peak memory belong to
// that measurement alone, then reads the simulator's timestamped record and
// prints the tables. A child runs the loader in-process: its real panels
// (offscreen), its real event loop (RunUserInterface) on the main thread, which
// is the user-interface thread; a watcher thread waits, without polling, for
// the simulator to exit (it does so once the loader closes the line after
// showing the outcome) and then ends the event loop. The child prints its
// figures on stdout as "key value" lines for the parent.
//
// With --windows BUILD_DIR it also measures whole updates of the Windows build
// (BUILD_DIR as tools/build-windows.sh makes it): the parent installs the real
// executable in a scratch product folder and runs a child inside a Wine
// session of that build tree (tools/wine/session.sh), which starts the program
// under Wine, presses Start as a user would and measures the Wine process from
// Linux (bench/wine_update.h). Its rows are read, judged and printed beside the
// Linux rows, against the same floor.
#include "base/paths.h"
#include "app/settings.h"
#include "app/startup.h"
#include "tests/support/child_process.h"
#include "tests/support/loader_files.h"
#include "tests/support/pacing.h"
#include "tests/support/temp_dir.h"
#include "bench/sim_record.h"
#include "bench/wine_update.h"
#include "image/image.h"
#include "ui/controls.h"
#include "ui/panel.h"
#include "ui/panel_observe.h"
#include "base/delay.h"
#include "update/port_map.h"
#include "update/update_record.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using support::ChildProcess;

namespace {

// ---- the protocol's pauses, as the loader and the instrument impose them ----
// Before the block count and each checksum (and START).
constexpr double LOADER_REPLY_PAUSE = pacing::REPLY_PAUSE;
constexpr double LOADER_BLOCK_PAUSE = pacing::BLOCK_PAUSE; // before each block's first chunk
constexpr int CHUNKS_PER_BLOCK = pacing::CHUNKS_PER_BLOCK;
constexpr double LOADER_CHUNK_PAUSE = pacing::CHUNK_PAUSE; // after each 256-byte chunk
constexpr double LOADER_NOTIFY_PAUSE = pacing::NOTIFY_PAUSE; // receive handler, per notification
// Receive handler, after each read of what is waiting (a message on a
// pseudo-terminal comes in one).
constexpr double LOADER_LOOK_AGAIN_PAUSE = pacing::LOOK_AGAIN_PAUSE;
// A message's notification, read in one go whatever its length.
constexpr double LOADER_RECEIVE_PAUSE = LOADER_NOTIFY_PAUSE + LOADER_LOOK_AGAIN_PAUSE;
constexpr double LOADER_SCAN_PAUSE = pacing::SCAN_PAUSE; // Start, per port opened

// ---- what is measured ----
constexpr int SIM_COM = 7;
constexpr int ZERO_STREAM_COM = 3;
constexpr int SCAN_COMS[] = {3, 7};
constexpr double BANNER_INTERVAL = 0.5; // the instrument announces itself twice a second until START
// Runs a command inside a Wine session of a Windows build tree.
constexpr const char* WINE_SESSION = LOADER_SOURCE_DIR "/tools/wine/session.sh";
constexpr const char* WINDOWS_EXECUTABLE = "loaderRV2207-KD818.exe";

// ---- targets, printed beside the figures ----
constexpr double TARGET_WALL_RATIO = 1.01; // 8 blocks: wall time within 1% of the floor
constexpr double TARGET_CPU_SHARE = 0.01; // CPU under 1% of wall time
constexpr double TARGET_STALL = 0.6; // the event loop never held longer than this

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Seconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; }

struct Cpu {
    double user = 0, system = 0;
    double total() const { return user + system; }
};

Cpu CpuOf(int who)
{
    rusage u{};
    getrusage(who, &u);
    return {Seconds(u.ru_utime), Seconds(u.ru_stime)};
}

long MaxRssKib()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

std::string Join(const std::vector<double>& values)
{
    std::string s;
    char buf[32];
    for (double v : values) {
        std::snprintf(buf, sizeof buf, "%s%.6f", s.empty() ? "" : ",", v);
        s += buf;
    }
    return s;
}

std::vector<double> Split(const std::string& list)
{
    std::vector<double> values;
    std::istringstream in(list);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty())
            values.push_back(std::atof(item.c_str()));
    return values;
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Worst(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// ======================================================================
// Children: one measurement each, the loader running in this process.
// ======================================================================

// Starts the loader on `dir` and shows its window; false if it cannot.
bool StartLoaderIn(const std::string& dir)
{
    SetProjectDirForTesting(dir);
    // An error box must not stop a measurement: it is recorded and dismissed.
    ui::SetAutoDismissMessageBoxes(true);
    if (StartLoader(0, nullptr) <= 0)
        return false;
    ui::DisplayPanel(MainPanel);
    return ui::ProcessEventsUntil([] { return ui::IsPanelDisplayed(MainPanel); }, 10.0);
}

void PrintKey(const char* key, const std::string& value) { std::printf("%s %s\n", key, value.c_str()); }
void PrintKey(const char* key, double value) { std::printf("%s %.6f\n", key, value); }
void PrintKey(const char* key, long value) { std::printf("%s %ld\n", key, value); }

// With `stall`, the event loop is run by ui::ProcessEventsUntil, which comes
// back to the benchmark at least every 10 ms when nothing holds it: the
// longest gap between two returns is the longest time the window was held.
// (Its wake-ups cost CPU, so the CPU figures come from runs without it.)
// With `zeroStream`, a second simulator streams zero bytes at 2000 a second on
// another port for the whole update, as an unrelated device might.
int MeasureUpdate(const std::string& dir, const std::string& simPath, int blocks, bool stall, bool zeroStream)
{
    if (!StartLoaderIn(dir)) {
        PrintKey("problem", std::string("the loader did not start"));
        return 1;
    }
    // The loader's window is up and idle: what it holds now is Qt's and the
    // window's, before any image exists.
    const auto [baseHwm, baseRss] = bench::ResidentKib(getpid());
    const Cpu startupCpu = CpuOf(RUSAGE_SELF);

    ChildProcess sim;
    const std::vector<std::string> args{"--com",           std::to_string(SIM_COM),
                                        "--port-map",      BesideExecutable(PORT_MAP_FILE),
                                        "--image-out",     BesideExecutable("programmed.bin"),
                                        "--record",        BesideExecutable("record.txt"),
                                        "--banner-repeat", std::to_string(BANNER_INTERVAL),
                                        "--start-timeout", "60"};
    if (!sim.Start(simPath, args) || sim.ReadLine(10).empty()) {
        PrintKey("problem", "the simulated instrument did not start: " + simPath);
        ShutDownLoader();
        return 1;
    }
    ChildProcess zeros;
    if (zeroStream && (!zeros.Start(simPath, {"--com", std::to_string(ZERO_STREAM_COM), "--port-map",
                                              BesideExecutable(PORT_MAP_FILE), "--zero-stream", "2000",
                                              "--zero-stream-for", "3600"}) ||
                       zeros.ReadLine(10).empty())) {
        PrintKey("problem", std::string("the zero-byte stream did not start"));
        ShutDownLoader();
        return 1;
    }

    // Generous: a block takes about 6.7 s; the instrument gives up by itself
    // 60 s without START or 10 s without an answer.
    const double limit = 90.0 + 15.0 * blocks;
    std::atomic<bool> simEnded{false};
    std::thread watcher([&sim, &simEnded, limit, stall] {
        const bool ended = sim.WaitForEnd(limit);
        simEnded = true;
        if (!stall)
            ui::QuitUserInterface(ended ? 0 : 1);
    });

    const double t0 = Now();
    const Cpu cpu0 = CpuOf(RUSAGE_SELF);
    const Cpu ui0 = CpuOf(RUSAGE_THREAD);
    ui::ClickControl(MainPanel, ui::main_panel::START);
    int loopCode = 0;
    double longestStall = 0;
    if (stall) {
        double last = Now();
        const bool ended = ui::ProcessEventsUntil(
            [&] {
                const double now = Now();
                longestStall = std::max(longestStall, now - last);
                last = now;
                return simEnded.load();
            },
            limit + 5);
        loopCode = ended ? 0 : 1;
    } else {
        loopCode = ui::RunUserInterface();
    }
    const double t1 = Now();
    const Cpu cpu1 = CpuOf(RUSAGE_SELF);
    const Cpu ui1 = CpuOf(RUSAGE_THREAD);
    watcher.join();
    const int simExit = sim.Wait(5);
    const auto [endHwm, endRss] = bench::ResidentKib(getpid());

    ui::ControlState gauge, log;
    ui::GetCtrlState(MainPanel, ui::main_panel::GAUGE, &gauge);
    ui::GetCtrlState(MainPanel, ui::main_panel::LOG, &log);
    std::string problem;
    if (loopCode != 0)
        problem =
            "the simulated instrument did not end within " + std::to_string(static_cast<int>(limit)) + " s";
    else if (simExit != 0)
        problem = "the simulated instrument exited with " + std::to_string(simExit);
    else if (log.text.find("Operation successful ...\n") == std::string::npos ||
             gauge.fillColor != ui::COLOR_GREEN)
        problem = "the window does not show success";
    else if (!ui::MessageBoxesShown().empty())
        problem = "a message box was shown: " + ui::MessageBoxesShown().front().message;
    else if (Update.BytesSent.load() != static_cast<std::uint32_t>(blocks) * BLOCK_SIZE)
        problem = "BytesSent is " + std::to_string(Update.BytesSent.load());

    PrintKey("problem", problem.empty() ? std::string("none") : problem);
    PrintKey("startup_cpu_s", startupCpu.total());
    PrintKey("base_hwm_kib", baseHwm);
    PrintKey("base_rss_kib", baseRss);
    PrintKey("wall_s", t1 - t0);
    PrintKey("cpu_user_s", cpu1.user - cpu0.user);
    PrintKey("cpu_sys_s", cpu1.system - cpu0.system);
    PrintKey("cpu_ui_thread_s", ui1.total() - ui0.total());
    PrintKey("end_hwm_kib", endHwm);
    PrintKey("end_rss_kib", endRss);
    PrintKey("maxrss_kib", MaxRssKib());
    PrintKey("sim_cpu_s", Seconds(sim.Usage().ru_utime) + Seconds(sim.Usage().ru_stime));
    PrintKey("longest_stall_s", longestStall);
    std::fflush(stdout);
    if (zeroStream) {
        zeros.Signal(SIGTERM);
        zeros.Wait(10);
    }
    ShutDownLoader();
    return 0;
}

int MeasureScan(const std::string& dir, int repeats)
{
    if (!StartLoaderIn(dir)) {
        PrintKey("problem", std::string("the loader did not start"));
        return 1;
    }
    std::vector<double> wall, cpu;
    std::string problem;
    int opened = 0;
    for (int r = 0; r < repeats && problem.empty(); ++r) {
        const Cpu c0 = CpuOf(RUSAGE_SELF);
        const double t0 = Now();
        ui::ClickControl(MainPanel, ui::main_panel::START);
        // Start returns once the prompt has been installed as the modal popup.
        const double t1 = Now();
        const Cpu c1 = CpuOf(RUSAGE_SELF);
        wall.push_back(t1 - t0);
        cpu.push_back(c1.total() - c0.total());

        opened = 0;
        for (int port = FIRST_PORT; port <= LAST_PORT; ++port)
            opened += Update.PortOpenResult[port] == 0;
        if (PromptPanel == 0 || ui::GetActivePopup() != PromptPanel)
            problem = "the prompt is not up after Start";
        else if (opened != static_cast<int>(std::size(SCAN_COMS)))
            problem = "Start opened " + std::to_string(opened) + " ports";
        for (int com : SCAN_COMS)
            if (problem.empty() && Update.PortOpenResult[com] != 0)
                problem = "COM" + std::to_string(com) + " did not open";
        // Closing the prompt by hand closes every port again.
        if (PromptPanel != 0)
            ui::ClosePanelByUser(PromptPanel);
        ui::ProcessEventsUntil([] { return ui::GetActivePopup() == 0; }, 5.0);
    }
    PrintKey("problem", problem.empty() ? std::string("none") : problem);
    PrintKey("opened", static_cast<long>(opened));
    PrintKey("start_s", Join(wall));
    PrintKey("start_cpu_s", Join(cpu));
    std::fflush(stdout);
    ShutDownLoader();
    return 0;
}

// Inside a Wine session: one whole update of the Windows program installed in
// `dir` (bench/wine_update.h).
int MeasureWindowsUpdate(const std::string& dir, const std::string& sim, const std::string& floor, int blocks)
{
    bench::WineUpdateRun run;
    run.folder = dir;
    run.executable = (fs::path(dir) / WINDOWS_EXECUTABLE).string();
    run.sim = sim;
    run.com = SIM_COM;
    run.blocks = blocks;
    const char* prefix = std::getenv("WINEPREFIX");
    run.prefix = prefix ? prefix : "";
    run.bannerInterval = BANNER_INTERVAL;
    const auto figures = bench::MeasureWineUpdate(run);
    for (const auto& [key, value] : figures)
        PrintKey(key.c_str(), value);
    // Then the reference, for as long as the update took, on the next port.
    const auto wall = figures.find("wall_s");
    if (figures.at("problem") == "none" && wall != figures.end() && !floor.empty())
        for (const auto& [key, value] :
             bench::MeasureWineFloor(floor, run.prefix, SIM_COM + 1, std::stod(wall->second)))
            PrintKey(key.c_str(), value);
    std::fflush(stdout);
    return 0;
}

// Runs the real event loop for `seconds`, then returns the UI thread's CPU
// time spent in it. The loop is ended from a watcher thread after a timed
// wait, so nothing wakes the loop that the loader itself would not.
double RunLoopFor(double seconds)
{
    std::mutex m;
    std::condition_variable cv;
    bool stop = false;
    std::thread watcher([&] {
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return stop; });
        ui::QuitUserInterface(0);
    });
    const Cpu c0 = CpuOf(RUSAGE_THREAD);
    ui::RunUserInterface();
    const Cpu c1 = CpuOf(RUSAGE_THREAD);
    {
        std::lock_guard<std::mutex> lock(m);
        stop = true;
    }
    cv.notify_all();
    watcher.join();
    return c1.total() - c0.total();
}

// What an update's CPU and time are made of, measured piece by piece: the
// idle window, the update timer's display alone, and the worker's pacing
// (127 Delays of 0.05 s on a thread of their own, as within a block).
int MeasureIdle(const std::string& dir, double seconds)
{
    if (!StartLoaderIn(dir)) {
        PrintKey("problem", std::string("the loader did not start"));
        return 1;
    }
    PrintKey("idle_cpu_s", RunLoopFor(seconds));

    // The display an update keeps running: ticks, activity digit, elapsed time
    // and kilobytes once a second (no update state to act on).
    Update.TickCount = 0;
    Update.ElapsedSeconds = 0;
    ui::ResetTimers();
    ui::SetTimerEnabled(MainPanel, ui::main_panel::TIMER, true);
    ui::SetCtrlVisible(MainPanel, ui::main_panel::ACTIVITY, true);
    PrintKey("timer_cpu_s", RunLoopFor(seconds));
    PrintKey("timer_ticks", static_cast<long>(Update.TickCount));
    ui::SetTimerEnabled(MainPanel, ui::main_panel::TIMER, false);

    constexpr int PAUSES = CHUNKS_PER_BLOCK - 1;
    std::vector<double> late;
    Cpu pacingCpu;
    std::thread pacer([&] {
        const Cpu c0 = CpuOf(RUSAGE_THREAD);
        for (int i = 0; i < PAUSES; ++i) {
            const double t0 = Now();
            Delay(LOADER_CHUNK_PAUSE);
            late.push_back(Now() - t0 - LOADER_CHUNK_PAUSE);
        }
        const Cpu c1 = CpuOf(RUSAGE_THREAD);
        pacingCpu = {c1.user - c0.user, c1.system - c0.system};
    });
    pacer.join();
    PrintKey("pause_late_s", Join(late));
    PrintKey("pacing_cpu_s", pacingCpu.total());
    PrintKey("problem", std::string("none"));
    std::fflush(stdout);
    ShutDownLoader();
    return 0;
}

// ======================================================================
// The parent: prepares, runs the children, prints.
// ======================================================================

using Figures = std::map<std::string, std::string>;

Figures ParseFigures(const std::string& out)
{
    Figures f;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const auto space = line.find(' ');
        if (space != std::string::npos)
            f[line.substr(0, space)] = line.substr(space + 1);
    }
    return f;
}

double Num(const Figures& f, const std::string& key)
{
    auto it = f.find(key);
    return it == f.end() ? 0.0 : std::atof(it->second.c_str());
}

std::string Str(const Figures& f, const std::string& key)
{
    auto it = f.find(key);
    return it == f.end() ? std::string("(not reported)") : it->second;
}

// A measurement's scratch directory with the user-interface file copied in;
// kept afterwards when UPDATE_BENCH_KEEP is set.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& uirSource)
    {
        try {
            dir_ = std::make_unique<TempDir>("update-bench");
        } catch (const std::exception&) {
            return;
        }
        if (std::getenv("UPDATE_BENCH_KEEP"))
            dir_->Keep();
        std::error_code ec;
        fs::copy_file(uirSource, dir_->path() / "loaderRV2207-KD818.uir", ec);
        ok_ = !ec;
    }
    bool ok() const { return ok_; }
    std::string path() const { return dir_ ? dir_->path().string() : std::string(); }
    std::string file(const std::string& name) const { return dir_ ? dir_->file(name) : std::string(); }

private:
    std::unique_ptr<TempDir> dir_;
    bool ok_ = false;
};

// Runs `program` (this program again, or the Wine session that runs it) with
// `args`; returns what it printed, parsed.
Figures RunChild(const std::string& program, const std::vector<std::string>& args, double limit,
                 int* exitCode)
{
    ChildProcess child;
    if (!child.Start(program, args)) {
        *exitCode = -1;
        return {{"problem", "cannot start " + program}};
    }
    const std::string out = child.ReadAll();
    *exitCode = child.Wait(limit);
    Figures f = ParseFigures(out);
    if (!f.count("problem"))
        f["problem"] = "the measuring child reported nothing (exit status " + std::to_string(*exitCode) + ")";
    return f;
}

constexpr const char* LINUX_BUILD = "Linux";
constexpr const char* WINDOWS_BUILD = "Windows";

struct UpdateRow {
    std::string build = LINUX_BUILD; // which program was measured
    int blocks = 0;
    std::string problem;
    bench::UpdateTimeline record;
    Figures child;
    std::vector<double> dataDelays; // "LOAD DATA" sent -> first data byte, per block
};

// The pauses the protocol imposes between "START" arriving at the instrument
// and the instrument sending "SUCCESSFUL UPDATE", from the record's counts.
struct Floor {
    int blocks = 0;
    double replies = 0, beforeBlocks = 0, chunks = 0, notifications = 0, lookAgain = 0, sim = 0;
    double total() const { return replies + beforeBlocks + chunks + notifications + lookAgain + sim; }
    // The worker takes a block's 128th pause after the block has left, while the
    // instrument already asks for the next checksum: it overlaps the next request.
    double criticalPath() const { return total() - blocks * LOADER_CHUNK_PAUSE; }
};

Floor FloorOf(const bench::UpdateTimeline& t)
{
    Floor f;
    f.blocks = static_cast<int>(t.blocks.size());
    f.replies = (f.blocks + 1) * LOADER_REPLY_PAUSE; // the block count and each checksum
    f.beforeBlocks = f.blocks * LOADER_BLOCK_PAUSE;
    f.chunks = f.blocks * CHUNKS_PER_BLOCK * LOADER_CHUNK_PAUSE;
    f.notifications = t.messagesToLoader * LOADER_NOTIFY_PAUSE;
    f.lookAgain = t.messagesToLoader * LOADER_LOOK_AGAIN_PAUSE;
    f.sim = t.SimPauseTotal();
    return f;
}

// Writes the image of a `blocks`-block update into `dir`; returns what the
// instrument must end up with: a file of this size is held as `blocks` blocks,
// its last one padded with 0xFF.
std::string WriteUpdateImage(const ScratchDir& dir, int blocks)
{
    return support::WriteImageFile(
        dir.file(IMAGE_FILE_NAME),
        support::PatternText((blocks - 1) * BLOCK_SIZE + 1000, static_cast<unsigned>(blocks)));
}

// Reads the instrument's record of a measured update and judges the row.
void JudgeUpdate(UpdateRow& row, const ScratchDir& dir, int exitCode, const std::string& padded)
{
    const int blocks = row.blocks;
    row.record = bench::ReadUpdateRecord(dir.file("record.txt"));
    if (Str(row.child, "problem") != "none")
        row.problem = Str(row.child, "problem");
    else if (exitCode != 0)
        row.problem = "the measuring child exited with " + std::to_string(exitCode);
    else if (!row.record.problem.empty())
        row.problem = row.record.problem;
    else if (static_cast<int>(row.record.blocks.size()) != blocks)
        row.problem = "the record shows " + std::to_string(row.record.blocks.size()) + " blocks";
    else if (ReadFile(dir.file("programmed.bin")) != padded)
        row.problem = "the instrument's programmed image differs from the padded file";
    for (const auto& b : row.record.blocks)
        row.dataDelays.push_back(b.firstByte - b.dataAsked);
}

UpdateRow RunUpdate(const std::string& self, const std::string& uir, const std::string& sim, int blocks,
                    const std::vector<std::string>& modes = {})
{
    UpdateRow row;
    row.blocks = blocks;
    ScratchDir dir(uir);
    if (!dir.ok()) {
        row.problem = "cannot prepare a scratch directory";
        return row;
    }
    // Every port unmapped: the simulated instrument maps its own, and the
    // machine's own serial devices are never touched.
    support::WritePortMap(dir.file(PORT_MAP_FILE));
    const std::string padded = WriteUpdateImage(dir, blocks);

    int exitCode = 0;
    std::vector<std::string> childArgs{
        "--measure-update", std::to_string(blocks), "--dir", dir.path(), "--sim", sim};
    childArgs.insert(childArgs.end(), modes.begin(), modes.end());
    row.child = RunChild(self, childArgs, 120.0 + 20.0 * blocks, &exitCode);
    JudgeUpdate(row, dir, exitCode, padded);
    return row;
}

// The Windows build's files, as tools/build-windows.sh makes them.
struct WindowsBuild {
    std::string dir; // BUILD_DIR
    std::string executable() const { return dir + "/loader/" + WINDOWS_EXECUTABLE; }
    std::string uir() const { return dir + "/loader/loaderRV2207-KD818.uir"; }
    std::string sim() const { return dir + "/tools/sim/sim_instrument"; }
    std::string floor() const { return dir + "/bench/wine_floor.exe"; }
};

// One whole update of the Windows program under Wine: a scratch product
// folder with the executable, its user-interface file, English with the
// driver step done (so the system's installer is not started), a port map
// that names only the instrument's port, and the image; then a child of this
// program inside a Wine session of the build tree measures it.
UpdateRow RunWindowsUpdate(const std::string& self, const WindowsBuild& build, int blocks)
{
    UpdateRow row;
    row.build = WINDOWS_BUILD;
    row.blocks = blocks;
    ScratchDir dir(build.uir());
    std::error_code ec;
    if (dir.ok())
        fs::copy_file(build.executable(), dir.file(WINDOWS_EXECUTABLE), ec);
    if (!dir.ok() || ec) {
        row.problem = "cannot prepare a scratch product folder";
        return row;
    }
    support::WritePortMap(dir.file(PORT_MAP_FILE), {{SIM_COM, "\\\\.\\COM" + std::to_string(SIM_COM)}});
    WriteFile(dir.file(SETTINGS_FILE), "1\n1\n");
    const std::string padded = WriteUpdateImage(dir, blocks);

    int exitCode = 0;
    row.child = RunChild(WINE_SESSION,
                         {build.dir, self, "--measure-windows", std::to_string(blocks), "--dir", dir.path(),
                          "--sim", build.sim(), "--floor", build.floor()},
                         150.0 + 20.0 * blocks, &exitCode);
    JudgeUpdate(row, dir, exitCode, padded);
    return row;
}

struct ScanRow {
    std::string problem;
    int absent = 0, present = 0;
    Figures child;
};

ScanRow RunScan(const std::string& self, const std::string& uir, const std::string& sim, int repeats)
{
    ScanRow row;
    ScratchDir dir(uir);
    if (!dir.ok()) {
        row.problem = "cannot prepare a scratch directory";
        return row;
    }
    // All 99 ports mapped; the simulators then replace two of the lines with their pseudo-terminals.
    std::string map = "# update_bench: every port mapped, two present\n";
    for (int port = FIRST_PORT; port <= LAST_PORT; ++port)
        map += "COM" + std::to_string(port) + " = " + dir.file("absent-tty" + std::to_string(port)) + "\n";
    WriteFile(dir.file(PORT_MAP_FILE), map);

    std::vector<std::unique_ptr<ChildProcess>> sims;
    for (int com : SCAN_COMS) {
        auto s = std::make_unique<ChildProcess>();
        // Quiet instruments: no banner while the benchmark runs, so Start only scans.
        const std::vector<std::string> args{
            "--com", std::to_string(com), "--port-map", dir.file(PORT_MAP_FILE), "--banner-delay",
            "3600",  "--start-timeout",   "3600"};
        if (!s->Start(sim, args) || s->ReadLine(10).empty()) {
            row.problem = "the simulated instrument on COM" + std::to_string(com) + " did not start";
            return row;
        }
        sims.push_back(std::move(s));
    }
    std::istringstream lines(ReadFile(dir.file(PORT_MAP_FILE)));
    std::string line;
    while (std::getline(lines, line)) {
        row.absent += line.find("absent-tty") != std::string::npos;
        row.present += line.find("/dev/pts/") != std::string::npos;
    }

    int exitCode = 0;
    row.child =
        RunChild(self, {"--measure-scan", std::to_string(repeats), "--dir", dir.path()}, 120.0, &exitCode);
    for (auto& s : sims) {
        s->Signal(SIGTERM);
        s->Wait(10);
    }
    if (Str(row.child, "problem") != "none")
        row.problem = Str(row.child, "problem");
    else if (exitCode != 0)
        row.problem = "the measuring child exited with " + std::to_string(exitCode);
    return row;
}

Figures RunIdle(const std::string& self, const std::string& uir, double seconds)
{
    ScratchDir dir(uir);
    if (!dir.ok())
        return {{"problem", "cannot prepare a scratch directory"}};
    support::WritePortMap(dir.file(PORT_MAP_FILE));
    int exitCode = 0;
    Figures f = RunChild(self, {"--measure-idle", std::to_string(seconds), "--dir", dir.path()},
                         60.0 + 3 * seconds, &exitCode);
    if (exitCode != 0 && Str(f, "problem") == "none")
        f["problem"] = "the measuring child exited with " + std::to_string(exitCode);
    return f;
}

std::string LoadAverage()
{
    std::string text = ReadFile("/proc/loadavg");
    std::istringstream in(text);
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

std::string CpuModel()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("model name", 0) == 0) {
            auto colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    return "unknown";
}

void PrintMachine(const std::string& loadBefore, const std::string& loadAfter, bool onLinux, bool onWindows)
{
    utsname u{};
    uname(&u);
    std::printf("Machine: %ld cores (nproc), %s, %s %s %s\n", sysconf(_SC_NPROCESSORS_ONLN),
                CpuModel().c_str(), u.sysname, u.release, u.machine);
    if (onLinux)
        std::printf("Linux loader: in-process, real panels on Qt's \"%s\" platform, real event loop; "
                    "instrument: sim_instrument on a pseudo-terminal\n",
                    std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "default");
    if (onWindows)
        std::printf(
            "Windows loader: the real %s under Wine (/usr/lib/wine/wine64), started in a scratch product\n"
            "folder inside a Wine session of its build tree (tools/wine/session.sh: own prefix, wineserver "
            "-p,\n"
            "private Xvfb); Start pressed as a user would (xdotool: window found by its title, focused,\n"
            "Alt+S), Quit (Alt+Q) once the instrument has exited; the instrument (sim_instrument, Linux)\n"
            "on a pseudo-terminal linked into the prefix as COM%d, the only port the port map names\n",
            WINDOWS_EXECUTABLE, SIM_COM);
    std::printf("(default pacing: reply delay 0.02 s, erase 0.3 s; a pseudo-terminal has no line time).\n"
                "One fresh process per measurement. Load average (1, 5, 15 min) before: %s, after: %s.\n\n",
                loadBefore.c_str(), loadAfter.c_str());
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

// The rows of one build, in the order measured.
std::vector<const UpdateRow*> RowsOf(const std::vector<UpdateRow>& rows, const std::string& build)
{
    std::vector<const UpdateRow*> of;
    for (const auto& r : rows)
        if (r.build == build)
            of.push_back(&r);
    return of;
}

void PrintTimeSegments(const UpdateRow& big)
{
    const auto& t = big.record;
    const double n = static_cast<double>(t.blocks.size());
    double count = t.countAnswered - t.startOkSent, crc = 0, data = 0, stream = 0;
    for (const auto& b : t.blocks) {
        crc += b.crcAnswered - b.crcAsked;
        data += b.firstByte - b.dataAsked;
        stream += b.lastByte - b.firstByte;
    }
    const double device = t.successSent - t.start;
    const double instrument = device - count - crc - data - stream;
    struct Segment {
        const char* what;
        double measured, floor;
    } segments[] = {
        {"START OK sent -> block count in (read, 0.1 s)", count, LOADER_RECEIVE_PAUSE + LOADER_REPLY_PAUSE},
        {"LOAD CRC sent -> checksum in (read, 0.1 s)", crc, n * (LOADER_RECEIVE_PAUSE + LOADER_REPLY_PAUSE)},
        {"LOAD DATA sent -> first data byte in (read, 0.1 s)", data,
         n * (LOADER_RECEIVE_PAUSE + LOADER_BLOCK_PAUSE)},
        {"first -> last data byte (127 x 0.05 s)", stream, n * (CHUNKS_PER_BLOCK - 1) * LOADER_CHUNK_PAUSE},
        {"the instrument's turns (its own pauses)", instrument, t.SimPauseTotal()},
    };
    std::printf("\n   Where the time goes, %s, %d blocks (device interval; the loader's turns, then the "
                "instrument's):\n",
                big.build.c_str(), big.blocks);
    std::printf("   %-52s  %9s  %9s  %9s\n", "segment", "measured", "floor", "excess");
    double sumMeasured = 0, sumFloor = 0;
    for (const auto& s : segments) {
        std::printf("   %-52s  %9.4f  %9.4f  %9.4f\n", s.what, s.measured, s.floor, s.measured - s.floor);
        sumMeasured += s.measured;
        sumFloor += s.floor;
    }
    std::printf("   %-52s  %9.4f  %9.4f  %9.4f\n", "total (= device, = path)", sumMeasured, sumFloor,
                sumMeasured - sumFloor);
    const double pauses = n * (CHUNKS_PER_BLOCK - 1);
    std::printf("   the block streams' excess is %.3f ms per 0.05 s pause on average (%.0f pauses)\n",
                (stream - pauses * LOADER_CHUNK_PAUSE) / pauses * 1e3, pauses);
}

void PrintUpdates(const std::vector<UpdateRow>& rows)
{
    std::printf("1. Update wall time, on the instrument's clock (its record), from \"START\" arriving:\n"
                "   device = until the instrument sends \"SUCCESSFUL UPDATE\";\n"
                "   window = until the loader closes the line, which it does right after the window shows\n"
                "            success (gauge green, \"Operation successful ...\") at the update timer's next\n"
                "            whole second.\n"
                "   floor  = the pauses the protocol imposes inside the device interval (breakdown below);\n"
                "   path   = floor less the worker's 128th pause of each block, which it takes after the\n"
                "            block has left, while the instrument already asks for the next checksum.\n\n");
    std::printf(
        "   build    blocks  device s  floor s  device/floor  path s  device/path  window s  tick wait s  "
        "result\n");
    for (const auto& r : rows) {
        if (!r.problem.empty()) {
            std::printf("   %-7s  %6d  failed: %s\n", r.build.c_str(), r.blocks, r.problem.c_str());
            continue;
        }
        const auto& t = r.record;
        const Floor f = FloorOf(t);
        const double device = t.successSent - t.start;
        const double window = t.lineClosed - t.start;
        // The loader must read "SUCCESSFUL UPDATE" before the next whole second can show it.
        const double tickWait = t.lineClosed - t.successSent - LOADER_RECEIVE_PAUSE;
        std::printf("   %-7s  %6d  %8.3f  %7.3f  %12.4f  %6.3f  %11.4f  %8.3f  %11.3f  ok\n", r.build.c_str(),
                    r.blocks, device, f.total(), device / f.total(), f.criticalPath(),
                    device / f.criticalPath(), window, tickWait);
    }
    for (const auto& r : rows) {
        if (!r.problem.empty() || r.blocks != 8)
            continue;
        const Floor f = FloorOf(r.record);
        const double device = r.record.successSent - r.record.start;
        std::printf("   target (%s, 8 blocks): device within %.0f%% of the floor: %.2f%% -> %s; of the path: "
                    "%.2f%% -> %s\n",
                    r.build.c_str(), (TARGET_WALL_RATIO - 1) * 100, (device / f.total() - 1) * 100,
                    Verdict(device <= f.total() * TARGET_WALL_RATIO), (device / f.criticalPath() - 1) * 100,
                    Verdict(device <= f.criticalPath() * TARGET_WALL_RATIO));
    }

    std::printf("\n   Floor, term by term (seconds; counts taken from the record):\n");
    std::printf("   %-7s  %6s  %-10s  %-12s  %-16s  %-14s  %-15s  %s\n", "build", "blocks", "replies",
                "before-block", "chunks", "notifications", "look again", "instrument's pauses");
    for (const auto& r : rows) {
        if (!r.problem.empty())
            continue;
        const auto& t = r.record;
        const Floor f = FloorOf(t);
        std::string simTerms;
        char buf[96];
        for (const auto& [name, seconds] : t.simPauses) {
            std::snprintf(buf, sizeof buf, "%s%s %.3f", simTerms.empty() ? "" : " + ", name.c_str(), seconds);
            simTerms += buf;
        }
        auto term = [](const std::string& count, double value, int decimals) {
            char text[64];
            std::snprintf(text, sizeof text, "%s=%.*f", count.c_str(), decimals, value);
            return std::string(text);
        };
        std::printf("   %-7s  %6d  %-10s  %-12s  %-16s  %-14s  %-15s  %s = %.3f  => %.3f\n", r.build.c_str(),
                    r.blocks, term(std::to_string(f.blocks + 1) + "x0.1", f.replies, 1).c_str(),
                    term(std::to_string(f.blocks) + "x0.1", f.beforeBlocks, 1).c_str(),
                    term(std::to_string(f.blocks) + "x128x0.05", f.chunks, 1).c_str(),
                    term(std::to_string(t.messagesToLoader) + "x0.05", f.notifications, 2).c_str(),
                    term(std::to_string(t.messagesToLoader) + "x0.001", f.lookAgain, 3).c_str(),
                    simTerms.c_str(), f.sim, f.total());
    }
    std::printf(
        "   replies: the block count and each checksum (START's own 0.1 s comes before the interval);\n"
        "   notifications and look again: every message the instrument sends after START, before its\n"
        "   outcome. The window adds the reading of \"SUCCESSFUL UPDATE\" (0.05 + 0.001 s) and the wait for\n"
        "   the next whole second (tick wait, 0 to 1 s by design).\n");

    // Where the time goes, for the largest update measured of each build.
    for (const char* build : {LINUX_BUILD, WINDOWS_BUILD}) {
        const UpdateRow* big = nullptr;
        for (const UpdateRow* r : RowsOf(rows, build))
            if (r->problem.empty() && (!big || r->blocks > big->blocks))
                big = r;
        if (big)
            PrintTimeSegments(*big);
    }
}

void PrintDataDelays(const std::vector<UpdateRow>& rows)
{
    const double floor = LOADER_RECEIVE_PAUSE + LOADER_BLOCK_PAUSE;
    std::printf(
        "\n2. \"LOAD DATA\" sent by the instrument -> the block's first data byte received by it\n"
        "   (its record); floor %.3f s = 0.05 + 0.001 (reading \"LOAD DATA\") + 0.1 (before the block).\n\n",
        floor);
    std::printf("   build    blocks  samples  median s  worst s  median excess ms  worst excess ms\n");
    for (const char* build : {LINUX_BUILD, WINDOWS_BUILD}) {
        std::vector<double> all;
        for (const UpdateRow* r : RowsOf(rows, build)) {
            if (!r->problem.empty())
                continue;
            all.insert(all.end(), r->dataDelays.begin(), r->dataDelays.end());
            std::printf("   %-7s  %6d  %7zu  %8.4f  %7.4f  %16.1f  %15.1f\n", build, r->blocks,
                        r->dataDelays.size(), Median(r->dataDelays), Worst(r->dataDelays),
                        (Median(r->dataDelays) - floor) * 1e3, (Worst(r->dataDelays) - floor) * 1e3);
        }
        if (!all.empty())
            std::printf("   %-7s  %6s  %7zu  %8.4f  %7.4f  %16.1f  %15.1f\n", build, "all", all.size(),
                        Median(all), Worst(all), (Median(all) - floor) * 1e3, (Worst(all) - floor) * 1e3);
    }
}

void PrintResources(const std::vector<UpdateRow>& rows)
{
    std::printf(
        "\n3. The loader's process, from pressing Start to the end of the update (the instrument's exit\n"
        "   after the outcome), and its memory.\n"
        "   Linux: getrusage RUSAGE_SELF up to the end of the event loop, which ends at the instrument's\n"
        "   exit; UI thread by RUSAGE_THREAD, \"other\" is the transfer worker and Qt's threads; memory\n"
        "   from /proc/self/status; baseline = peak resident (VmHWM) once the window is up (Qt's).\n"
        "   Windows: the program's Wine process, a Linux process: utime + stime of all its threads from\n"
        "   /proc/PID/stat (10 ms ticks) between Alt+S and the instrument's exit; UI thread = its initial\n"
        "   thread (WinMain's message loop), \"other\" = the transfer worker, the serial reader and Wine's\n"
        "   own threads; VmHWM from /proc/PID/status, baseline once the window is up and focused (Wine's\n"
        "   libraries and the window). The wineserver and the session's other Wine processes are not in\n"
        "   these rows: they are measured on their own below.\n\n");
    std::printf(
        "   build    blocks  wall s  user s  sys s  CPU s   share   UI thread s  other s  target <1%%   "
        "baseline MiB  peak MiB  growth KiB  image KiB  sim CPU s\n");
    for (const auto& r : rows) {
        if (!r.problem.empty())
            continue;
        const Figures& f = r.child;
        const double cpu = Num(f, "cpu_user_s") + Num(f, "cpu_sys_s");
        const double share = cpu / Num(f, "wall_s");
        const double ui = Num(f, "cpu_ui_thread_s");
        std::printf(
            "   %-7s  %6d  %6.2f  %6.3f  %5.3f  %5.3f  %5.2f%%  %11.3f  %7.3f  %-10s   %12.1f  %8.1f  "
            "%10.0f  %9d  %9.3f\n",
            r.build.c_str(), r.blocks, Num(f, "wall_s"), Num(f, "cpu_user_s"), Num(f, "cpu_sys_s"), cpu,
            share * 100, ui, cpu - ui, Verdict(share < TARGET_CPU_SHARE), Num(f, "base_hwm_kib") / 1024,
            Num(f, "end_hwm_kib") / 1024, Num(f, "end_hwm_kib") - Num(f, "base_hwm_kib"),
            r.blocks * static_cast<int>(BLOCK_SIZE / 1024), Num(f, "sim_cpu_s"));
    }
    for (const auto& r : rows) {
        if (!r.problem.empty())
            continue;
        const Figures& f = r.child;
        const double base = Num(f, "base_hwm_kib"), peak = Num(f, "end_hwm_kib");
        std::printf(
            "   %s, %d blocks: peak memory dominated by the %s baseline: baseline is %.1f%% of the peak "
            "-> %s (start-up took %.3f s CPU; ru_maxrss %.1f MiB)\n",
            r.build.c_str(), r.blocks, r.build == WINDOWS_BUILD ? "Wine" : "Qt", base / peak * 100,
            Verdict(base / peak > 0.5), Num(f, "startup_cpu_s"), Num(f, "maxrss_kib") / 1024);
    }
    const auto windows = RowsOf(rows, WINDOWS_BUILD);
    bool heading = false;
    for (const UpdateRow* r : windows) {
        if (!r->problem.empty())
            continue;
        const Figures& f = r->child;
        const double wall = Num(f, "wall_s");
        if (!heading) {
            std::printf(
                "\n   Windows, outside the program's process, over the same interval (Alt+S to the "
                "instrument's\n"
                "   exit; /proc/PID/stat of the processes with the session's WINEPREFIX run from Wine's own\n"
                "   programs; a process that ended within the interval is not counted):\n\n");
            std::printf("   blocks  wineserver CPU s  share   other Wine processes CPU s  share   "
                        "program's whole life CPU s  window up s  quit s\n");
            heading = true;
        }
        std::printf("   %6d  %16.3f  %5.2f%%  %26.3f  %5.2f%%  %26.3f  %11.3f  %6.3f\n", r->blocks,
                    Num(f, "wineserver_cpu_s"), Num(f, "wineserver_cpu_s") / wall * 100,
                    Num(f, "wine_others_cpu_s"), Num(f, "wine_others_cpu_s") / wall * 100,
                    Num(f, "life_cpu_s"), Num(f, "window_up_s"), Num(f, "quit_s"));
    }
    for (const UpdateRow* r : windows)
        if (r->problem.empty()) {
            std::printf("   wineserver found by its prefix: %s; other Wine processes: %s\n"
                        "   (whole life: from wine64's start to its exit after Alt+Q, getrusage of the "
                        "reaped child;\n"
                        "   window up: from wine64's start until xdotool found the window shown)\n",
                        Str(r->child, "wineserver_found").c_str(), Str(r->child, "wine_others").c_str());
            break;
        }
    for (const UpdateRow* r : windows) {
        if (!r->problem.empty())
            continue;
        const Figures& f = r->child;
        if (const std::string problem = Str(f, "floor_problem"); problem != "none") {
            std::printf("   Windows, %d blocks: no reference run: %s\n", r->blocks,
                        problem.empty() ? "not started" : problem.c_str());
            continue;
        }
        const double share = (Num(f, "cpu_user_s") + Num(f, "cpu_sys_s")) / Num(f, "wall_s") * 100;
        const double floorShare = Num(f, "floor_cpu_s") / Num(f, "floor_wall_s") * 100;
        std::printf(
            "\n   Windows, %d blocks, the reference: bench/wine_floor.exe under the same Wine for as long "
            "as\n"
            "   the update (a 100 ms timer showing a digit, 256-byte writes each followed by a 50 ms pause,\n"
            "   nothing else) used %.3f s CPU in %.2f s: %.2f%% (%.0f writes, %.0f ticks, %.0f failed\n"
            "   writes); the loader %.2f%%, %.2f times the reference.\n",
            r->blocks, Num(f, "floor_cpu_s"), Num(f, "floor_wall_s"), floorShare, Num(f, "floor_writes"),
            Num(f, "floor_ticks"), Num(f, "floor_failed_writes"), share,
            floorShare > 0 ? share / floorShare : 0.0);
    }
}

void PrintStalls(const std::vector<UpdateRow>& rows)
{
    std::printf(
        "\n6. The longest time the event loop was held during a whole update (another fresh process\n"
        "   per row; the loop run by ui::ProcessEventsUntil, which returns at least every 10 ms when\n"
        "   free; from pressing Start to the instrument's exit):\n\n");
    std::printf("   %-58s  %9s  %s\n", "update", "longest s", "target <0.6 s");
    const char* what[] = {"1 block, the instrument alone",
                          "1 block, zero bytes streaming at 2000/s on another port"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const char* name = i < 2 ? what[i] : "?";
        if (!rows[i].problem.empty()) {
            std::printf("   %-58s  failed: %s\n", name, rows[i].problem.c_str());
            continue;
        }
        const double longest = Num(rows[i].child, "longest_stall_s");
        std::printf("   %-58s  %9.3f  %s\n", name, longest, Verdict(longest < TARGET_STALL));
    }
}

void PrintScan(const ScanRow& row, int repeats)
{
    std::printf(
        "\n4. Start (ClickControl on Start until it returns with the connection prompt installed, i.e.\n"
        "   ScanPorts) with all 99 ports mapped: %d to absent device paths, %d to pseudo-terminals of\n"
        "   two quiet simulated instruments (COM3, COM7); %d Starts, the prompt closed by hand between\n"
        "   them. Floor: %zu ports opened x %.1f s settle = %.1f s.\n\n",
        row.absent, row.present, repeats, std::size(SCAN_COMS), LOADER_SCAN_PAUSE,
        std::size(SCAN_COMS) * LOADER_SCAN_PAUSE);
    if (!row.problem.empty()) {
        std::printf("   failed: %s\n", row.problem.c_str());
        return;
    }
    const auto wall = Split(Str(row.child, "start_s"));
    const auto cpu = Split(Str(row.child, "start_cpu_s"));
    const double floor = std::size(SCAN_COMS) * LOADER_SCAN_PAUSE;
    std::printf(
        "   ports opened  first s  median s  worst s  median excess ms  median CPU ms  worst CPU ms\n");
    std::printf("   %12s  %7.4f  %8.4f  %7.4f  %16.1f  %13.1f  %12.1f\n", Str(row.child, "opened").c_str(),
                wall.empty() ? 0 : wall.front(), Median(wall), Worst(wall), (Median(wall) - floor) * 1e3,
                Median(cpu) * 1e3, Worst(cpu) * 1e3);
    std::printf("   (99 ports tried per Start; the absent ones fail at once, without a pause)\n");
}

void PrintDiagnostics(const Figures& f, double seconds, const std::vector<UpdateRow>& rows)
{
    std::printf("\n5. What an update's CPU and excess are made of (another fresh process, no instrument,\n"
                "   %.0f s per item):\n\n",
                seconds);
    if (Str(f, "problem") != "none") {
        std::printf("   failed: %s\n", Str(f, "problem").c_str());
        return;
    }
    const double idle = Num(f, "idle_cpu_s") / seconds, timer = Num(f, "timer_cpu_s") / seconds;
    const auto late = Split(Str(f, "pause_late_s"));
    double lateSum = 0;
    for (double l : late)
        lateSum += l;
    const double lateMean = late.empty() ? 0 : lateSum / late.size();
    std::printf("   window idle, event loop only            %7.2f ms CPU per s (UI thread)\n", idle * 1e3);
    std::printf("   update timer alone (%.0f ticks in %.0f s)    %7.2f ms CPU per s (UI thread)\n",
                Num(f, "timer_ticks"), seconds, timer * 1e3);
    std::printf("   %zu x Delay(0.05) on a thread          late by %.3f ms each (median %.3f, worst %.3f);"
                " %.2f ms CPU in all\n",
                late.size(), lateMean * 1e3, Median(late) * 1e3, Worst(late) * 1e3,
                Num(f, "pacing_cpu_s") * 1e3);
    for (const auto& r : rows) {
        if (!r.problem.empty() || r.build != LINUX_BUILD)
            continue;
        const double wall = Num(r.child, "wall_s");
        double stream = 0;
        for (const auto& b : r.record.blocks)
            stream += b.lastByte - b.firstByte;
        const double streamExcess = stream - r.blocks * (CHUNKS_PER_BLOCK - 1) * LOADER_CHUNK_PAUSE;
        std::printf("   %d blocks: the timer's display accounts for ~%.3f s of the UI thread's %.3f s CPU"
                    " (%.2f%% of wall alone);\n"
                    "             late pauses account for ~%.3f s of the block streams' %.3f s excess\n",
                    r.blocks, timer * wall, Num(r.child, "cpu_ui_thread_s"), timer * 100,
                    lateMean * r.blocks * (CHUNKS_PER_BLOCK - 1), streamExcess);
    }
}

int Usage()
{
    std::fprintf(
        stderr,
        "usage: update_bench [--blocks 1,4,8] [--scan-repeats N] [--diagnostic-seconds S] [--sim PATH]\n"
        "                    [--windows BUILD_DIR [--windows-blocks 1,4,8] [--windows-only]]\n"
        "Measures whole updates against the simulated instrument at the real pacing, and Start\n"
        "with 99 ports mapped, and prints the figures. With --windows, also whole updates of the\n"
        "Windows build in BUILD_DIR (tools/build-windows.sh) under Wine, by default of as many\n"
        "blocks as --blocks; --windows-only measures those alone. Set UPDATE_BENCH_KEEP=1 to keep\n"
        "the scratch directories (each holds the instrument's record.txt).\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // The window is real but needs no screen.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    std::vector<int> blockCounts{1, 4, 8};
    int scanRepeats = 5;
    std::string sim = std::string(LOADER_OUTPUT_DIR) + "/sim_instrument";
    std::string dir, floor;
    int measureUpdate = 0, measureScan = 0, measureWindows = 0;
    std::string windowsBuild;
    std::vector<int> windowsBlockCounts;
    bool windowsBlocksGiven = false, windowsOnly = false;
    bool stall = false, zeroStream = false;
    double diagnosticSeconds = 5, measureIdle = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--blocks" && hasValue) {
            blockCounts.clear();
            for (double v : Split(argv[++i]))
                if (v >= 1)
                    blockCounts.push_back(static_cast<int>(v));
        } else if (a == "--scan-repeats" && hasValue) {
            scanRepeats = std::atoi(argv[++i]);
        } else if (a == "--sim" && hasValue) {
            sim = argv[++i];
        } else if (a == "--floor" && hasValue) {
            floor = argv[++i];
        } else if (a == "--dir" && hasValue) {
            dir = argv[++i];
        } else if (a == "--measure-update" && hasValue) {
            measureUpdate = std::atoi(argv[++i]);
        } else if (a == "--stall") {
            stall = true;
        } else if (a == "--zero-stream") {
            zeroStream = true;
        } else if (a == "--windows" && hasValue) {
            windowsBuild = argv[++i];
        } else if (a == "--windows-blocks" && hasValue) {
            windowsBlocksGiven = true;
            for (double v : Split(argv[++i]))
                if (v >= 1)
                    windowsBlockCounts.push_back(static_cast<int>(v));
        } else if (a == "--windows-only") {
            windowsOnly = true;
        } else if (a == "--measure-windows" && hasValue) {
            measureWindows = std::atoi(argv[++i]);
        } else if (a == "--measure-scan" && hasValue) {
            measureScan = std::atoi(argv[++i]);
        } else if (a == "--measure-idle" && hasValue) {
            measureIdle = std::atof(argv[++i]);
        } else if (a == "--diagnostic-seconds" && hasValue) {
            diagnosticSeconds = std::atof(argv[++i]);
        } else {
            return Usage();
        }
    }
    if (measureUpdate > 0 && !dir.empty())
        return MeasureUpdate(dir, sim, measureUpdate, stall, zeroStream);
    if (measureWindows > 0 && !dir.empty())
        return MeasureWindowsUpdate(dir, sim, floor, measureWindows);
    if (measureScan > 0 && !dir.empty())
        return MeasureScan(dir, measureScan);
    if (measureIdle > 0 && !dir.empty())
        return MeasureIdle(dir, measureIdle);

    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string uir = std::string(LOADER_OUTPUT_DIR) + "/loaderRV2207-KD818.uir";
    const bool onLinux = !windowsOnly;
    const WindowsBuild windows{windowsBuild.empty() ? std::string() : fs::absolute(windowsBuild).string()};
    if (!windowsBlocksGiven)
        windowsBlockCounts = blockCounts;
    if (windowsOnly && windows.dir.empty())
        return Usage();
    if (onLinux && (!fs::exists(sim) || !fs::exists(uir))) {
        std::fprintf(stderr, "update_bench: needs %s and %s (build sim_instrument)\n", sim.c_str(),
                     uir.c_str());
        return 2;
    }
    if (!windows.dir.empty()) {
        for (const std::string& needed : {windows.executable(), windows.uir(), windows.sim()})
            if (!fs::exists(needed)) {
                std::fprintf(stderr, "update_bench: needs %s (tools/build-windows.sh)\n", needed.c_str());
                return 2;
            }
    }

    const std::string loadBefore = LoadAverage();
    std::vector<UpdateRow> rows;
    for (int blocks : onLinux ? blockCounts : std::vector<int>{}) {
        std::fprintf(stderr, "update_bench: update of %d block%s (about %.0f s) ...\n", blocks,
                     blocks > 1 ? "s" : "", blocks * 6.8 + 2);
        rows.push_back(RunUpdate(self, uir, sim, blocks));
    }
    for (int blocks : windows.dir.empty() ? std::vector<int>{} : windowsBlockCounts) {
        std::fprintf(
            stderr, "update_bench: update of %d block%s by the Windows build under Wine (about %.0f s) ...\n",
            blocks, blocks > 1 ? "s" : "", blocks * 6.8 + 10);
        rows.push_back(RunWindowsUpdate(self, windows, blocks));
    }
    std::vector<UpdateRow> stallRows;
    if (onLinux) {
        std::fprintf(stderr,
                     "update_bench: the longest hold of the event loop, 1-block updates (about 20 s) ...\n");
        stallRows.push_back(RunUpdate(self, uir, sim, 1, {"--stall"}));
        stallRows.push_back(RunUpdate(self, uir, sim, 1, {"--stall", "--zero-stream"}));
    }
    ScanRow scan;
    if (onLinux && scanRepeats > 0) {
        std::fprintf(stderr, "update_bench: Start with 99 ports mapped, %d times ...\n", scanRepeats);
        scan = RunScan(self, uir, sim, scanRepeats);
    }

    Figures diagnostics;
    if (onLinux && diagnosticSeconds > 0) {
        std::fprintf(stderr, "update_bench: the pieces of an update's CPU, about %.0f s ...\n",
                     3 * diagnosticSeconds);
        diagnostics = RunIdle(self, uir, diagnosticSeconds);
    }

    PrintMachine(loadBefore, LoadAverage(), onLinux, !windows.dir.empty());
    PrintUpdates(rows);
    PrintDataDelays(rows);
    PrintResources(rows);
    if (onLinux && scanRepeats > 0)
        PrintScan(scan, scanRepeats);
    if (onLinux && diagnosticSeconds > 0)
        PrintDiagnostics(diagnostics, diagnosticSeconds, rows);
    if (onLinux)
        PrintStalls(stallRows);
    bool failed =
        !scan.problem.empty() || (onLinux && diagnosticSeconds > 0 && Str(diagnostics, "problem") != "none");
    for (const auto& r : rows)
        failed = failed || !r.problem.empty();
    for (const auto& r : stallRows)
        failed = failed || !r.problem.empty();
    // A figure far from its target is still a figure; only a run that could not measure fails.
    return failed ? 1 : 0;
}
