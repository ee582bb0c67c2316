// The window's texts on a desktop whose locale writes numbers with a decimal
// comma (run by CTest under French and German locales): the title's version
// and the kilobyte figures keep their full stop, as the product writes them.
#include "app/window_presenter.h"
#include "update/update_end.h"
#include "base/paths.h"
#include "app/startup.h"
#include "image/image.h"
#include "tests/support/temp_dir.h"
#include "app/controls.h"
#include "ui/panel.h"
#include "ui/panel_observe.h"
#include "update/dialogue.h"
#include "update/port_scan.h"
#include "update/update_record.h"
#include "update/update_timer.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace ui::main_panel;

namespace {

TEST(DesktopLocale, NumbersKeepTheirFullStop)
{
    // The locale the desktop asks for must really be in force, or this test
    // would pass on any machine without proving anything.
    const char* wanted = std::getenv("LC_ALL");
    ASSERT_NE(wanted, nullptr) << "run under a French or German LC_ALL";
    const char* got = std::setlocale(LC_ALL, "");
    ASSERT_NE(got, nullptr) << wanted << " is not installed (the test command generates it)";
    ASSERT_EQ(std::string(got), wanted);
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.2f", 1.08);
    ASSERT_EQ(std::string(probe), "1,08") << "this locale writes no decimal comma";

    TempDir dir;
    fs::copy_file(fs::path(LOADER_OUTPUT_DIR) / "loaderRV2207-KD818.uir",
                  dir.path() / "loaderRV2207-KD818.uir");
    SetProjectDirForTesting(dir.path().string());
    ASSERT_GT(StartLoader(0, nullptr), 0);
    ui::DisplayPanel(MainPanel);
    EXPECT_EQ(ui::GetPanelTitle(MainPanel), "Loader for RV2207/RV2209/KD818 version 1.08");

    // The kilobyte label and figure of a 3-block image, as an update shows them.
    WriteFile(dir.file(IMAGE_FILE_NAME), std::string(2 * BLOCK_SIZE + 1, 'x'));
    BeginUpdate();
    ui::ControlState kilobytes;
    ASSERT_EQ(ui::GetCtrlState(MainPanel, KILOBYTES, &kilobytes), 0);
    EXPECT_EQ(kilobytes.label, "/ 96.0 Ko");
    Update.BytesSent = 3 * BLOCK_SIZE;
    Update.TickCount = TicksPerSecond - 1;
    Transfert(MainPanel, TIMER, ui::EVENT_TIMER_TICK);
    EXPECT_EQ(ui::GetCtrlShownText(MainPanel, KILOBYTES), "96.0");
    EndUpdate();
    ShutDownLoader();
    SetProjectDirForTesting("");
}

} // namespace
