// Helpers shared by the image-area tests: the real main panel in an offscreen
// window and a scratch directory standing in for the executable's directory.
#pragma once

#include "app/paths.h"
#include "tests/support/loader_callbacks.h"
#include "tests/support/loader_files.h"
#include "tests/support/temp_dir.h"
#include "ui/controls.h"
#include "ui/panel.h"
#include "ui/panel_observe.h"

#include <gtest/gtest.h>

#include <cstdlib>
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
    ProjectDir() : TempDir("image-test")
    {
        SetProjectDirForTesting(path().string());
        // The user's own folder is the test's too, never the account's.
        setenv("XDG_CONFIG_HOME", file("config").c_str(), 1);
    }
    ~ProjectDir()
    {
        unsetenv("XDG_CONFIG_HOME");
        SetProjectDirForTesting("");
    }
};

} // namespace image_test
