// Helpers shared by the image-area tests: the real main panel in an offscreen
// window and a scratch directory standing in for the executable's directory.
#pragma once

#include "base/languages.h"
#include "base/paths.h"
#include "image/image.h"
#include "update/dialogue.h"
#include "update/update_end.h"
#include "update/update_record.h"
#include "tests/support/loader_callbacks.h"
#include "tests/support/loader_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/user_folder.h"
#include "app/controls.h"
#include "ui/panel.h"
#include "ui/panel_observe.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace image_test {

// Loads the main panel once per process from the shipped user-interface file.
inline void EnsureMainPanel()
{
    static bool loaded = false;
    if (loaded)
        return;
    ASSERT_EQ(ui::InitUserInterface(0, nullptr), 0);
    support::RegisterLoaderCallbacks();
    MainPanel = ui::LoadPanel(0, LOADER_UIR_PATH, ui::PANEL_MAIN);
    ASSERT_GT(MainPanel, 0) << "cannot load " << LOADER_UIR_PATH;
    loaded = true;
}

inline ui::ControlState MainControl(int control)
{
    ui::ControlState state;
    EXPECT_EQ(ui::GetCtrlState(MainPanel, control, &state), 0);
    return state;
}

// A scratch directory that the loader takes for its own directory; its
// config/ stands for the user's own folder.
class ProjectDir : public TempDir {
public:
    ProjectDir() : TempDir("image-test") { SetProjectDirForTesting(path().string()); }
    ~ProjectDir() { SetProjectDirForTesting(""); }

private:
    // The user's own folder is the test's too, never the account's.
    support::ScopedUserFolder userFolder_{file("config")};
};

class ImageFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureMainPanel();
        ui::SetAutoDismissMessageBoxes(true);
        ui::ClearMessageBoxes();
        ui::ResetTextBox(MainPanel, ui::main_panel::LOG, "");
        LanguageIndex = 1;
        ReleaseImage();
        Image.BlockCount = 0;
        Image.ImageSize = 0;
    }
    void TearDown() override { ReleaseImage(); }

    // The image sized as when the bootloader announces itself: a refused one
    // is logged and shown by the dialogue and the window. True when refused.
    static bool RefusedAtTheBanner()
    {
        BeginUpdate();
        if (!Update.UpdateRunning)
            return true;
        EndUpdate();
        return false;
    }

    ProjectDir dir_;
};

// Files that exist but cannot be an image are refused as a missing one is,
// with a log line that says what is wrong with them.
struct UnusableFileRow {
    const char* name;
    std::function<void(const std::string& path)> make;
    const char* logged;
};

class ImageUnusableFileTest : public ImageFileTest, public ::testing::WithParamInterface<UnusableFileRow> {};

} // namespace image_test
