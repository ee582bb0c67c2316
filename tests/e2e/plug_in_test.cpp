// Instruments that come while the connection prompt is up: the loader's real
// panels and event loop (offscreen) against the simulated instrument, its own
// process on a pseudo-terminal that is linked at the port map's name only
// after Start, as a USB port appears when its cable goes in.
#include "base/paths.h"
#include "app/startup.h"
#include "image/image.h"
#include "tests/support/loader_fixture.h"
#include "tests/support/sim_process.h"
#include "app/controls.h"
#include "ui/panel.h"
#include "ui/panel_observe.h"
#include "serial/serial.h"
#include "update/update_record.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace ui::main_panel;

namespace {

constexpr int COM = 7;

struct PlugCase {
    const char* name;
    // An instrument is at the name when Start is pressed, listened to, and
    // pulled (its process ends, its line with it) before the one that updates.
    bool pulledFirst;
};

void PrintTo(const PlugCase& c, std::ostream* os) { *os << c.name; }

class PlugIn : public LoaderInstallation, public ::testing::WithParamInterface<PlugCase> {
protected:
    std::string name() const { return dir.file("instrument"); }

    // Makes (or moves) the link at the mapped name in one step, as udev does.
    void LinkTo(const std::string& device)
    {
        const std::string temporary = name() + ".new";
        fs::remove(temporary);
        fs::create_symlink(device, temporary);
        fs::rename(temporary, name());
    }

    bool StartSim(SimProcess& sim, std::vector<std::string> flags)
    {
        std::vector<std::string> args{"--image-out", dir.file("programmed.bin"), "--start-timeout", "60",
                                      "--strict-pacing"};
        args.insert(args.end(), flags.begin(), flags.end());
        return sim.Start(std::string(LOADER_OUTPUT_DIR) + "/sim_instrument", args);
    }
};

TEST_P(PlugIn, TheInstrumentIsFoundAndUpdatedByteForByte)
{
    const std::string padded = WriteImage(2 * BLOCK_SIZE + 1, 11);
    support::WritePortMap(portMap(), {{COM, name()}});

    SimProcess first;
    if (GetParam().pulledFirst) {
        // Silent until it is pulled: its banner would start the update.
        ASSERT_TRUE(StartSim(first, {"--banner-delay", "600"}));
        LinkTo(first.device());
    }
    ASSERT_EQ(ui::ClickControl(MainPanel, START), 0);
    ASSERT_NE(PromptPanel, 0);
    EXPECT_EQ(Update.PortOpenResult[COM], GetParam().pulledFirst ? 0 : SERIAL_ERR_ABSENT);
    if (GetParam().pulledFirst) {
        first.Terminate();
        EXPECT_EQ(first.Wait(30), 3);
        ASSERT_TRUE(RunUntil([this] { return log().find("Port lost: COM7") != std::string::npos; }, 10.0))
            << log();
    }

    SimProcess sim;
    ASSERT_TRUE(StartSim(sim, {"--banner-repeat", "0.5"}));
    LinkTo(sim.device());
    ASSERT_TRUE(RunUntil([] { return Update.BootDetected == 1; }, 30.0)) << log();
    ASSERT_TRUE(RunUntil([] { return Update.BootDetected == 0; }, 120.0)) << log();
    EXPECT_EQ(sim.Wait(30), 0);

    EXPECT_EQ(ReadFile(dir.file("programmed.bin")), padded);
    EXPECT_TRUE(ui::MessageBoxesShown().empty());
    ExpectInOrder(log(),
                  {"Port found and listened to: COM7 (" + name() + ").\n", "KD817-KD818 Bootloader version",
                   "START : ", "START OK", "SUCCESSFUL UPDATE", "Operation successful ...\n"});
    EXPECT_EQ(state(GAUGE).fillColor, ui::COLOR_GREEN);
    ExpectIdleWindow();
    // The figure is printed (the benchmark holds the target); a window held
    // for seconds is a frozen one.
    std::printf("[ stall    ] %s: event loop held at most %.3f s\n", GetParam().name, longestStall);
    RecordProperty("longest_event_loop_hold_ms", static_cast<int>(longestStall * 1000));
    EXPECT_LT(longestStall, 3.0) << "the window froze";
}

INSTANTIATE_TEST_SUITE_P(Table, PlugIn,
                         ::testing::Values(PlugCase{"PluggedInAfterStart", false},
                                           PlugCase{"PulledAndPluggedBackWhileThePromptIsUp", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
