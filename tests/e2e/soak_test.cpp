// Soak: twenty updates in a row in one loader process, successes and failures
// alternating, against the simulated instrument at the protocol's real pacing.
// Every update opens a pseudo-terminal, a port-map file, an eventfd, a worker
// thread and a prompt panel and must give all of them back: after the last
// update the process holds exactly the descriptors it held after the first,
// and its resident memory has not grown beyond a small slack.
#include "base/languages.h"
#include "base/paths.h"
#include "app/startup.h"
#include "image/image.h"
#include "tests/support/sim_process.h"
#include "tests/support/loader_fixture.h"
#include "tests/support/temp_dir.h"
#include "app/controls.h"
#include "ui/panel.h"
#include "ui/panel_observe.h"
#include "serial/port_map.h"
#include "update/update_record.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace ui::main_panel;

namespace {

constexpr int kUpdates = 20;
constexpr std::size_t kOneBlock = 1000;
constexpr std::size_t kTwoBlocks = BLOCK_SIZE + 5;
// Resident memory may move by a few pages between two samples for reasons
// that are not leaks: malloc keeps freed chunks of the worker thread's arena
// and of Qt's text layout of the log, and returns them to the system in its
// own time. 2 MiB is far above that jitter and far below what one leaked
// image buffer, worker stack (8 MiB) or panel per update would add over
// nineteen updates.
constexpr long kRssSlackKiB = 2048;

// What each open descriptor of this process points at, by descriptor number.
std::vector<std::string> OpenDescriptors()
{
    std::vector<std::string> open;
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
        entries.push_back(entry.path());
    for (const auto& path : entries) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(path, ec);
        if (!ec) // the iterator's own descriptor is gone by now
            open.push_back(path.filename().string() + " -> " + target.string());
    }
    return open;
}

std::string Listed(const std::vector<std::string>& descriptors)
{
    std::string text;
    for (const auto& d : descriptors)
        text += "  " + d + "\n";
    return text;
}

// The toolkit's helper threads: it starts them on its own when it first draws
// certain things, and ends them after they have idled for a while. Each holds
// one descriptor (the eventfd that wakes its event dispatcher).
int ToolkitPoolThreads()
{
    int count = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task"))
        count += ReadFile((task.path() / "comm").string()) == "Thread (pooled)\n";
    return count;
}

// The names of this process's threads.
std::string Threads()
{
    std::string names;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::string name = ReadFile((task.path() / "comm").string());
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        names += (names.empty() ? "" : ", ") + name;
    }
    return names;
}

long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

struct Kind {
    const char* name;
    std::size_t imageSize;
    std::vector<std::string> flags;
    bool succeeds;
    std::size_t blocksKept;
};

// Even updates succeed; odd ones fail, alternately at once and after a block.
const Kind& KindOf(int update)
{
    static const std::vector<Kind> kinds{
        {"success", kOneBlock, {}, true, 1},
        {"ERROR answering START", kOneBlock, {"--error-on-start"}, false, 0},
        {"success", kOneBlock, {}, true, 1},
        {"ERROR after block 1 of 2", kTwoBlocks, {"--error-after-block", "1"}, false, 1},
    };
    return kinds[static_cast<std::size_t>(update) % kinds.size()];
}

class Soak : public LoaderInstallation {
protected:
    // One whole update of the given kind; checks its outcome on screen and in the instrument.
    void RunOne(int update)
    {
        const Kind& kind = KindOf(update);
        SCOPED_TRACE("update " + std::to_string(update + 1) + ": " + kind.name);
        const std::string padded = WriteImage(kind.imageSize, static_cast<unsigned>(update));
        const std::string out = dir.file("programmed.bin");
        fs::remove(out);
        ui::ClearMessageBoxes();
        {
            SimProcess sim;
            std::vector<std::string> args{"--com",           "7",  "--port-map",      dir.file(PORT_MAP_FILE),
                                          "--image-out",     out,  "--banner-repeat", "0.5",
                                          "--start-timeout", "60", "--strict-pacing"};
            args.insert(args.end(), kind.flags.begin(), kind.flags.end());
            ASSERT_TRUE(sim.Start(std::string(LOADER_OUTPUT_DIR) + "/sim_instrument", args));
            ASSERT_EQ(ui::ClickControl(MainPanel, START), 0);
            ASSERT_TRUE(ui::ProcessEventsUntil([] { return Update.BootDetected == 1; }, 30.0));
            ASSERT_TRUE(ui::ProcessEventsUntil([] { return Update.BootDetected == 0; }, 120.0));
            EXPECT_EQ(sim.Wait(30), kind.succeeds ? 0 : 1);
        }
        const std::string log = state(LOG).text;
        if (kind.succeeds) {
            EXPECT_NE(log.find("Operation successful ...\n"), std::string::npos) << log;
            EXPECT_EQ(state(GAUGE).fillColor, ui::COLOR_GREEN);
            EXPECT_TRUE(ui::MessageBoxesShown().empty());
        } else {
            EXPECT_NE(log.find(Text(TransferInterrupted)), std::string::npos) << log;
            EXPECT_EQ(ui::MessageBoxesShown().size(), 1u);
        }
        EXPECT_TRUE(ReadFile(out) == padded.substr(0, kind.blocksKept * BLOCK_SIZE));
        EXPECT_EQ(Update.BootPort.load(), 0);
        EXPECT_FALSE(state(START).dimmed);
        // Each update leaves its report; its writer is done before the next
        // update (and before the descriptors are counted).
        const nlohmann::json report = LastReport();
        ASSERT_TRUE(report.is_object()) << "no report for update " << update + 1;
        EXPECT_EQ(report["outcome"]["result"], kind.succeeds ? "success" : "failure");
    }
};

TEST_F(Soak, TwentyUpdatesGiveBackWhatTheyTake)
{
    std::vector<std::string> fdsAfterFirst;
    int poolAfterFirst = 0;
    long rssAfterFirst = 0;
    const auto began = std::chrono::steady_clock::now();
    for (int update = 0; update < kUpdates; ++update) {
        RunOne(update);
        if (HasFatalFailure())
            return;
        const auto fds = OpenDescriptors();
        const long rss = ResidentKiB();
        std::printf("soak: update %2d %-26s descriptors %d, VmRSS %ld KiB, threads: %s\n", update + 1,
                    KindOf(update).name, static_cast<int>(fds.size()), rss, Threads().c_str());
        if (update == 0) {
            fdsAfterFirst = fds;
            poolAfterFirst = ToolkitPoolThreads();
            rssAfterFirst = rss;
        }
    }
    const auto fdsAfterLast = OpenDescriptors();
    const long rssAfterLast = ResidentKiB();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("soak: %d updates in %.1f s; descriptors %d -> %d; VmRSS %ld -> %ld KiB (%+ld KiB)\n",
                kUpdates, seconds, static_cast<int>(fdsAfterFirst.size()),
                static_cast<int>(fdsAfterLast.size()), rssAfterFirst, rssAfterLast,
                rssAfterLast - rssAfterFirst);
    std::fflush(stdout);

    // Exactly the same descriptors, once the toolkit's own helper threads are
    // accounted for (the figures above show how many there were).
    const int poolAfterLast = ToolkitPoolThreads();
    EXPECT_EQ(static_cast<int>(fdsAfterLast.size()) - poolAfterLast,
              static_cast<int>(fdsAfterFirst.size()) - poolAfterFirst)
        << "toolkit pool threads " << poolAfterFirst << " -> " << poolAfterLast
        << "\nafter the first update:\n"
        << Listed(fdsAfterFirst) << "after the last:\n"
        << Listed(fdsAfterLast);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers hold freed memory back on purpose (quarantine, shadow and
    // history pages), so resident memory says nothing about leaks there; the
    // figures are printed all the same.
    std::printf("soak: resident memory not compared under a sanitizer\n");
#else
    EXPECT_LE(rssAfterLast - rssAfterFirst, kRssSlackKiB) << "resident memory grew";
#endif
}

} // namespace
