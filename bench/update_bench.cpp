// update_bench: figures for whole updates and for Start, measured against the
// simulated instrument on pseudo-terminals at the protocol's real pacing.
// It prints; it never fails on a figure. The targets are printed beside the
// figures for the reader to compare.
//
// Owns: the options and the order of the measurements. The first run (no
// --measure-* option) prepares and runs each measurement in a child of its
// own, this program re-executed (bench/runs.h, bench/windows_rows.h), then
// prints the tables (bench/tables.h); a run with a --measure-* option is such
// a child (bench/children.h; --measure-windows inside a Wine session,
// bench/windows_rows.h) and prints its figures as "key value" lines.
//
// With --windows BUILD_DIR it also measures whole updates of the Windows build
// (BUILD_DIR as tools/build-windows.sh makes it) under Wine; its rows are
// printed beside the Linux rows, against the same floor.
#include "bench/children.h"
#include "bench/measure.h"
#include "bench/runs.h"
#include "bench/tables.h"
#include "bench/windows_rows.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace bench;

namespace {

// Returns 2, the exit status for a command line or a set of files that cannot be used, so main can
// return it directly. The text leaves out options main also accepts: --measure-*, --dir, --floor,
// --stall and --zero-stream, which belong to the children's command lines.
int Usage()
{
    std::fprintf(
        stderr,
        "usage: update_bench [--blocks 1,4,8] [--scan-repeats N] [--burst-ports N] [--diagnostic-seconds S]\n"
        "                    [--reference-seconds S] [--bare-display PATH] [--sim PATH]\n"
        "                    [--windows BUILD_DIR [--windows-blocks 1,4,8] [--windows-only]]\n"
        "Measures whole updates against the simulated instrument at the real pacing, and Start\n"
        "with 99 ports mapped, and N ports (20) appearing at once while the prompt is up, and\n"
        "prints the figures, with where the CPU goes thread by thread beside a bare Qt window that\n"
        "shows only the activity digit and the elapsed time (for as long as the largest update, or\n"
        "--reference-seconds; 0 leaves it out). With --windows, also whole updates of the\n"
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
    int burstPorts = 20;
    // A negative value means the length comes from the measured updates, and exactly 0 leaves the
    // reference out, so the two must stay distinct.
    double referenceSeconds = -1; // as long as the largest update
    std::string bareDisplayPath;
    std::string sim = std::string(LOADER_OUTPUT_DIR) + "/sim_instrument";
    std::string dir, floor;
    int measureUpdate = 0, measureScan = 0, measureWindows = 0, measureBurst = 0;
    std::string windowsBuild;
    std::vector<int> windowsBlockCounts;
    bool windowsBlocksGiven = false, windowsOnly = false;
    bool stall = false, zeroStream = false;
    double diagnosticSeconds = 5, measureIdle = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option given last has no value to take, so it matches no branch that needs one and
        // ends in Usage: "update_bench --blocks" exits with 2 instead of reading past argv.
        const bool hasValue = i + 1 < argc;
        if (a == "--blocks" && hasValue) {
            // The list given replaces the default. Values below 1 are dropped and fractions cut,
            // so 0,2.7,4 becomes 2 and 4, and a list of 0 alone leaves no Linux updates to run.
            blockCounts.clear();
            for (double v : Split(argv[++i]))
                if (v >= 1)
                    blockCounts.push_back(static_cast<int>(v));
        } else if (a == "--scan-repeats" && hasValue) {
            scanRepeats = std::atoi(argv[++i]);
        } else if (a == "--reference-seconds" && hasValue) {
            referenceSeconds = std::atof(argv[++i]);
        } else if (a == "--burst-ports" && hasValue) {
            burstPorts = std::atoi(argv[++i]);
        } else if (a == "--measure-burst" && hasValue) {
            measureBurst = std::atoi(argv[++i]);
        } else if (a == "--bare-display" && hasValue) {
            bareDisplayPath = argv[++i];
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
            // Remembered apart from the list, so that a list with nothing usable in it means no
            // Windows updates and not the counts of --blocks.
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
    // From here a child leaves main with its one measurement; it needs both a positive count and
    // --dir. Without --dir the test fails and the program goes on as the parent. The first option
    // that qualifies wins, in the order of these tests.
    if (measureUpdate > 0 && !dir.empty())
        return MeasureUpdate(dir, sim, measureUpdate, stall, zeroStream);
    if (measureWindows > 0 && !dir.empty())
        return MeasureWindowsUpdate(dir, sim, floor, measureWindows);
    if (measureScan > 0 && !dir.empty())
        return MeasureScan(dir, measureScan);
    if (measureBurst > 0 && !dir.empty())
        return MeasureBurst(dir, measureBurst);
    if (measureIdle > 0 && !dir.empty())
        return MeasureIdle(dir, measureIdle);

    // The link names the running binary itself, so children are started from the same program
    // whatever argv[0] held or the current directory is.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    if (bareDisplayPath.empty())
        bareDisplayPath = (fs::path(self).parent_path() / "bare_display").string();
    const std::string uir = std::string(LOADER_OUTPUT_DIR) + "/loaderRV2207-KD818.uir";
    const bool onLinux = !windowsOnly;
    // An empty path stays empty, since that is the mark for no Windows build tested below. A
    // relative one is made absolute: out/win given in /work becomes /work/out/win.
    const WindowsBuild windows{windowsBuild.empty() ? std::string() : fs::absolute(windowsBuild).string()};
    // Done after the parsing, so the counts of --blocks are taken over wherever that option stood
    // on the command line.
    if (!windowsBlocksGiven)
        windowsBlockCounts = blockCounts;
    if (windowsOnly && windows.dir.empty())
        return Usage();
    // Checked before anything runs, so a missing file costs no measuring time; 2 sets it apart
    // from the 1 of a failed measurement.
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

    // Read before the runs add load of their own; PrintMachine gets it beside a second reading
    // taken after them.
    const std::string loadBefore = LoadAverage();
    std::vector<UpdateRow> rows;
    // With --windows-only the list is empty and the loop does nothing. Progress goes to stderr,
    // apart from the figures. The estimate for 8 blocks is 8 * 6.8 + 2 = 56.4, shown as 56 s.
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
    // Kept out of rows, so these extra updates do not enter the update tables or set the
    // reference's length. The pair differs only in --zero-stream.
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

    Figures burst;
    if (onLinux && burstPorts > 0) {
        std::fprintf(stderr, "update_bench: %d ports appearing at once while the prompt is up ...\n",
                     burstPorts);
        burst = RunBurst(self, uir, burstPorts);
    }

    Reference bareDisplay;
    if (onLinux && referenceSeconds != 0) {
        double seconds = referenceSeconds;
        for (const UpdateRow* r : RowsOf(rows, LINUX_BUILD))
            if (seconds < 0 && r->problem.empty())
                seconds =
                    std::max(seconds, Num(r->child, "measured_to_s") - Num(r->child, "measured_from_s"));
        // No update gave a length, for instance because each one failed: 20 s is used instead.
        if (seconds <= 0)
            seconds = 20;
        std::fprintf(stderr, "update_bench: the reference, a bare Qt window, %.0f s ...\n", seconds);
        bareDisplay = RunReference(bareDisplayPath, seconds);
    }

    Figures diagnostics;
    if (onLinux && diagnosticSeconds > 0) {
        std::fprintf(stderr, "update_bench: the pieces of an update's CPU, about %.0f s ...\n",
                     3 * diagnosticSeconds);
        diagnostics = RunIdle(self, uir, diagnosticSeconds);
    }

    // Printing waits until each measurement has ended. The second load reading is taken here, as
    // the argument is evaluated, so nothing that measures may be moved below this line.
    PrintMachine(loadBefore, LoadAverage(), onLinux, !windows.dir.empty());
    PrintUpdates(rows);
    PrintDataDelays(rows);
    PrintResources(rows);
    // The optional sections below test the same conditions as the runs above, so a skipped
    // measurement prints no table of empty figures.
    if (onLinux && scanRepeats > 0)
        PrintScan(scan, scanRepeats);
    if (onLinux && diagnosticSeconds > 0)
        PrintDiagnostics(diagnostics, diagnosticSeconds, rows);
    if (onLinux)
        PrintStalls(stallRows);
    if (onLinux && burstPorts > 0)
        PrintBurst(burst, burstPorts);
    if (onLinux && referenceSeconds != 0)
        PrintQuiet(rows, bareDisplay);
    // Two conventions meet here: rows and the scan carry an empty problem on success, while burst
    // and diagnostics hold the word "none". Those two are tested only if they ran, because figures
    // never filled in have no "none" and would count as a failure.
    bool failed = !scan.problem.empty() || (onLinux && burstPorts > 0 && Str(burst, "problem") != "none") ||
                  (onLinux && diagnosticSeconds > 0 && Str(diagnostics, "problem") != "none");
    for (const auto& r : rows)
        failed = failed || !r.problem.empty();
    for (const auto& r : stallRows)
        failed = failed || !r.problem.empty();
    // A figure far from its target is still a figure; only a run that could not measure fails.
    return failed ? 1 : 0;
}
