// The Windows rows: whole updates of the Windows build (a BUILD_DIR as
// tools/build-windows.sh makes it) under Wine. The parent installs the real
// executable in a scratch product folder and runs a child of this program
// inside a Wine session of that build tree (tools/wine/session.sh); the child
// starts the program under Wine, presses Start as a user would and measures
// the Wine process from Linux (bench/wine_update.h), then runs the reference
// program for as long. The rows are judged like the Linux rows
// (bench/runs.h); their figures outside the program's process are printed
// here.
//
// Used on update_bench's main thread, the child inside the Wine session.
#pragma once

#include "bench/runs.h"
#include "bench/setup.h"

#include <string>
#include <vector>

namespace bench {

// Inside a Wine session: one whole update of the Windows program installed in
// `dir` (bench/wine_update.h), then the reference program `floor`.
int MeasureWindowsUpdate(const std::string& dir, const std::string& sim, const std::string& floor,
                         int blocks);

// The Windows build's files, as tools/build-windows.sh makes them.
struct WindowsBuild {
    std::string dir; // BUILD_DIR
    std::string executable() const { return dir + "/loader/" + WINDOWS_EXECUTABLE; }
    std::string uir() const { return dir + "/loader/loaderRV2207-KD818.uir"; }
    std::string sim() const { return dir + "/tools/sim/sim_instrument"; }
    std::string floor() const { return dir + "/bench/wine_floor.exe"; }
};

// One whole update of the Windows program under Wine, measured by a child.
UpdateRow RunWindowsUpdate(const std::string& self, const WindowsBuild& build, int blocks);

// The Windows rows' figures outside the program's process (the wineserver,
// the other Wine processes, the program's whole life) and the reference's.
void PrintWindowsProcesses(const std::vector<UpdateRow>& rows);

} // namespace bench
