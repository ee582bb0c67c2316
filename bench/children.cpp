/*
 * Puts the real loader through an update, a port scan, a burst of new ports and an idle period,
 * clicking its controls as a user would, and prints the cost. Each measurement first brings the
 * loader up through one shared helper and returns 1 if that fails, the problem line being printed
 * already. It then samples clock and CPU around the work, reads the outcome from the global Update
 * record and the panels, prints its figures, flushes and shuts the loader down. An outcome that is
 * wrong is told in the "problem" line, "none" meaning success, while the function still returns 0.
 */
#include "bench/children.h"

#include "base/paths.h"
#include "app/startup.h"
#include "tests/support/child_process.h"
#include "tests/support/pty.h"
#include "bench/measure.h"
#include "bench/protocol_floor.h"
#include "bench/setup.h"
#include "bench/wine_update.h"
#include "image/image.h"
#include "app/controls.h"
#include "ui/panel.h"
#include "ui/panel_observe.h"
#include "base/delay.h"
#include "serial/port_map.h"
#include "update/update_record.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace bench {

using support::ChildProcess;

namespace {

// Starts the loader on `dir` and shows its window; false, with the problem
// printed for the parent, if it cannot.
bool StartLoaderIn(const std::string& dir)
{
    // Set before StartLoader, so that startup already works on this directory.
    SetProjectDirForTesting(dir);
    // An error box must not stop a measurement: it is recorded and dismissed.
    ui::SetAutoDismissMessageBoxes(true);
    // Only a positive result counts as started. A failed start and a window that is not displayed
    // within 10 s end in the same message below.
    if (StartLoader(0, nullptr) > 0) {
        ui::DisplayPanel(MainPanel);
        if (ui::ProcessEventsUntil([] { return ui::IsPanelDisplayed(MainPanel); }, 10.0))
            return true;
    }
    PrintKey("problem", std::string("the loader did not start"));
    return false;
}

// Runs the real event loop for `seconds`, then returns the UI thread's CPU
// time spent in it. The loop is ended from a watcher thread after a timed
// wait, so nothing wakes the loop that the loader itself would not.
double RunLoopFor(double seconds)
{
    std::mutex m;
    std::condition_variable cv;
    // Guarded by m. It stays false for a full-length run, so the wait times out after `seconds`;
    // the predicate keeps a spurious wake-up from ending the loop early.
    bool stop = false;
    std::thread watcher([&] {
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return stop; });
        ui::QuitUserInterface(0);
    });
    // RUSAGE_THREAD counts the calling thread alone, so the watcher's CPU time stays out of the
    // figure. The caller must therefore be the user-interface thread.
    const Cpu c0 = CpuOf(RUSAGE_THREAD);
    ui::RunUserInterface();
    const Cpu c1 = CpuOf(RUSAGE_THREAD);
    {
        // If the loop ended before its time, this releases the watcher at once and the join need
        // not wait out the rest. Setting the flag under the lock keeps the watcher from missing it
        // between its check and its sleep.
        std::lock_guard<std::mutex> lock(m);
        stop = true;
    }
    cv.notify_all();
    watcher.join();
    return c1.total() - c0.total();
}

} // namespace

// The simulator's end, not the loader's, ends the measurement: a watcher thread waits for that
// process and then either quits the event loop or, with `stall`, raises a flag that the loop's
// condition reads.
int MeasureUpdate(const std::string& dir, const std::string& simPath, int blocks, bool stall, bool zeroStream)
{
    if (!StartLoaderIn(dir))
        return 1;
    // The loader's window is up and idle: what it holds now is Qt's and the
    // window's, before any image exists.
    const auto [baseHwm, baseRss] = bench::ResidentKib(getpid());
    // Counted from the start of the process, not as a difference, so it covers everything up to
    // the idle window.
    const Cpu startupCpu = CpuOf(RUSAGE_SELF);

    ChildProcess sim;
    const std::vector<std::string> args{"--com",           std::to_string(SIM_COM),
                                        "--port-map",      BesideExecutable(PORT_MAP_FILE),
                                        "--image-out",     BesideExecutable("programmed.bin"),
                                        "--record",        BesideExecutable("record.txt"),
                                        "--banner-repeat", std::to_string(BANNER_INTERVAL),
                                        "--start-timeout", "60"};
    // The simulator's first line is awaited before START is clicked, so that the loader does not
    // scan for an instrument that is still starting.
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
    // Written by the watcher and read on the user-interface thread, hence atomic. It turns true
    // when the wait is over, whether the simulator ended or the limit passed; for 4 blocks the
    // limit is 90 + 15 * 4 = 150 s.
    std::atomic<bool> simEnded{false};
    std::thread watcher([&sim, &simEnded, limit, stall] {
        const bool ended = sim.WaitForEnd(limit);
        simEnded = true;
        if (!stall)
            ui::QuitUserInterface(ended ? 0 : 1);
    });

    // Sampled before the click, so the work Start does itself is counted. RUSAGE_SELF takes in all
    // of this process's threads but not the simulators, which are processes of their own.
    const double t0 = Now();
    const Cpu cpu0 = CpuOf(RUSAGE_SELF);
    const Cpu ui0 = CpuOf(RUSAGE_THREAD);
    ui::ClickControl(MainPanel, ui::main_panel::START);
    int loopCode = 0;
    double longestStall = 0;
    if (stall) {
        double last = Now();
        // The condition runs each time the event loop comes back. Calls at 0, 0.01 and 0.26 s give
        // gaps of 0.01 and 0.25 s, and 0.25 is kept. The 5 s beyond the limit leave the watcher
        // time to raise its flag first.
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
    // The watcher uses sim and simEnded by reference, so it must be finished before this thread
    // waits on sim itself and before either goes out of scope.
    watcher.join();
    const int simExit = sim.Wait(5);
    const auto [endHwm, endRss] = bench::ResidentKib(getpid());

    ui::ControlState gauge, log;
    ui::GetCtrlState(MainPanel, ui::main_panel::GAUGE, &gauge);
    ui::GetCtrlState(MainPanel, ui::main_panel::LOG, &log);
    std::string problem;
    // The first failure found is the one reported, ordered from cause to symptom: after a timeout
    // the later checks would probably fail too and hide the reason. BytesSent must match the whole
    // image exactly, blocks * BLOCK_SIZE.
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
    PrintKey("measured_from_s", t0);
    PrintKey("measured_to_s", t1);
    PrintKey("timer_ticks", static_cast<long>(Update.TickCount)); // from the update's start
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
    // Stays 0 in a run without `stall`, where no gaps are taken.
    PrintKey("longest_stall_s", longestStall);
    // Output to a pipe is held in a buffer; flushing here gets the figures to the parent even if
    // the shutdown that follows goes wrong.
    std::fflush(stdout);
    if (zeroStream) {
        zeros.Signal(SIGTERM);
        zeros.Wait(10);
    }
    ShutDownLoader();
    return 0;
}

// Times each press separately and stops at the first problem, so the printed lists may hold fewer
// than `repeats` values, the failing press included.
int MeasureScan(const std::string& dir, int repeats)
{
    if (!StartLoaderIn(dir))
        return 1;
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

        // Reset for each press, so the figure printed is the last press's count and not a sum. A
        // result of 0 means the port is open, and each such comparison adds 1.
        opened = 0;
        for (int port = FIRST_PORT; port <= LAST_PORT; ++port)
            opened += Update.PortOpenResult[port] == 0;
        if (PromptPanel == 0 || ui::GetActivePopup() != PromptPanel)
            problem = "the prompt is not up after Start";
        else if (opened != static_cast<int>(std::size(SCAN_COMS)))
            problem = "Start opened " + std::to_string(opened) + " ports";
        // The count alone could be right with the wrong ports open, so each expected port is
        // checked by number as well.
        for (int com : SCAN_COMS)
            if (problem.empty() && Update.PortOpenResult[com] != 0)
                problem = "COM" + std::to_string(com) + " did not open";
        // Closing the prompt by hand closes every port again.
        if (PromptPanel != 0)
            ui::ClosePanelByUser(PromptPanel);
        // The popup has to be gone before the next press, which must find the main panel free and
        // install a prompt of its own.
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

// Start is pressed while the burst's devices do not exist yet; they are made to appear only once
// the prompt is up, so the loader has to discover them by its port watch.
int MeasureBurst(const std::string& dir, int count)
{
    if (!StartLoaderIn(dir))
        return 1;
    ui::ClickControl(MainPanel, ui::main_panel::START);
    std::string problem;
    if (PromptPanel == 0 || ui::GetActivePopup() != PromptPanel)
        problem = "the prompt is not up after Start";
    // Holds the pseudo-terminals open until the function returns, which is after the loader has
    // been shut down.
    std::vector<std::unique_ptr<Pty>> devices;
    for (int i = 0; i < count && problem.empty(); ++i) {
        // A failure to create a device becomes the problem text, so the function still closes the
        // prompt and shuts the loader down.
        try {
            devices.push_back(std::make_unique<Pty>());
        } catch (const std::exception& e) {
            problem = e.what();
        }
    }
    // Needs BURST_FIRST_COM + count - 1 to be a valid index of PortOpenResult.
    const auto opened = [count] {
        int n = 0;
        for (int i = 0; i < count; ++i)
            n += Update.PortOpenResult[BURST_FIRST_COM + i] == 0;
        return n;
    };
    double longest = 0, allOpen = 0;
    if (problem.empty()) {
        const double t0 = Now();
        for (int i = 0; i < count; ++i) {
            // A link that cannot be made raises nothing here; its port shows up among those not
            // opened. The link names must be the ones the port map in `dir` gives.
            std::error_code ec;
            std::filesystem::create_symlink(devices[i]->slave(),
                                            dir + "/burst-tty" + std::to_string(BURST_FIRST_COM + i), ec);
        }
        double last = Now();
        // A port the loader refuses (another program holds it) is offered
        // PORT_APPEAR_TRIES times, one look apart, then left alone.
        ui::ProcessEventsUntil(
            [&] {
                const double now = Now();
                longest = std::max(longest, now - last);
                last = now;
                return opened() == count;
            },
            15.0);
        // If some port never opens, this is the 15 s limit, more or less, rather than an opening
        // time. Only a burst with no port open at all is a problem; a partial one is described by
        // not_opened.
        allOpen = Now() - t0;
        if (opened() == 0)
            problem = "no port was opened within 15 s";
    }
    // Lists each port with its result: ports 40 and 41 with results -1 and -2 would read
    // "COM40:-1,COM41:-2".
    std::string refused;
    for (int i = 0; i < count; ++i)
        if (Update.PortOpenResult[BURST_FIRST_COM + i] != 0)
            refused += (refused.empty() ? "COM" : ",COM") + std::to_string(BURST_FIRST_COM + i) + ":" +
                       std::to_string(Update.PortOpenResult[BURST_FIRST_COM + i]);
    PrintKey("problem", problem.empty() ? std::string("none") : problem);
    PrintKey("ports_opened", static_cast<long>(opened()));
    PrintKey("not_opened", refused.empty() ? std::string("none") : refused);
    PrintKey("all_open_s", allOpen);
    PrintKey("longest_hold_s", longest);
    std::fflush(stdout);
    if (PromptPanel != 0)
        ui::ClosePanelByUser(PromptPanel);
    ui::ProcessEventsUntil([] { return ui::GetActivePopup() == 0; }, 5.0);
    ShutDownLoader();
    return 0;
}

// What an update's CPU and time are made of, measured piece by piece: the
// idle window, the update timer's display alone, and the worker's pacing
// (127 Delays of 0.05 s on a thread of their own, as within a block).
int MeasureIdle(const std::string& dir, double seconds)
{
    if (!StartLoaderIn(dir))
        return 1;
    PrintKey("idle_cpu_s", RunLoopFor(seconds));

    // The display an update keeps running: ticks, activity digit, elapsed time
    // and kilobytes once a second (no update state to act on).
    Update.TickCount = 0;
    Update.ElapsedSeconds = 0;
    ui::ResetTimers();
    ui::SetTimerEnabled(MainPanel, ui::main_panel::TIMER, true);
    ui::SetCtrlVisible(MainPanel, ui::main_panel::ACTIVITY, true);
    PrintKey("timer_cpu_s", RunLoopFor(seconds));
    // Counted from the zero set above, so it shows how many ticks the CPU figure before it paid
    // for.
    PrintKey("timer_ticks", static_cast<long>(Update.TickCount));
    ui::SetTimerEnabled(MainPanel, ui::main_panel::TIMER, false);

    // Pauses lie between chunks, hence one fewer than the chunks. At 0.05 s each, 127 of them take
    // at least 6.35 s.
    constexpr int PAUSES = CHUNKS_PER_BLOCK - 1;
    std::vector<double> late;
    Cpu pacingCpu;
    std::thread pacer([&] {
        // Read inside the pacer, since RUSAGE_THREAD knows only the thread that asks.
        const Cpu c0 = CpuOf(RUSAGE_THREAD);
        for (int i = 0; i < PAUSES; ++i) {
            const double t0 = Now();
            Delay(LOADER_CHUNK_PAUSE);
            // Keeps only the overshoot: a pause that took 0.0512 s instead of 0.05 s is stored as
            // 0.0012.
            late.push_back(Now() - t0 - LOADER_CHUNK_PAUSE);
        }
        const Cpu c1 = CpuOf(RUSAGE_THREAD);
        pacingCpu = {c1.user - c0.user, c1.system - c0.system};
    });
    // late and pacingCpu are written by the pacer without a lock; the join is what makes them
    // ready to read here.
    pacer.join();
    PrintKey("pause_late_s", Join(late));
    PrintKey("pacing_cpu_s", pacingCpu.total());
    PrintKey("problem", std::string("none"));
    std::fflush(stdout);
    ShutDownLoader();
    return 0;
}

} // namespace bench
