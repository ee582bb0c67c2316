/*
 * Runs each measurement from the parent's side: prepare a scratch directory, write the port map
 * and other inputs, re-execute the program as a child, then turn its figures into a row or a map.
 * RunChild is the shared step, and it makes sure a "problem" entry exists, with "none" meaning
 * success. Updates are also judged against the files the instrument leaves in the directory, so
 * the ScratchDir must outlive both the child and the judging. Failures are returned as problem
 * text, and the first one found is the one reported.
 */
#include "bench/runs.h"

#include "tests/support/child_process.h"
#include "tests/support/loader_files.h"
#include "bench/setup.h"
#include "image/image.h"
#include "serial/port_map.h"
#include "serial/serial.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace bench {

using support::ChildProcess;

// Failure is reported through ok() instead of an exception: ok_ turns true only after both the
// directory and the copy have succeeded. Callers test it before using path() or file(), which
// return empty strings when there is no directory.
ScratchDir::ScratchDir(const std::string& uirSource)
{
    try {
        dir_ = std::make_unique<TempDir>("update-bench");
    } catch (const std::exception&) {
        return;
    }
    if (std::getenv("UPDATE_BENCH_KEEP"))
        dir_->Keep();
    std::error_code ec;
    fs::copy_file(uirSource, dir_->path() / "loaderRV2207-KD818.uir", ec);
    ok_ = !ec;
}

Figures RunChild(const std::string& program, const std::vector<std::string>& args, double limit,
                 int* exitCode, std::vector<ThreadUse>* threads)
{
    ChildProcess child;
    if (!child.Start(program, args)) {
        *exitCode = -1;
        return {{"problem", "cannot start " + program}};
    }
    std::unique_ptr<ThreadWatch> watch;
    // The watch needs the child's pid, so it can only begin once Start has succeeded.
    if (threads)
        watch = std::make_unique<ThreadWatch>(child.pid());
    // Output is collected before Wait, so a child that prints a lot is not left blocked on a full
    // pipe while the parent waits for it to exit.
    const std::string out = child.ReadAll();
    if (watch)
        watch->Stop(); // the child has closed its output: its measured work is over
    *exitCode = child.Wait(limit);
    Figures f = ParseFigures(out);
    // Without both instants there is no interval to attribute, and the caller's vector is left as
    // it was.
    if (watch && f.count("measured_from_s") && f.count("measured_to_s"))
        *threads = watch->Between(Num(f, "measured_from_s"), Num(f, "measured_to_s"));
    // A child that died before printing its verdict gets one here, so callers can treat anything
    // other than "none" as a failure.
    if (!f.count("problem"))
        f["problem"] = "the measuring child reported nothing (exit status " + std::to_string(*exitCode) + ")";
    return f;
}

// The pointers refer to elements of `rows`, so they hold only while that vector is alive and not
// resized.
std::vector<const UpdateRow*> RowsOf(const std::vector<UpdateRow>& rows, const std::string& build)
{
    std::vector<const UpdateRow*> of;
    for (const auto& r : rows)
        if (r.build == build)
            of.push_back(&r);
    return of;
}

std::string WriteUpdateImage(const ScratchDir& dir, int blocks)
{
    // The last block gets just 1000 bytes, which makes the padding part of what is checked: three
    // blocks means a file of 2 * BLOCK_SIZE + 1000 bytes.
    return support::WriteImageFile(
        dir.file(IMAGE_FILE_NAME),
        support::PatternText((blocks - 1) * BLOCK_SIZE + 1000, static_cast<unsigned>(blocks)));
}

// The checks run from cause to consequence and stop at the first failure: the child's own problem,
// its exit code, the record's problem, the block count, then the programmed bytes. A child that
// failed would usually upset the later checks too, and its own message says more.
void JudgeUpdate(UpdateRow& row, const ScratchDir& dir, int exitCode, const std::string& padded)
{
    const int blocks = row.blocks;
    row.record = bench::ReadUpdateRecord(dir.file("record.txt"));
    if (Str(row.child, "problem") != "none")
        row.problem = Str(row.child, "problem");
    else if (exitCode != 0)
        row.problem = "the measuring child exited with " + std::to_string(exitCode);
    else if (!row.record.problem.empty())
        row.problem = row.record.problem;
    else if (static_cast<int>(row.record.blocks.size()) != blocks)
        row.problem = "the record shows " + std::to_string(row.record.blocks.size()) + " blocks";
    else if (ReadFile(dir.file("programmed.bin")) != padded)
        row.problem = "the instrument's programmed image differs from the padded file";
    // Delays are taken from whatever blocks were recorded, even when the row already has a
    // problem, so the series can be shorter than row.blocks.
    for (const auto& b : row.record.blocks)
        row.dataDelays.push_back(b.firstByte - b.dataAsked);
}

UpdateRow RunUpdate(const std::string& self, const std::string& uir, const std::string& sim, int blocks,

                    const std::vector<std::string>& modes)
{
    UpdateRow row;
    row.blocks = blocks;
    ScratchDir dir(uir);
    if (!dir.ok()) {
        row.problem = "cannot prepare a scratch directory";
        return row;
    }
    // Every port unmapped: the simulated instrument maps its own, and the
    // machine's own serial devices are never touched.
    support::WritePortMap(dir.file(PORT_MAP_FILE));
    const std::string padded = WriteUpdateImage(dir, blocks);

    int exitCode = 0;
    std::vector<std::string> childArgs{
        "--measure-update", std::to_string(blocks), "--dir", dir.path(), "--sim", sim};
    childArgs.insert(childArgs.end(), modes.begin(), modes.end());
    // The limit grows with the size of the update: three blocks allow 120 + 20 * 3 = 180 seconds.
    row.child = RunChild(self, childArgs, 120.0 + 20.0 * blocks, &exitCode, &row.threads);
    JudgeUpdate(row, dir, exitCode, padded);
    return row;
}

ScanRow RunScan(const std::string& self, const std::string& uir, const std::string& sim, int repeats)
{
    ScanRow row;
    ScratchDir dir(uir);
    if (!dir.ok()) {
        row.problem = "cannot prepare a scratch directory";
        return row;
    }
    // All 99 ports mapped; the simulators then replace two of the lines with their pseudo-terminals.
    std::string map = "# update_bench: every port mapped, two present\n";
    // Each port first gets a path of its own containing "absent-tty", the text the count below
    // looks for.
    for (int port = FIRST_PORT; port <= LAST_PORT; ++port)
        map += "COM" + std::to_string(port) + " = " + dir.file("absent-tty" + std::to_string(port)) + "\n";
    WriteFile(dir.file(PORT_MAP_FILE), map);

    std::vector<std::unique_ptr<ChildProcess>> sims;
    for (int com : SCAN_COMS) {
        auto s = std::make_unique<ChildProcess>();
        // Quiet instruments: no banner while the benchmark runs, so Start only scans.
        const std::vector<std::string> args{
            "--com", std::to_string(com), "--port-map", dir.file(PORT_MAP_FILE), "--banner-delay",
            "3600",  "--start-timeout",   "3600"};
        // Waiting up to 10 seconds for a first line holds back the next simulator, and the reading
        // of the map, until this one has reported.
        if (!s->Start(sim, args) || s->ReadLine(10).empty()) {
            row.problem = "the simulated instrument on COM" + std::to_string(com) + " did not start";
            return row;
        }
        sims.push_back(std::move(s));
    }
    // The map is read back from disk because the simulators have changed it since it was written;
    // each comparison adds 0 or 1, so the row counts what the child will really meet.
    std::istringstream lines(ReadFile(dir.file(PORT_MAP_FILE)));
    std::string line;
    while (std::getline(lines, line)) {
        row.absent += line.find("absent-tty") != std::string::npos;
        row.present += line.find("/dev/pts/") != std::string::npos;
    }

    int exitCode = 0;
    row.child =
        RunChild(self, {"--measure-scan", std::to_string(repeats), "--dir", dir.path()}, 120.0, &exitCode);
    // The instruments must stay up until the child has finished scanning, and are stopped before
    // the scratch directory holding their map goes away.
    for (auto& s : sims) {
        s->Signal(SIGTERM);
        s->Wait(10);
    }
    if (Str(row.child, "problem") != "none")
        row.problem = Str(row.child, "problem");
    else if (exitCode != 0)
        row.problem = "the measuring child exited with " + std::to_string(exitCode);
    return row;
}

Figures RunBurst(const std::string& self, const std::string& uir, int count)
{
    ScratchDir dir(uir);
    if (!dir.ok())
        return {{"problem", "cannot prepare a scratch directory"}};
    std::string map = "# update_bench: ports that appear together while the prompt is up\n";
    // This gives `count` consecutive ports starting at BURST_FIRST_COM; only their paths are named
    // here, nothing is created at them.
    for (int i = 0; i < count; ++i) {
        const int com = BURST_FIRST_COM + i;
        map += "COM" + std::to_string(com) + " = " + dir.file("burst-tty" + std::to_string(com)) + "\n";
    }
    WriteFile(dir.file(PORT_MAP_FILE), map);
    int exitCode = 0;
    Figures f =
        RunChild(self, {"--measure-burst", std::to_string(count), "--dir", dir.path()}, 90.0, &exitCode);
    // The exit code is used only when the child claimed success, so a more specific problem it
    // printed is kept.
    if (exitCode != 0 && Str(f, "problem") == "none")
        f["problem"] = "the measuring child exited with " + std::to_string(exitCode);
    return f;
}

Figures RunIdle(const std::string& self, const std::string& uir, double seconds)
{
    ScratchDir dir(uir);
    if (!dir.ok())
        return {{"problem", "cannot prepare a scratch directory"}};
    support::WritePortMap(dir.file(PORT_MAP_FILE));
    int exitCode = 0;
    // The limit is a fixed minute plus three times the length of one piece: 10 seconds each allows
    // 60 + 3 * 10 = 90.
    Figures f = RunChild(self, {"--measure-idle", std::to_string(seconds), "--dir", dir.path()},
                         60.0 + 3 * seconds, &exitCode);
    // As in RunBurst, a bad exit overrides "none" but not a problem the child named itself.
    if (exitCode != 0 && Str(f, "problem") == "none")
        f["problem"] = "the measuring child exited with " + std::to_string(exitCode);
    return f;
}

} // namespace bench
