// One whole update of the Windows build, measured from Linux: the real
// executable started under Wine in a product folder, Start pressed the way a
// user presses it (xdotool: the window found by its title, focused, Alt+S),
// the simulated instrument's exit waited for, then Quit (Alt+Q) and the
// program's end.
//
// The Wine process of a Windows program is a Linux process: its CPU time
// (utime + stime of all its threads, /proc/PID/stat) and peak memory (VmHWM,
// /proc/PID/status) are read from here. The session's wineserver and its other
// Wine processes (services.exe, winedevice.exe, ...) are found by their
// WINEPREFIX and measured on their own.
//
// Runs inside a Wine session (tools/wine/session.sh: WINEPREFIX and DISPLAY
// set), on update_bench's main thread, in a child of its own.
#pragma once

#include <map>
#include <string>
#include <sys/types.h>
#include <utility>

namespace bench {

struct WineUpdateRun {
    std::string folder; // the product folder: executable, user-interface file, settings, port map, image
    std::string executable; // in `folder`
    std::string sim; // sim_instrument, a Linux program
    int com = 0; // the COM port the port map names; the instrument's terminal is linked in as it
    int blocks = 0;
    std::string prefix; // WINEPREFIX of the session
    double bannerInterval = 0.5;
};

// The figures, as "key" -> "value"; "problem" is "none" when the update ran
// to its end and the program quit.
std::map<std::string, std::string> MeasureWineUpdate(const WineUpdateRun& run);

// The reference for the program's CPU time: bench/wine_floor.exe (the least
// a Windows program does of an update's paced work: a 100 ms timer showing a
// digit, 256-byte writes each followed by a 50 ms pause) run under the same
// Wine for `seconds`, writing to a pseudo-terminal linked in as COM`com` that
// is read and emptied here. Its figures as "floor_cpu_s", "floor_wall_s",
// "floor_writes", "floor_ticks", "floor_failed_writes"; "floor_problem" is
// "none" when it ran.
std::map<std::string, std::string> MeasureWineFloor(const std::string& program, const std::string& prefix,
                                                    int com, double seconds);

// VmHWM (peak resident) and VmRSS (resident now) of process `pid`, in KiB;
// -1 when unknown.
std::pair<long, long> ResidentKib(pid_t pid);

// The title the loader's main window has, by which it is found.
inline constexpr const char* LOADER_WINDOW_TITLE = "Loader for RV2207/RV2209/KD818 version 1.08";

} // namespace bench
