// A loader installed in a scratch directory and started on its real panels
// (offscreen): the user-interface file copied in, every serial port unmapped
// so the machine's own devices are never touched, message boxes answered as a
// person would. For tests that drive whole updates against the simulated
// instrument.
#pragma once

#include "base/languages.h"
#include "base/paths.h"
#include "app/startup.h"
#include "app/window_presenter.h"
#include "image/image.h"
#include "tests/support/loader_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/user_folder.h"
#include "app/controls.h"
#include "ui/panel.h"
#include "ui/panel_observe.h"
#include "serial/port_map.h"
#include "update/update_journal.h"
#include "update/update_record.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class LoaderInstallation : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::copy_file(std::filesystem::path(LOADER_OUTPUT_DIR) / "loaderRV2207-KD818.uir",
                                   dir.path() / "loaderRV2207-KD818.uir");
        support::WritePortMap(portMap());
        SetProjectDirForTesting(dir.path().string());
        // The user's own folder is the test's too, never the account's.
        const std::string userFolder = dir.file("config");
        support::SetUserFolderVariable(&userFolder);
        ui::SetAutoDismissMessageBoxes(true);
        ASSERT_GT(StartLoader(0, nullptr), 0);
        // Each update's report goes where the window puts it, in the test's folder.
        InstallWindowPresenter(reportDir());
        ui::DisplayPanel(MainPanel);
        ui::ClearMessageBoxes();
    }
    void TearDown() override
    {
        if (MainPanel > 0)
            ShutDownLoader();
        SetProjectDirForTesting("");
        support::SetUserFolderVariable(nullptr);
    }

    std::string portMap() const { return dir.file(PORT_MAP_FILE); }
    std::string reportDir() const { return dir.file("reports"); }

    // The report of the update that ended last, parsed; null when none was written.
    nlohmann::json LastReport() const
    {
        if (!WaitForReports() || LastReportPath().empty() || !std::filesystem::exists(LastReportPath()))
            return nullptr;
        return nlohmann::json::parse(ReadFile(LastReportPath()), nullptr, false);
    }

    // Writes an image file of `size` bytes of varied content; returns the
    // image as the instrument must receive it, padded with 0xFF.
    std::string WriteImage(std::size_t size, unsigned seed)
    {
        return support::WriteImageFile(dir.file(IMAGE_FILE_NAME), support::PatternText(size, seed));
    }

    ui::ControlState state(int control) const
    {
        ui::ControlState s;
        EXPECT_EQ(ui::GetCtrlState(MainPanel, control, &s), 0) << "control " << control;
        return s;
    }
    std::string log() const { return state(ui::main_panel::LOG).text; }

    // Presses Start and runs the event loop until an update has begun and ended.
    bool RunUpdate(double timeout = 120.0) // a 3-block update takes about 21 s
    {
        EXPECT_EQ(ui::ClickControl(MainPanel, ui::main_panel::START), 0);
        if (!ui::ProcessEventsUntil([] { return Update.BootDetected == 1; }, 30.0))
            return false;
        return ui::ProcessEventsUntil([] { return Update.BootDetected == 0; }, timeout);
    }

    // The fragments appear in the log in this order.
    static void ExpectInOrder(const std::string& log, const std::vector<std::string>& fragments)
    {
        size_t at = 0;
        for (const auto& f : fragments) {
            size_t found = log.find(f, at);
            ASSERT_NE(found, std::string::npos) << "missing, or out of order: \"" << f << "\" in log:\n"
                                                << log;
            at = found + f.size();
        }
    }

    void ExpectIdleWindow()
    {
        EXPECT_EQ(Update.BootPort.load(), 0);
        EXPECT_FALSE(state(ui::main_panel::TIMER).timerEnabled);
        EXPECT_FALSE(state(ui::main_panel::START).dimmed);
        EXPECT_FALSE(state(ui::main_panel::STOP).dimmed);
        EXPECT_EQ(state(ui::main_panel::LAMP_BOOT).intValue, 0);
        EXPECT_EQ(state(ui::main_panel::LAMP_BOOT).label, "Boot : Off");
        EXPECT_EQ(state(ui::main_panel::LAMP_PROGRAM).intValue, 0);
        EXPECT_FALSE(state(ui::main_panel::ACTIVITY).visible);
        EXPECT_EQ(state(ui::main_panel::ELAPSED).textColor, ui::COLOR_BLACK);
        EXPECT_FALSE(state(ui::main_panel::ELAPSED).bold);
        EXPECT_EQ(ui::GetActiveCtrl(MainPanel), ui::main_panel::START);
    }

    void ExpectFailureShown()
    {
        EXPECT_NE(log().find(Text(TransferInterrupted)), std::string::npos) << log();
        EXPECT_EQ(log().find("Operation successful"), std::string::npos) << log();
        auto boxes = ui::MessageBoxesShown();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, Text(ErrorTitle));
        EXPECT_EQ(boxes[0].message, Text(TransferError));
        EXPECT_NE(state(ui::main_panel::GAUGE).fillColor, ui::COLOR_GREEN);
    }

    // Runs the event loop as ui::ProcessEventsUntil does, and notes the longest
    // time the loop went without coming back to it (its own wake-up comes every
    // 10 ms, so anything longer is a handler holding the window).
    bool RunUntil(const std::function<bool()>& done, double timeoutSeconds)
    {
        using Clock = std::chrono::steady_clock;
        Clock::time_point last = Clock::now();
        return ui::ProcessEventsUntil(
            [&] {
                const Clock::time_point now = Clock::now();
                longestStall = std::max(longestStall, std::chrono::duration<double>(now - last).count());
                last = now;
                return done();
            },
            timeoutSeconds);
    }

    TempDir dir;
    double longestStall = 0.0; // seconds, over every RunUntil of the test
};
