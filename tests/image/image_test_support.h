// Helpers shared by the image-area tests: the real main panel in an offscreen
// window, a scratch directory standing in for the executable's directory, and
// deterministic image contents.
#pragma once

#include "app/languages.h"
#include "app/paths.h"
#include "ui/controls.h"
#include "ui/panel.h"
#include "ui/panel_observe.h"
#include "update/port_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace image_test {

// Loads the main panel once per process from the shipped user-interface file.
inline void EnsureMainPanel()
{
    static bool loaded = false;
    if (loaded)
        return;
    ASSERT_EQ(ui::InitUserInterface(0, nullptr), 0);
    ui::RegisterControlCallback("Transfert", Transfert);
    ui::RegisterControlCallback("Langue", Langue);
    ui::RegisterPanelCallback("Sortir", Sortir);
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

// A scratch directory that the loader takes for its own directory.
class ScratchDir {
public:
    ScratchDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "image-test-XXXXXX").string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) != nullptr)
            path_ = buf.data();
        SetProjectDirForTesting(path_);
        // The user's own folder is the test's too, never the account's.
        setenv("XDG_CONFIG_HOME", (path_ + "/config").c_str(), 1);
    }
    ~ScratchDir()
    {
        unsetenv("XDG_CONFIG_HOME");
        SetProjectDirForTesting("");
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Bytes that differ from position to position and from seed to seed, and are
// rarely 0xFF, so padding and misplaced blocks show.
inline std::vector<std::uint8_t> PatternBytes(std::size_t count, std::uint32_t seed)
{
    std::vector<std::uint8_t> bytes(count);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>((x >> 24) % 0xFF); // never 0xFF
    }
    return bytes;
}

inline void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

} // namespace image_test
