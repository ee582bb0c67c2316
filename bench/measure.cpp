/*
 * Supplies the benchmark's clock and resource readings, its series statistics, and both ends of
 * the text exchange between measuring child and parent. A child prints figures through PrintKey,
 * with a series first flattened by Join; the parent turns the captured output into a map with
 * ParseFigures, then reads single entries through Num, Str and Split. No state is kept between
 * calls.
 */
#include "bench/measure.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace bench {

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Seconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; }

Cpu CpuOf(int who)
{
    rusage u{};
    getrusage(who, &u);
    return {Seconds(u.ru_utime), Seconds(u.ru_stime)};
}

long MaxRssKib()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

std::string Join(const std::vector<double>& values)
{
    std::string s;
    char buf[32];
    for (double v : values) {
        // The separator depends on whether anything has been written yet, so {1, 2.5} becomes
        // "1.000000,2.500000" with no comma at either end.
        std::snprintf(buf, sizeof buf, "%s%.6f", s.empty() ? "" : ",", v);
        s += buf;
    }
    return s;
}

std::vector<double> Split(const std::string& list)
{
    std::vector<double> values;
    std::istringstream in(list);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty())
            values.push_back(std::atof(item.c_str()));
    return values;
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    // An even count averages the two middle values: sorted 1, 2, 3, 4 gives (v[1] + v[2]) / 2 =
    // 2.5.
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Worst(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

void PrintKey(const char* key, const std::string& value) { std::printf("%s %s\n", key, value.c_str()); }
void PrintKey(const char* key, double value) { std::printf("%s %.6f\n", key, value); }
void PrintKey(const char* key, long value) { std::printf("%s %ld\n", key, value); }

Figures ParseFigures(const std::string& out)
{
    Figures f;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        // Only the first space splits the line, so a value may itself contain spaces; a line
        // without one is skipped, and a repeated key keeps its last value.
        const auto space = line.find(' ');
        if (space != std::string::npos)
            f[line.substr(0, space)] = line.substr(space + 1);
    }
    return f;
}

double Num(const Figures& f, const std::string& key)
{
    auto it = f.find(key);
    return it == f.end() ? 0.0 : std::atof(it->second.c_str());
}

std::string Str(const Figures& f, const std::string& key)
{
    auto it = f.find(key);
    return it == f.end() ? std::string("(not reported)") : it->second;
}

} // namespace bench
