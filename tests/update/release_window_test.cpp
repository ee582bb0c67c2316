// The window at Start under a station that trusts a key (its station file
// beside the program): a refused release shows the box naming the check in
// the chosen language and opens no port; a good one logs its version and key
// and opens the ports as before. On the real panels (offscreen), with the
// releases the real minisign signed.
#include "app/controls.h"
#include "app/window_presenter.h"
#include "base/languages.h"
#include "base/paths.h"
#include "base/station_file.h"
#include "image/image.h"
#include "serial/port_map.h"
#include "serial/serial.h"
#include "tests/serial/pty.h"
#include "tests/support/loader_callbacks.h"
#include "tests/support/loader_files.h"
#include "tests/support/temp_dir.h"
#include "ui/panel.h"
#include "ui/panel_observe.h"
#include "update/port_scan.h"
#include "update/release_gate.h"
#include "update/update_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace ui::main_panel;

namespace {

const std::string RELEASES = LOADER_RELEASES_DIR;
constexpr int NOT_OPENED = 1; // no result an open gives

class ReleaseWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(ui::InitUserInterface(0, nullptr), 0);
        support::RegisterLoaderCallbacks();
    }

    void SetUp() override
    {
        fs::copy_file(fs::path(LOADER_OUTPUT_DIR) / "loaderRV2207-KD818.uir",
                      dir.path() / "loaderRV2207-KD818.uir");
        SetProjectDirForTesting(dir.path().string());
        support::WritePortMap(dir.file(PORT_MAP_FILE), {{3, com3.slave()}});
        fs::copy_file(RELEASES + "/image.bin", dir.file(IMAGE_FILE_NAME));
        fs::copy_file(RELEASES + "/maker.pub", dir.file("maker.pub"));
        WriteFile(dir.file(STATION_FILE), "trusted-key maker.pub\n");
        Image.FileName = IMAGE_FILE_NAME;
        Update.PortOpenResult.fill(NOT_OPENED);
        MainPanel = ui::LoadPanel(0, UirPath(), ui::PANEL_MAIN);
        ASSERT_GT(MainPanel, 0);
        ui::DisplayPanel(MainPanel);
        ui::SetAutoDismissMessageBoxes(true);
        ui::ClearMessageBoxes();
    }

    void TearDown() override
    {
        if (PromptPanel > 0)
            Sortir(PromptPanel, ui::EVENT_CLOSE);
        for (int port = FIRST_PORT; port <= LAST_PORT; ++port)
            CloseCom(port);
        ui::DiscardPanel(MainPanel);
        MainPanel = 0;
        SetProjectDirForTesting("");
        ResetPortMap();
        LanguageIndex = 0;
    }

    std::string Log() const
    {
        ui::ControlState s;
        EXPECT_EQ(ui::GetCtrlState(MainPanel, LOG, &s), 0);
        return s.text;
    }

    TempDir dir{"release-window"};
    Pty com3;
};

TEST_F(ReleaseWindow, ARefusedReleaseShowsTheCheckInTheLanguageAndOpensNoPort)
{
    struct {
        const char* signature; // "" for none
        ReleaseReason reason;
        int language;
    } rows[] = {
        {"other-key.minisig", ReleaseReason::KeyUnknown, 0},
        {"expired.minisig", ReleaseReason::ReleaseExpired, 2},
        {"", ReleaseReason::SignatureMissing, 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.signature);
        fs::remove(dir.file(std::string(IMAGE_FILE_NAME) + ".minisig"));
        if (*row.signature)
            fs::copy_file(RELEASES + "/" + row.signature,
                          dir.file(std::string(IMAGE_FILE_NAME) + ".minisig"));
        LanguageIndex = row.language;
        ui::ClearMessageBoxes();
        ASSERT_EQ(ui::ClickControl(MainPanel, START), 0);
        EXPECT_EQ(Update.PortOpenResult[3], NOT_OPENED) << "a port was opened";
        EXPECT_EQ(PromptPanel, 0);
        const auto boxes = ui::MessageBoxesShown();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, Text(ErrorTitle));
        EXPECT_EQ(boxes[0].message, ReleaseRefusedMessage(row.reason));
        EXPECT_NE(boxes[0].message.find(Text(ReleaseReasonText(row.reason))), std::string::npos);
        EXPECT_NE(Log().find(std::string("Release refused (") + ReleaseReasonCode(row.reason) + ")"),
                  std::string::npos)
            << Log();
    }
}

TEST_F(ReleaseWindow, AGoodReleaseLogsItsVersionAndKeyAndTheScanGoesOn)
{
    fs::copy_file(RELEASES + "/good.minisig", dir.file(std::string(IMAGE_FILE_NAME) + ".minisig"));
    ASSERT_EQ(ui::ClickControl(MainPanel, START), 0);
    EXPECT_EQ(Update.PortOpenResult[3], 0);
    EXPECT_GT(PromptPanel, 0);
    EXPECT_TRUE(ui::MessageBoxesShown().empty());
    EXPECT_NE(Log().find("Release 1.08 signed by key B3477EB87E8A82D7: models=RV2207,RV2209,KD818"),
              std::string::npos)
        << Log();
}

} // namespace
