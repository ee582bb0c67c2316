// The benchmark's measuring helpers: the clock, the CPU time and peak memory
// of this process or of the calling thread, the median and worst of a series,
// and the "key value" lines a measuring child prints on stdout and the parent
// reads back.
//
// Used by update_bench's children and its parent, each on its calling thread.
#pragma once

#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/time.h>
#include <vector>

namespace bench {

// Seconds on the steady clock.
double Now();

double Seconds(const timeval& tv);

struct Cpu {
    double user = 0, system = 0;
    double total() const { return user + system; }
};

// getrusage of RUSAGE_SELF (the whole process) or RUSAGE_THREAD (the caller).
Cpu CpuOf(int who);

// ru_maxrss of this process, in KiB.
long MaxRssKib();

// A series as "v1,v2,..." (six decimals), and back.
std::string Join(const std::vector<double>& values);
std::vector<double> Split(const std::string& list);

// Both 0 for an empty series.
double Median(std::vector<double> v);
double Worst(const std::vector<double>& v);

// A child's figures, one "key value" line each on stdout.
void PrintKey(const char* key, const std::string& value);
void PrintKey(const char* key, double value);
void PrintKey(const char* key, long value);

// What a child printed, by key.
using Figures = std::map<std::string, std::string>;

Figures ParseFigures(const std::string& out);

// The figure as a number; 0 when it was not reported.
double Num(const Figures& f, const std::string& key);

// The figure as printed; "(not reported)" when it was not.
std::string Str(const Figures& f, const std::string& key);

} // namespace bench
