// The loader installed in a folder and started on its real panels, for the
// Windows tests under Wine: the user-interface file copied in, a port map that
// names at most one port (every other one "none", so no other COM port of the
// session is opened), English and the driver step done (it would start the
// system's installer), message boxes answered as a person would.
#pragma once

#include "app/paths.h"
#include "app/settings.h"
#include "app/startup.h"
#include "ui/controls.h"
#include "ui/panel.h"
#include "ui/panel_observe.h"
#include "update/port_map.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

inline void WriteWholeFile(const std::filesystem::path& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << path;
}

class Win32LoaderInstallation : public ::testing::Test {
protected:
    // Installs the loader into `folder` with port `com` (0: none) mapped to its
    // own COM device, and starts it.
    void Install(const std::filesystem::path& folder, int com)
    {
        dir = folder;
        std::filesystem::create_directories(dir);
        std::filesystem::copy_file(std::filesystem::path(LOADER_OUTPUT_DIR) / "loaderRV2207-KD818.uir",
                                   dir / "loaderRV2207-KD818.uir",
                                   std::filesystem::copy_options::overwrite_existing);
        std::string map = "# one port at most\n";
        for (int port = FIRST_PORT; port <= LAST_PORT; ++port)
            map += "COM" + std::to_string(port) + " = " +
                   (port == com ? "\\\\.\\COM" + std::to_string(port) : std::string("none")) + "\n";
        WriteWholeFile(dir / PORT_MAP_FILE, map);
        WriteWholeFile(dir / SETTINGS_FILE, "1\n1\n");
        SetProjectDirForTesting(dir.string());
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
    }

    ui::ControlState state(int control) const
    {
        ui::ControlState s;
        EXPECT_EQ(ui::GetCtrlState(MainPanel, control, &s), 0) << "control " << control;
        return s;
    }
    std::string log() const { return state(ui::main_panel::LOG).text; }

    std::filesystem::path dir;
};
