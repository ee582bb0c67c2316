// Whole updates of the Windows build, under Wine: the loader's real panels, its
// event loop and the Win32 serial layer against the simulated instrument, a
// Linux process on a pseudo-terminal that tools/wine/sim_update.sh starts and
// links into the Wine prefix as a COM port. The script also checks, after the
// test, the bytes the instrument programmed against expected.bin, which the
// test writes into the script's folder.
//
// Each test is run on its own by the script (the instrument's behaviour is its
// command line): LOADER_WINE_UPDATE_DIR is the script's folder,
// LOADER_WINE_UPDATE_COM the port the instrument is on.
#include "base/languages.h"
#include "image/image.h"
#include "tests/support/loader_fixture.h"
#include "update/update_record.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace ui::main_panel;

namespace {

class WineUpdate : public LoaderInstallation {
protected:
    void SetUp() override
    {
        const char* dirVar = std::getenv("LOADER_WINE_UPDATE_DIR");
        const char* comVar = std::getenv("LOADER_WINE_UPDATE_COM");
        ASSERT_TRUE(dirVar && comVar) << "run through tools/wine/sim_update.sh, which starts the instrument";
        scriptDir = dirVar;
        const int com = std::atoi(comVar);
        ASSERT_TRUE(com >= FIRST_PORT && com <= LAST_PORT) << comVar;
        LoaderInstallation::SetUp();
        // Only the instrument's port: no other COM port of the session is
        // opened. Read again at every Start.
        support::WritePortMap(portMap(), {{com, "\\\\.\\COM" + std::to_string(com)}});
    }

    // Writes an image of `size` bytes of varied content, and expected.bin for
    // the script: the image as the instrument must receive it.
    void WriteImage(std::size_t size)
    {
        ASSERT_TRUE(WriteFile((scriptDir / "expected.bin").string(),
                              LoaderInstallation::WriteImage(size, static_cast<unsigned>(size))));
    }

    fs::path scriptDir;
};

TEST_F(WineUpdate, ThreeBlocksSucceed)
{
    WriteImage(2 * BLOCK_SIZE + 1);
    ASSERT_TRUE(RunUpdate()) << log();
    EXPECT_EQ(Update.BytesSent.load(), 3 * BLOCK_SIZE);
    EXPECT_EQ(state(GAUGE).intValue, 100);
    EXPECT_EQ(state(GAUGE).label, "100 %");
    EXPECT_EQ(state(GAUGE).fillColor, ui::COLOR_GREEN);
    EXPECT_EQ(state(KILOBYTES).label, "/ 96.0 Ko");
    EXPECT_TRUE(ui::MessageBoxesShown().empty());
    ExpectInOrder(log(),
                  {"KD817-KD818 Bootloader version", "START : ", "START OK", "Erasing FLASH ...\n", "1 - ",
                   "LOAD CRC", "1 - ", "LOAD DATA", "2 - ", "LOAD CRC", "2 - ", "LOAD DATA", "3 - ",
                   "LOAD CRC", "3 - ", "LOAD DATA", "SUCCESSFUL UPDATE", "Operation successful ...\n"});
    ExpectIdleWindow();
}

// The instrument's behaviour for these is on the script's command line.
TEST_F(WineUpdate, ErrorAfterTheSecondBlockIsAFailure)
{
    WriteImage(2 * BLOCK_SIZE + 5);
    ASSERT_TRUE(RunUpdate()) << log();
    ExpectFailureShown();
    ExpectIdleWindow();
}

TEST_F(WineUpdate, CablePulledInTheSecondBlockIsAFailure)
{
    WriteImage(BLOCK_SIZE + 5);
    ASSERT_TRUE(RunUpdate()) << log();
    ExpectFailureShown();
    ExpectIdleWindow();
}

// "SUCCESSFUL UPDATE" and "ERROR" in one write: both messages are acted on,
// and the ERROR makes it a failure although every byte went out.
TEST_F(WineUpdate, SuccessAndErrorInOneWriteIsAFailure)
{
    WriteImage(BLOCK_SIZE - 100);
    ASSERT_TRUE(RunUpdate()) << log();
    EXPECT_EQ(Update.BytesSent.load(), BLOCK_SIZE);
    ExpectInOrder(log(), {"SUCCESSFUL UPDATE\r\n", "ERROR\r\n"});
    ExpectFailureShown();
    ExpectIdleWindow();
}

} // namespace
