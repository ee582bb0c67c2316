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
// 7. Ports that appear together while the prompt is up.
void PrintBurst(const Figures& f, int count);

// A reference program measured beside the loader (bench/bare_*.cpp): what it
// printed and its threads.
struct Reference {
    std::string problem;
    Figures printed;
    std::vector<ThreadUse> threads;
    double wall() const { return Num(printed, "measured_to_s") - Num(printed, "measured_from_s"); }
};
// Runs a reference program for `seconds`, its threads watched.
Reference RunReference(const std::string& program, double seconds);

// Where the CPU goes, thread by thread, over `wall` seconds: one row per role
// (bench/thread_watch.h), with its share of a core, its wake-ups per second
// and its CPU per wake-up; returns the total CPU.
double PrintThreadTable(const std::vector<ThreadUse>& uses, double wall);

// 8. Where the window's CPU goes during the largest update, beside the bare Qt
// program's.
void PrintQuiet(const std::vector<UpdateRow>& rows, const Reference& bare);

} // namespace bench
