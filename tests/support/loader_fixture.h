// A loader installed in a scratch directory and started on its real panels
// (offscreen): the user-interface file copied in, every serial port unmapped
// so the machine's own devices are never touched, message boxes answered as a
// person would. For tests that drive whole updates against the simulated
// instrument.
#pragma once

#include "app/paths.h"
#include "app/startup.h"
#include "image/image.h"
#include "tests/support/loader_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/user_folder.h"
#include "ui/controls.h"
#include "ui/panel.h"
#include "ui/panel_observe.h"
#include "update/port_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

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
