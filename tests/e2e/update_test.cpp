// Whole updates from end to end: the loader's real panels and event loop
// (offscreen) against the simulated instrument, a separate process on a
// pseudo-terminal, at the protocol's real pacing.
#include "base/languages.h"
#include "base/paths.h"
#include "app/startup.h"
#include "image/image.h"
#include "tests/support/child_process.h"
#include "tests/support/loader_fixture.h"
#include "tests/support/sim_process.h"
#include "app/controls.h"
#include "ui/panel.h"
#include "ui/panel_observe.h"
#include "serial/serial.h"
#include "update/update_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <regex>
#include <thread>

namespace fs = std::filesystem;
using namespace ui::main_panel;

namespace {

// The file's SHA-256 as the system's own tool gives it.
std::string Sha256Sum(const std::string& path)
{
    support::ChildProcess tool;
    if (!tool.Start("/usr/bin/sha256sum", {path},
                    {support::ChildStreams::NULL_DEVICE, support::ChildStreams::PIPE}))
        return "";
    const std::string line = tool.ReadLine(30);
    tool.Wait(30);
    return line.substr(0, line.find(' '));
}

class EndToEnd : public LoaderInstallation {
protected:
    std::string WriteImage(std::size_t size)
    {
        return LoaderInstallation::WriteImage(size, static_cast<unsigned>(size));
    }

    bool StartSim(SimProcess& sim, int com, std::vector<std::string> flags,
                  const std::string& out = "programmed.bin")
    {
        std::vector<std::string> args{
            "--com",          std::to_string(com), "--port-map", portMap(),         "--image-out",
            dir.file(out),    "--banner-repeat",   "0.5",        "--start-timeout", "60",
            "--strict-pacing"};
        args.insert(args.end(), flags.begin(), flags.end());
        return sim.Start(std::string(LOADER_OUTPUT_DIR) + "/sim_instrument", args);
    }

    // Start opens the prompt again and Quit ends the event loop.
    void ExpectStartAndQuitWork()
    {
        ASSERT_EQ(ui::ClickControl(MainPanel, START), 0);
        EXPECT_NE(PromptPanel, 0);
        EXPECT_EQ(ui::GetActivePopup(), PromptPanel);
        ASSERT_EQ(ui::ClosePanelByUser(PromptPanel), 0);
        EXPECT_EQ(ui::GetActivePopup(), 0);

        // Quit from inside the running loop; if it is refused, a watchdog ends the loop instead.
        std::mutex m;
        std::condition_variable cv;
        bool returned = false;
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> lock(m);
            if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return returned; }))
                ui::QuitUserInterface(-99);
        });
        ui::RunOnUiThread([] { ui::ClickControl(MainPanel, QUIT); });
        int code = ui::RunUserInterface();
        {
            std::lock_guard<std::mutex> lock(m);
            returned = true;
        }
        cv.notify_all();
        watchdog.join();
        EXPECT_NE(code, -99) << "Quit was refused";
    }
};

// "mm:ss" as seconds, or -1 for anything else.
int SecondsOf(const std::string& text)
{
    std::smatch m;
    if (!std::regex_match(text, m, std::regex("([0-9]{2,}):([0-5][0-9])")))
        return -1;
    return std::stoi(m[1]) * 60 + std::stoi(m[2]);
}

TEST_F(EndToEnd, ThreeBlockUpdateSucceedsByteForByte)
{
    auto padded = WriteImage(2 * BLOCK_SIZE + 1);
    SimProcess sim;
    // An erase long enough to be seen for a second or two.
    ASSERT_TRUE(StartSim(sim, 7, {"--erase-time", "2.5"}));
    // Each new text of the time remaining, in order.
    std::vector<std::string> remaining;
    auto note = [&] {
        const std::string text = state(REMAINING).text;
        if (remaining.empty() || remaining.back() != text)
            remaining.push_back(text);
    };
    ASSERT_EQ(ui::ClickControl(MainPanel, START), 0);
    ASSERT_TRUE(ui::ProcessEventsUntil(
        [&] {
            note();
            return Update.BootDetected == 1;
        },
        30.0));
    ASSERT_TRUE(ui::ProcessEventsUntil(
        [&] {
            note();
            return Update.BootDetected == 0;
        },
        120.0))
        << log();
    note();
    EXPECT_EQ(sim.Wait(30), 0);

    // Nothing to show before the update's first second; a lower bound while
    // the erase runs; then a count down, as the blocks go out, to none left.
    std::string seen;
    for (const auto& r : remaining)
        seen += " [" + r + "]";
    SCOPED_TRACE("time remaining shown:" + seen);
    ASSERT_GE(remaining.size(), 4u);
    EXPECT_EQ(remaining.front(), "--:--");
    EXPECT_EQ(remaining.back(), "00:00");
    const auto lastLowerBound = std::find_if(remaining.rbegin(), remaining.rend(),
                                             [](const std::string& r) { return r.rfind('>', 0) == 0; });
    ASSERT_NE(lastLowerBound, remaining.rend()) << "the erase was never shown as a lower bound";
    int previous = -1;
    for (auto r = lastLowerBound.base(); r != remaining.end(); ++r) {
        const int seconds = SecondsOf(*r);
        ASSERT_GE(seconds, 0) << *r;
        if (previous < 0) {
            // Three blocks of about 6.8 s each are still to go.
            EXPECT_GE(seconds, 15) << *r;
            EXPECT_LE(seconds, 25) << *r;
        } else {
            // Rounding may add a second; a figure taken from the rate so far would jump.
            EXPECT_LE(seconds, previous + 1) << *r;
        }
        previous = seconds;
    }

    EXPECT_EQ(ReadFile(dir.file("programmed.bin")), padded);
    EXPECT_EQ(Update.BytesSent.load(), 3 * BLOCK_SIZE);
    EXPECT_EQ(state(GAUGE).intValue, 100);
    EXPECT_EQ(state(GAUGE).label, "100 %");
    EXPECT_EQ(state(GAUGE).fillColor, ui::COLOR_GREEN);
    EXPECT_EQ(state(KILOBYTES).label, "/ 96.0 Ko");
    EXPECT_DOUBLE_EQ(state(KILOBYTES).realValue, 96.0);
    EXPECT_EQ(state(LAMP_ERASE).intValue, 0);
    EXPECT_TRUE(std::regex_match(state(ELAPSED).text, std::regex("[0-9]{2}:[0-9]{2}")))
        << state(ELAPSED).text;
    EXPECT_GE(Update.ElapsedSeconds, 19); // three blocks of at least 6.5 s of pauses
    EXPECT_TRUE(ui::MessageBoxesShown().empty());
    ExpectInOrder(log(),
                  {"KD817-KD818 Bootloader version", "START : ", "START OK", "Erasing FLASH ...\n", "1 - ",
                   "LOAD CRC", "1 - ", "LOAD DATA", "2 - ", "LOAD CRC", "2 - ", "LOAD DATA", "3 - ",
                   "LOAD CRC", "3 - ", "LOAD DATA", "SUCCESSFUL UPDATE", "Operation successful ...\n"});
    ExpectInOrder(log(), {"Erasing FLASH ...\n", "Number of blocks to transfer: 3\n"});
    ExpectInOrder(log(), {"Erasing FLASH ...\n", "File transfert ...\n", "Programming FLASH ...\n"});
    ExpectIdleWindow();

    // The update's report: what went into which instrument, and how it ended.
    const nlohmann::json report = LastReport();
    ASSERT_TRUE(report.is_object()) << "no report in " << reportDir();
    EXPECT_EQ(report["outcome"]["result"], "success");
    EXPECT_EQ(report["port"]["name"], "COM7");
    EXPECT_EQ(report["image"]["blocks"], 3);
    EXPECT_EQ(report["image"]["size"], 2 * BLOCK_SIZE + 1);
    EXPECT_EQ(report["image"]["sha256"], Sha256Sum(dir.file(IMAGE_FILE_NAME)));
    EXPECT_EQ(report["image"]["block_checksums"].size(), 3u);
    EXPECT_EQ(report["block_seconds"].size(), 3u);
    EXPECT_NE(report["bootloader_banner"].get<std::string>().find("KD817-KD818 Bootloader version"),
              std::string::npos);
    EXPECT_NE(report["log"].get<std::string>().find("Operation successful ...\n"), std::string::npos);
    const std::string index = ReadFile(reportDir() + "/index.csv");
    EXPECT_EQ(std::count(index.begin(), index.end(), '\n'), 2) << index; // the header and this update
    ExpectStartAndQuitWork();
}

// The failures and the instrument's quirks, one row each, are the fault
// matrix's (fault_matrix_test.cpp); this suite keeps the whole update and what
// comes around it.

TEST_F(EndToEnd, UpdateAfterASuccessCountsFromZero)
{
    WriteImage(1000);
    {
        SimProcess sim;
        ASSERT_TRUE(StartSim(sim, 7, {}));
        ASSERT_TRUE(RunUpdate());
        EXPECT_EQ(sim.Wait(30), 0);
        EXPECT_EQ(state(GAUGE).fillColor, ui::COLOR_GREEN);
    }
    SimProcess again;
    ASSERT_TRUE(StartSim(again, 7, {"--error-on-start"}, "second.bin"));
    ASSERT_TRUE(RunUpdate());
    EXPECT_EQ(Update.BytesSent.load(), 0u);
    EXPECT_EQ(Update.LastPercent.load(), 0u);
    ExpectFailureShown();
    // Start reset the display the first update left.
    EXPECT_EQ(state(GAUGE).intValue, 0);
    EXPECT_EQ(state(GAUGE).label, "0 %");
}

TEST_F(EndToEnd, MissingImageAtTheBannerLeavesTheScanOpen)
{
    // No image file. Two instruments: the first banner is recognised, the
    // second port's banner is only logged.
    SimProcess first, second;
    ASSERT_TRUE(StartSim(first, 3, {}, "first.bin"));
    ASSERT_EQ(ui::ClickControl(MainPanel, START), 0);
    ASSERT_TRUE(ui::ProcessEventsUntil([] { return Update.BootDetected == 1; }, 30.0));
    ASSERT_TRUE(ui::ProcessEventsUntil([] { return !ui::MessageBoxesShown().empty(); }, 10.0));

    auto boxes = ui::MessageBoxesShown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, Text(ErrorTitle));
    EXPECT_EQ(boxes[0].message, Text(FileNotFound));
    EXPECT_EQ(Update.BootPort.load(), 3);
    EXPECT_EQ(state(LAMP_BOOT).intValue, 1);
    EXPECT_EQ(state(LAMP_BOOT).label, "Boot : On - COM3 " + Text(DetectedWord));
    EXPECT_EQ(ui::GetActivePopup(), PromptPanel);
    EXPECT_FALSE(state(TIMER).timerEnabled);

    // A second instrument appears on COM7, which is not open yet: a rescan
    // opens it, but its banner is not taken while the first is held.
    ASSERT_EQ(ui::ClosePanelByUser(PromptPanel), 0);
    ASSERT_TRUE(StartSim(second, 7, {"--banner-version", "2.0"}, "second.bin"));
    ASSERT_EQ(ui::ClickControl(MainPanel, START), 0);
    ASSERT_TRUE(ui::ProcessEventsUntil(
        [this] { return log().find("KD817-KD818 Bootloader version 2.0") != std::string::npos; }, 10.0));
    EXPECT_EQ(Update.BootPort.load(), 3);
    EXPECT_EQ(ui::MessageBoxesShown().size(), 1u);

    // Closing the prompt and pressing Stop releases the port; Quit then works.
    ASSERT_EQ(ui::ClosePanelByUser(PromptPanel), 0);
    ASSERT_EQ(ui::ClickControl(MainPanel, STOP), 0);
    ExpectIdleWindow();
    ExpectStartAndQuitWork();
}

TEST_F(EndToEnd, QuitIsRefusedWhileTheBootloaderIsConnected)
{
    WriteImage(1000);
    SimProcess sim;
    ASSERT_TRUE(StartSim(sim, 7, {"--silent-from", "start-ok"}));
    // The limit shortened for this test alone.
    struct ShortStartOkLimit {
        ShortStartOkLimit() { Update.Limits.startOk = 3.0; }
        ~ShortStartOkLimit() { Update.Limits = PROGRESS_LIMITS; }
    } shortLimit;
    ASSERT_EQ(ui::ClickControl(MainPanel, START), 0);
    ASSERT_TRUE(ui::ProcessEventsUntil([] { return Update.BootDetected == 1; }, 30.0));
    ASSERT_EQ(ui::ClickControl(MainPanel, QUIT), 0);
    ASSERT_EQ(ui::ClosePanelByUser(MainPanel), 0);
    EXPECT_NE(MainPanel, 0);
    EXPECT_TRUE(ui::IsPanelDisplayed(MainPanel));
    // START went out and the instrument may be erasing: Stop is dim, and the
    // loader gives up on it at the limit for "START OK", as a failure.
    EXPECT_TRUE(state(STOP).dimmed);
    ASSERT_EQ(ui::ClickControl(MainPanel, STOP), 0);
    EXPECT_EQ(Update.BootPort.load(), 7);
    ASSERT_TRUE(ui::ProcessEventsUntil([] { return Update.BootDetected == 0; }, 30.0)) << log();
    ExpectFailureShown();
    ExpectIdleWindow();
    ExpectStartAndQuitWork();
}

} // namespace
