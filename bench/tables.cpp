/*
 * Turns the measured rows into printed sections, setting figures beside the floor they cannot beat
 * or the target they should meet. A row with a non-empty problem has no usable figures, so the
 * printers show it as failed or pass over it, and a missed target changes only the printed
 * verdict. Section numbers are part of the printed text and do not follow the order of the
 * functions here, so the caller decides the order on the page. RunReference differs from the rest:
 * it runs a program, and its result is what PrintQuiet later compares the loader with. Times are
 * held in seconds and scaled to ms or us only when printed.
 */
#include "bench/tables.h"

#include "tests/support/temp_dir.h"
#include "bench/protocol_floor.h"
#include "bench/setup.h"
#include "bench/windows_rows.h"
#include "image/image.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/utsname.h>
#include <unistd.h>

namespace bench {

namespace {

// ---- targets, printed beside the figures ----
constexpr double TARGET_WALL_RATIO = 1.01; // 8 blocks: wall time within 1% of the floor
constexpr double TARGET_CPU_SHARE = 0.01; // CPU under 1% of wall time
constexpr double TARGET_STALL = 0.6; // the event loop never held longer than this

std::string CpuModel()
{
    // The first "model name" line is enough, as the file repeats it for each processor; some
    // architectures have no such line, which gives "unknown".
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("model name", 0) == 0) {
            auto colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    return "unknown";
}

// A comparison with NaN is false, so a ratio that came out as 0/0 prints as MISSED and not as met.
const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

// Splits the device interval into five segments that add up to it: four are summed from the
// record's times, the fifth is what remains. The caller passes a row without a problem, so the
// times used here are set, and the average at the end divides by the pauses, so it takes a row
// with at least one block.
void PrintTimeSegments(const UpdateRow& big)
{
    const auto& t = big.record;
    const double n = static_cast<double>(t.blocks.size());
    // Each sum covers one wait for the loader over the whole update, which is why the floors below
    // are multiplied by the number of blocks; the block count is asked for once and is not.
    double count = t.countAnswered - t.startOkSent, crc = 0, data = 0, stream = 0;
    for (const auto& b : t.blocks) {
        crc += b.crcAnswered - b.crcAsked;
        data += b.firstByte - b.dataAsked;
        stream += b.lastByte - b.firstByte;
    }
    const double device = t.successSent - t.start;
    // Taken as the remainder, so it also holds whatever falls between the other segments, such as
    // the time from a block's last data byte to the next LOAD CRC. The measured column therefore
    // adds up to the device interval however the waits turn out.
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
    // The floors add up to the path, not to the larger floor of section 1: the stream counts 127
    // pauses per block, because the one after the last chunk overlaps the instrument's turn.
    double sumMeasured = 0, sumFloor = 0;
    for (const auto& s : segments) {
        std::printf("   %-52s  %9.4f  %9.4f  %9.4f\n", s.what, s.measured, s.floor, s.measured - s.floor);
        sumMeasured += s.measured;
        sumFloor += s.floor;
    }
    std::printf("   %-52s  %9.4f  %9.4f  %9.4f\n", "total (= device, = path)", sumMeasured, sumFloor,
                sumMeasured - sumFloor);
    // Between 128 chunks lie 127 pauses. For 8 blocks that is 1016 pauses, or 50.8 s; a measured
    // stream of 51.308 s is 0.508 s over, which is 0.5 ms per pause.
    const double pauses = n * (CHUNKS_PER_BLOCK - 1);
    std::printf("   the block streams' excess is %.3f ms per 0.05 s pause on average (%.0f pauses)\n",
                (stream - pauses * LOADER_CHUNK_PAUSE) / pauses * 1e3, pauses);
}

} // namespace

std::string LoadAverage()
{
    std::string text = ReadFile("/proc/loadavg");
    std::istringstream in(text);
    // Only the first three fields are wanted; the process counts and the last PID that follow them
    // stay unread.
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

void PrintMachine(const std::string& loadBefore, const std::string& loadAfter, bool onLinux, bool onWindows)
{
    // Zeroed first, so that the strings print as empty if uname fails.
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

// Goes over the rows three times, for the wall times, the target lines and the floor's terms, so
// that each table prints unbroken. Failed rows appear in the first table only. The breakdown by
// segment comes last, once per build.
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
        // The window is the device interval, the reading of the outcome and the tick wait
        // together. With the outcome sent at 60.000 s and the line closed at 60.600 s, the tick
        // wait is 0.600 - 0.051 = 0.549 s.
        const double window = t.lineClosed - t.start;
        // The loader must read "SUCCESSFUL UPDATE" before the next whole second can show it.
        const double tickWait = t.lineClosed - t.successSent - LOADER_RECEIVE_PAUSE;
        std::printf("   %-7s  %6d  %8.3f  %7.3f  %12.4f  %6.3f  %11.4f  %8.3f  %11.3f  ok\n", r.build.c_str(),
                    r.blocks, device, f.total(), device / f.total(), f.criticalPath(),
                    device / f.criticalPath(), window, tickWait);
    }
    for (const auto& r : rows) {
        // The wall time target is set for 8 blocks, so updates of other sizes get no verdict.
        if (!r.problem.empty() || r.blocks != 8)
            continue;
        // The device time is held against both the floor and the shorter path, and one can be met
        // while the other is missed. With a floor of 60 s the limit is 60.6 s: 60.5 s prints as
        // 0.83% and met.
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
        // For 8 blocks and 17 messages (START OK, then LOAD CRC and LOAD DATA for each block) the
        // terms are 0.9 + 0.8 + 51.2 + 0.85 + 0.017 = 53.767 s before the instrument's pauses. The
        // path is 8 x 0.05 = 0.4 s less.
        const Floor f = FloorOf(t);
        std::string simTerms;
        char buf[96];
        for (const auto& [name, seconds] : t.simPauses) {
            // Each pause gets its own bounded piece, so a long name is cut and cannot overrun the
            // buffer; the string itself may grow. The map yields the names in sorted order, which
            // keeps the rows comparable.
            std::snprintf(buf, sizeof buf, "%s%s %.3f", simTerms.empty() ? "" : " + ", name.c_str(), seconds);
            simTerms += buf;
        }
        // Writes the count beside its value, as in 17x0.05=0.85. The factors are text given by the
        // caller while the value comes from FloorOf, so a change to a pause constant must be made
        // in both places.
        auto term = [](const std::string& count, double value, int decimals) {
            char text[64];
            std::snprintf(text, sizeof text, "%s=%.*f", count.c_str(), decimals, value);
            return std::string(text);
        };
        // The strings that term returns are temporaries; they live until the whole printf call is
        // done, so their c_str() pointers hold. Replies are one more than the blocks: the block
        // count, then a checksum for each block.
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
        // Stays null when the build has no successful row, and its breakdown is then left out. Of
        // two updates of equal size the first is kept.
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
    // The same two pauses as in the segment table, here for a single block: 0.051 + 0.1 = 0.151 s.
    // A median of 0.1525 s is thus an excess of 1.5 ms.
    const double floor = LOADER_RECEIVE_PAUSE + LOADER_BLOCK_PAUSE;
    std::printf(
        "\n2. \"LOAD DATA\" sent by the instrument -> the block's first data byte received by it\n"
        "   (its record); floor %.3f s = 0.05 + 0.001 (reading \"LOAD DATA\") + 0.1 (before the block).\n\n",
        floor);
    std::printf("   build    blocks  samples  median s  worst s  median excess ms  worst excess ms\n");
    for (const char* build : {LINUX_BUILD, WINDOWS_BUILD}) {
        // Pools the single samples of a build's rows, so the "all" line gives a true median over
        // the blocks and not a median of medians; larger updates weigh more in it.
        std::vector<double> all;
        for (const UpdateRow* r : RowsOf(rows, build)) {
            if (!r->problem.empty())
                continue;
            all.insert(all.end(), r->dataDelays.begin(), r->dataDelays.end());
            std::printf("   %-7s  %6d  %7zu  %8.4f  %7.4f  %16.1f  %15.1f\n", build, r->blocks,
                        r->dataDelays.size(), Median(r->dataDelays), Worst(r->dataDelays),
                        (Median(r->dataDelays) - floor) * 1e3, (Worst(r->dataDelays) - floor) * 1e3);
        }
        // A build that was not measured, or whose rows all failed, gets no closing line.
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
        // User and system time of the whole process. The share is of one core: 0.3 s of CPU in 60
        // s of wall time is 0.5%, and several busy threads could take it past 100%.
        const double cpu = Num(f, "cpu_user_s") + Num(f, "cpu_sys_s");
        const double share = cpu / Num(f, "wall_s");
        // The other threads are not read here but come out as the process's CPU less this, so an
        // error in either figure shows up in that column.
        const double ui = Num(f, "cpu_ui_thread_s");
        // Memory growth is the rise of the peak since the baseline, in KiB, and stands next to the
        // image's size so that the two can be compared directly.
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
        // Both are high-water marks, so their ratio tells how much of the peak was reached before
        // the update began: 60 of 64 MiB is 93.8%. Above half, the baseline counts as dominating.
        const double base = Num(f, "base_hwm_kib"), peak = Num(f, "end_hwm_kib");
        std::printf(
            "   %s, %d blocks: peak memory dominated by the %s baseline: baseline is %.1f%% of the peak "
            "-> %s (start-up took %.3f s CPU; ru_maxrss %.1f MiB)\n",
            r.build.c_str(), r.blocks, r.build == WINDOWS_BUILD ? "Wine" : "Qt", base / peak * 100,
            Verdict(base / peak > 0.5), Num(f, "startup_cpu_s"), Num(f, "maxrss_kib") / 1024);
    }
    // Still part of section 3, whose heading promises these figures below its own rows.
    PrintWindowsProcesses(rows);
}

void PrintStalls(const std::vector<UpdateRow>& rows)
{
    std::printf(
        "\n6. The longest time the event loop was held during a whole update (another fresh process\n"
        "   per row; the loop run by ui::ProcessEventsUntil, which returns at least every 10 ms when\n"
        "   free; from pressing Start to the instrument's exit):\n\n");
    std::printf("   %-58s  %9s  %s\n", "update", "longest s", "target <0.6 s");
    // Names are matched to rows by position alone, so the caller must pass the undisturbed update
    // first and the one with the zero stream second. A third row would print as "?".
    const char* what[] = {"1 block, the instrument alone",
                          "1 block, zero bytes streaming at 2000/s on another port"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const char* name = i < 2 ? what[i] : "?";
        if (!rows[i].problem.empty()) {
            std::printf("   %-58s  failed: %s\n", name, rows[i].problem.c_str());
            continue;
        }
        // The target is strict: a hold of exactly 0.6 s is a miss.
        const double longest = Num(rows[i].child, "longest_stall_s");
        std::printf("   %-58s  %9.3f  %s\n", name, longest, Verdict(longest < TARGET_STALL));
    }
}

void PrintBurst(const Figures& f, int count)
{
    std::printf(
        "\n7. %d ports that appear at once while the connection prompt is up (another fresh process; the\n"
        "   port map names them where nothing is at Start, then %d pseudo-terminals are linked at those\n"
        "   names together; the port watch looks every 0.5 s, each open holds its 0.1 s settle pause;\n"
        "   the loop run by ui::ProcessEventsUntil as in 6, until every one is open and listened to):\n\n",
        count, count);
    // The measured process reports success as the word "none", so anything else is printed as the
    // reason and the remaining figures are not looked at.
    if (Str(f, "problem") != "none") {
        std::printf("   failed: %s\n", Str(f, "problem").c_str());
        return;
    }
    const double longest = Num(f, "longest_hold_s");
    std::printf("   ports opened  all open after s  floor s  longest hold s  target <0.6 s\n");
    // The floor grows with the number of ports, since their settle pauses follow one another: 4
    // ports make 0.4 s. It uses the ports asked for, not those opened, so both columns are needed
    // to read a partial result.
    std::printf("   %12s  %16.3f  %7.3f  %14.3f  %s\n", Str(f, "ports_opened").c_str(), Num(f, "all_open_s"),
                count * LOADER_SCAN_PAUSE, longest, Verdict(longest < TARGET_STALL));
    std::printf(
        "   (floor: the settle pauses one after the other; up to one look, 0.5 s, comes before them)\n");
    // With ports left over, the time above is the benchmark's waiting limit and not a measurement,
    // hence the extra note.
    if (Str(f, "not_opened") != "none")
        std::printf(
            "   not opened (port:result; -4 busy, another program holds it): %s; \"all open after\" is\n"
            "   then the 15 s the benchmark waited\n",
            Str(f, "not_opened").c_str());
}

// Passes the duration as the program's only argument. The reason printed by the program takes
// precedence over its exit code, because it says more; an empty problem afterwards means that both
// were good. The threads' use is filled in by the same call.
Reference RunReference(const std::string& program, double seconds)
{
    Reference r;
    int exitCode = 0;
    r.printed = RunChild(program, {std::to_string(seconds)}, seconds + 60, &exitCode, &r.threads);
    if (Str(r.printed, "problem") != "none")
        r.problem = Str(r.printed, "problem");
    else if (exitCode != 0)
        r.problem = program + " exited with " + std::to_string(exitCode);
    return r;
}

// Prints one row per role and a closing row whose rates are worked out from the sums, not averaged
// from the rows. The wall time must be above zero and cover the same span as the threads' figures.
// For 0.12 s of CPU and 1200 wake-ups in 60 s a row shows 0.2% of a core, 20 wake-ups/s and 100 us
// per wake-up.
double PrintThreadTable(const std::vector<ThreadUse>& uses, double wall)
{
    std::printf("   %-40s  %7s  %8s  %11s  %11s  %14s\n", "thread", "threads", "CPU ms", "% of a core",
                "wake-ups/s", "CPU/wake-up us");
    double cpu = 0;
    long wakeups = 0;
    for (const RoleUse& r : ByRole(uses)) {
        // A role that never woke shows 0 for its CPU per wake-up, which keeps the division away
        // from zero.
        std::printf("   %-40s  %7d  %8.1f  %10.3f%%  %11.1f  %14.1f\n", r.role.c_str(), r.threads,
                    r.cpu * 1e3, r.cpu / wall * 100, r.wakeups / wall,
                    r.wakeups ? r.cpu / r.wakeups * 1e6 : 0.0);
        cpu += r.cpu;
        wakeups += r.wakeups;
    }
    std::printf("   %-40s  %7s  %8.1f  %10.3f%%  %11.1f  %14.1f\n", "all", "", cpu * 1e3, cpu / wall * 100,
                wakeups / wall, wakeups ? cpu / wakeups * 1e6 : 0.0);
    return cpu;
}

void PrintQuiet(const std::vector<UpdateRow>& rows, const Reference& bare)
{
    // An update needs thread samples as well as success to be chosen here, so this may be a
    // smaller one than section 1 breaks down.
    const UpdateRow* big = nullptr;
    for (const UpdateRow* r : RowsOf(rows, LINUX_BUILD))
        if (r->problem.empty() && !r->threads.empty() && (!big || r->blocks > big->blocks))
            big = r;
    // The variable may be unset, and a null pointer must not reach printf's %s.
    const char* platform = std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "default";
    std::printf(
        "\n8. Where the time goes during an update, thread by thread: each thread's time on a CPU and its\n"
        "   wake-ups (the sleeps it ended), from /proc/PID/task/TID/schedstat and status, read by the\n"
        "   benchmark every %.1f s from outside the measured process (threads that end are seen too),\n"
        "   from pressing Start to the instrument's exit; the loader's threads by their names. Beside it,\n"
        "   in the same run and the same way, the reference: bench/bare_display, a bare Qt window that only\n"
        "   shows the activity digit at 10 Hz and the elapsed time at 1 Hz, for as long. Qt platform: %s.\n",
        ThreadWatch::SAMPLE_INTERVAL, platform);
    if (!big) {
        std::printf("\n   no whole Linux update was measured\n");
        return;
    }
    // The span between the two measuring marks, not wall_s: Reference::wall() is formed from the
    // same pair, which makes the two shares comparable.
    const double wall = Num(big->child, "measured_to_s") - Num(big->child, "measured_from_s");
    std::printf(
        "\n   The loader's window, %d blocks, %.2f s (the update timer ticked %.1f times a second):\n",
        big->blocks, wall, Num(big->child, "timer_ticks") / wall);
    // Printed before the reference is checked, so the loader's own table is kept even when the
    // reference program failed.
    const double loader = PrintThreadTable(big->threads, wall);
    if (!bare.problem.empty()) {
        std::printf("\n   The reference failed: %s\n", bare.problem.c_str());
        return;
    }
    std::printf("\n   The reference, bench/bare_display, %.2f s (%.0f ticks):\n", bare.wall(),
                Num(bare.printed, "ticks"));
    const double reference = PrintThreadTable(bare.threads, bare.wall());
    // Each total is divided by its own span, as the two runs need not last equally long.
    const double share = loader / wall, refShare = reference / bare.wall();
    // Either limit is enough. A window at 0.8% beside a bare program at 0.7% passes as 1.14 times;
    // one at 0.4% passes by the fixed limit even if the bare program needs only 0.1%.
    std::printf(
        "\n   target: the window at or under 0.5 %% of a core, or within 1.2 times the bare program:\n"
        "   %.3f %% of a core, %.2f times the bare program's %.3f %% -> %s\n",
        share * 100, share / refShare, refShare * 100, Verdict(share <= 0.005 || share <= 1.2 * refShare));
}

void PrintScan(const ScanRow& row, int repeats)
{
    // The heading comes before the check for a problem, so a failure is printed under the section
    // it belongs to.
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
    // The child sends one figure per Start in a single text; the first in the list is shown apart
    // from the median as "first s".
    const auto wall = Split(Str(row.child, "start_s"));
    const auto cpu = Split(Str(row.child, "start_cpu_s"));
    // Two ports of 0.1 s make 0.2 s, so a median of 0.215 s prints as 15 ms of excess. The absent
    // ports add nothing to the floor.
    const double floor = std::size(SCAN_COMS) * LOADER_SCAN_PAUSE;
    std::printf(
        "   ports opened  first s  median s  worst s  median excess ms  median CPU ms  worst CPU ms\n");
    std::printf("   %12s  %7.4f  %8.4f  %7.4f  %16.1f  %13.1f  %12.1f\n", Str(row.child, "opened").c_str(),
                wall.empty() ? 0 : wall.front(), Median(wall), Worst(wall), (Median(wall) - floor) * 1e3,
                Median(cpu) * 1e3, Worst(cpu) * 1e3);
    std::printf("   (99 ports tried per Start; the absent ones fail at once, without a pause)\n");
}

// Measures nothing itself: it takes the CPU rate of the timer and the mean lateness of a pause,
// both found in isolation, and scales them to the length of each Linux update to see how much of
// its figures they explain.
void PrintDiagnostics(const Figures& f, double seconds, const std::vector<UpdateRow>& rows)
{
    std::printf("\n5. What an update's CPU and excess are made of (another fresh process, no instrument,\n"
                "   %.0f s per item):\n\n",
                seconds);
    if (Str(f, "problem") != "none") {
        std::printf("   failed: %s\n", Str(f, "problem").c_str());
        return;
    }
    // CPU seconds per second of running, so the two items compare directly: 0.06 s used in 20 s is
    // 0.003, printed as 3 ms per s. The idle rate is not taken off the timer's.
    const double idle = Num(f, "idle_cpu_s") / seconds, timer = Num(f, "timer_cpu_s") / seconds;
    const auto late = Split(Str(f, "pause_late_s"));
    double lateSum = 0;
    for (double l : late)
        lateSum += l;
    // The mean, not the median, is what scales: multiplied by a number of pauses it gives their
    // total lateness, rare long ones included.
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
        // The timer's part is its rate times this wall time: 0.003 over 60 s is 0.18 s of CPU, to
        // be read against the UI thread's measured total.
        const double wall = Num(r.child, "wall_s");
        double stream = 0;
        for (const auto& b : r.record.blocks)
            stream += b.lastByte - b.firstByte;
        // The same excess as in section 1's stream segment. For 8 blocks, a mean lateness of 0.5
        // ms over 1016 pauses predicts 0.508 s; an excess well above the prediction has another
        // cause than late pauses.
        const double streamExcess = stream - r.blocks * (CHUNKS_PER_BLOCK - 1) * LOADER_CHUNK_PAUSE;
        std::printf("   %d blocks: the timer's display accounts for ~%.3f s of the UI thread's %.3f s CPU"
                    " (%.2f%% of wall alone);\n"
                    "             late pauses account for ~%.3f s of the block streams' %.3f s excess\n",
                    r.blocks, timer * wall, Num(r.child, "cpu_ui_thread_s"), timer * 100,
                    lateMean * r.blocks * (CHUNKS_PER_BLOCK - 1), streamExcess);
    }
}

} // namespace bench
