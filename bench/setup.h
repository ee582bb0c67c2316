// What the benchmark measures with: the ports the simulated instruments take,
// the instrument's announcements, and the Windows program's name. Shared by
// update_bench's children, its parent and its printed tables.
#pragma once

namespace bench {

inline constexpr int SIM_COM = 7;
inline constexpr int ZERO_STREAM_COM = 3;
inline constexpr int SCAN_COMS[] = {3, 7};
// The ports of the burst: mapped to names where nothing is at Start, then all
// made at once while the prompt is up.
inline constexpr int BURST_FIRST_COM = 11;
inline constexpr double BANNER_INTERVAL = 0.5; // the instrument announces itself twice a second until START
inline constexpr const char* WINDOWS_EXECUTABLE = "loaderRV2207-KD818.exe";

} // namespace bench
