// The printed tables: the machine, then per section the figures of the rows
// measured, each beside its floor and its target. They print; they never fail
// on a figure.
//
// Used on update_bench's main thread, once every measurement has ended.
#pragma once

#include "bench/measure.h"
#include "bench/runs.h"

#include <string>
#include <vector>

namespace bench {

// /proc/loadavg's 1, 5 and 15 minutes.
std::string LoadAverage();

void PrintMachine(const std::string& loadBefore, const std::string& loadAfter, bool onLinux, bool onWindows);

// 1. Update wall time against the floor, and where the time goes.
void PrintUpdates(const std::vector<UpdateRow>& rows);
// 2. "LOAD DATA" -> the block's first data byte.
void PrintDataDelays(const std::vector<UpdateRow>& rows);
// 3. The loader's process: CPU and memory.
void PrintResources(const std::vector<UpdateRow>& rows);
// 4. Start with 99 ports mapped.
void PrintScan(const ScanRow& row, int repeats);
// 5. What an update's CPU and excess are made of.
void PrintDiagnostics(const Figures& f, double seconds, const std::vector<UpdateRow>& rows);
// 6. The longest hold of the event loop.
void PrintStalls(const std::vector<UpdateRow>& rows);

} // namespace bench
