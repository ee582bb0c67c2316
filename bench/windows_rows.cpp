/*
 * Measures whole updates of the Windows build through two processes. RunWindowsUpdate prepares a
 * folder and starts this same program again inside a Wine session; there MeasureWindowsUpdate does
 * the measuring and prints its figures as key and value lines. These come back as the row's child
 * figures, which JudgeUpdate checks and PrintWindowsProcesses looks up by key. A key renamed on
 * one side must therefore be renamed on the other.
 */
#include "bench/windows_rows.h"

#include "base/settings.h"
#include "tests/support/loader_files.h"
#include "bench/measure.h"
#include "bench/setup.h"
#include "bench/wine_update.h"
#include "serial/port_map.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace bench {

namespace {

// Runs a command inside a Wine session of a Windows build tree.
constexpr const char* WINE_SESSION = LOADER_SOURCE_DIR "/tools/wine/session.sh";

} // namespace

// Returns 0 even when the update failed: the failure travels to the parent in the "problem"
// figure.
int MeasureWindowsUpdate(const std::string& dir, const std::string& sim, const std::string& floor, int blocks)
{
    bench::WineUpdateRun run;
    run.folder = dir;
    run.executable = (fs::path(dir) / WINDOWS_EXECUTABLE).string();
    run.sim = sim;
    run.com = SIM_COM;
    run.blocks = blocks;
    // getenv gives null for an unset variable, and a std::string must not be built from null.
    const char* prefix = std::getenv("WINEPREFIX");
    run.prefix = prefix ? prefix : "";
    run.bannerInterval = BANNER_INTERVAL;
    const auto figures = bench::MeasureWineUpdate(run);
    for (const auto& [key, value] : figures)
        PrintKey(key.c_str(), value);
    // Then the reference, for as long as the update took, on the next port.
    const auto wall = figures.find("wall_s");
    // at() throws if there is no "problem" entry, so MeasureWineUpdate has to supply one each
    // time. When the reference is skipped no floor figures are printed, and the parent's report
    // then says "not started".
    if (figures.at("problem") == "none" && wall != figures.end() && !floor.empty())
        for (const auto& [key, value] :
             bench::MeasureWineFloor(floor, run.prefix, SIM_COM + 1, std::stod(wall->second)))
            PrintKey(key.c_str(), value);
    std::fflush(stdout);
    return 0;
}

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
    // The copy is tried only into a folder that is ready; ec stays clear when it is skipped, so
    // the test below needs both conditions.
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
    // The session script gets the build tree first, then the command to run in it.
    // --measure-windows together with --dir is what sends main into MeasureWindowsUpdate.
    row.child = RunChild(WINE_SESSION,
                         {build.dir, self, "--measure-windows", std::to_string(blocks), "--dir", dir.path(),
                          "--sim", build.sim(), "--floor", build.floor()},
                         150.0 + 20.0 * blocks, &exitCode);
    JudgeUpdate(row, dir, exitCode, padded);
    return row;
}

void PrintWindowsProcesses(const std::vector<UpdateRow>& rows)
{
    const auto windows = RowsOf(rows, WINDOWS_BUILD);
    // Set by the first good row, so a report with no good row prints no heading.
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
        // Shares are of one CPU over the update's wall time: 0.6 s in 30 s is 2.00%.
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
        // An empty text means the reference never reported; both that and a named problem skip the
        // comparison.
        if (const std::string problem = Str(f, "floor_problem"); problem != "none") {
            std::printf("   Windows, %d blocks: no reference run: %s\n", r->blocks,
                        problem.empty() ? "not started" : problem.c_str());
            continue;
        }
        const double share = (Num(f, "cpu_user_s") + Num(f, "cpu_sys_s")) / Num(f, "wall_s") * 100;
        // With 1.5 s of CPU in 30 s the loader's share is 5%; a reference at 0.6 s in 30 s is 2%,
        // so 2.50 times is printed. A reference share of 0 prints 0.00 rather than dividing by it.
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

} // namespace bench
