// The parent's side of each Linux measurement: a scratch directory per
// measurement (the user-interface file, a port map, a firmware image, the
// simulated instruments it needs), this program re-executed as the measuring
// child so that the child's CPU time and peak memory belong to that
// measurement alone, and the row that judges what the child printed and what
// the instrument recorded. The Windows rows (bench/windows_rows.h) are
// prepared and judged the same way.
//
// Used on update_bench's main thread.
#pragma once

#include "tests/support/temp_dir.h"
#include "bench/measure.h"
#include "bench/sim_record.h"
#include "bench/thread_watch.h"

#include <memory>
#include <string>
#include <vector>

namespace bench {

// A measurement's scratch directory with the user-interface file copied in;
// kept afterwards when UPDATE_BENCH_KEEP is set.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& uirSource);
    bool ok() const { return ok_; }
    std::string path() const { return dir_ ? dir_->path().string() : std::string(); }
    std::string file(const std::string& name) const { return dir_ ? dir_->file(name) : std::string(); }

private:
    std::unique_ptr<TempDir> dir_;
    bool ok_ = false;
};

// Runs `program` (this program again, or the Wine session that runs it) with
// `args`; returns what it printed, parsed. With `threads`, the child's threads
// are watched (bench/thread_watch.h) and what each took between the instants
// it printed as "measured_from_s" and "measured_to_s" is put there.
Figures RunChild(const std::string& program, const std::vector<std::string>& args, double limit,
                 int* exitCode, std::vector<ThreadUse>* threads = nullptr);

constexpr const char* LINUX_BUILD = "Linux";
constexpr const char* WINDOWS_BUILD = "Windows";

struct UpdateRow {
    std::string build = LINUX_BUILD; // which program was measured
    int blocks = 0;
    std::string problem;
    bench::UpdateTimeline record;
    Figures child;
    std::vector<double> dataDelays; // "LOAD DATA" sent -> first data byte, per block
    std::vector<ThreadUse> threads; // Linux: the loader's threads, from Start to the end
};

// The rows of one build, in the order measured.
std::vector<const UpdateRow*> RowsOf(const std::vector<UpdateRow>& rows, const std::string& build);

// Writes the image of a `blocks`-block update into `dir`; returns what the
// instrument must end up with: a file of this size is held as `blocks` blocks,
// its last one padded with 0xFF.
std::string WriteUpdateImage(const ScratchDir& dir, int blocks);

// Reads the instrument's record of a measured update and judges the row.
void JudgeUpdate(UpdateRow& row, const ScratchDir& dir, int exitCode, const std::string& padded);

// One whole update of `blocks` blocks, measured by a child; `modes` are
// passed on to it (--stall, --zero-stream).
UpdateRow RunUpdate(const std::string& self, const std::string& uir, const std::string& sim, int blocks,
                    const std::vector<std::string>& modes = {});

struct ScanRow {
    std::string problem;
    int absent = 0, present = 0;
    Figures child;
};

// Start with all 99 ports mapped, two of them to quiet simulated instruments,
// pressed `repeats` times by a child.
ScanRow RunScan(const std::string& self, const std::string& uir, const std::string& sim, int repeats);

// `count` ports appearing at once while the prompt is up, measured by a child.
Figures RunBurst(const std::string& self, const std::string& uir, int count);

// The pieces of an update's CPU, `seconds` each, measured by a child.
Figures RunIdle(const std::string& self, const std::string& uir, double seconds);

} // namespace bench
