// The window's presenter on the real main panel (offscreen): what each of the
// core's observer calls shows. The core's side of the same calls (when each is
// made, with what) is checked with a recording observer in
// tests/update/dialogue_test.cpp.
#include "app/controls.h"
#include "app/window_presenter.h"
#include "base/languages.h"
#include "base/paths.h"
#include "tests/support/loader_callbacks.h"
#include "tests/support/temp_dir.h"
#include "ui/panel.h"
#include "ui/panel_observe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace ui::main_panel;

namespace {

// Calls the window's observer directly, with no port and no running update, and reads the control
// states back from a loaded main panel. Each test gets a new panel in its own project folder, held
// in the global MainPanel that Ctrl reads. Calls follow the order of an update: scan, bootloader
// found, update started, then state changes or ticks, and last the outcome or idle. Message boxes
// close by themselves and are recorded, so the outcome tests can count them.
class WindowPresenterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Runs once for this suite and again for ClockShown, which inherits it, so initialising a
        // second time in one process must also return 0.
        ASSERT_EQ(ui::InitUserInterface(0, nullptr), 0);
        support::RegisterLoaderCallbacks(); // the panels' files name the window's handlers
    }

    void SetUp() override
    {
        // The panel file has to be in the scratch folder before the project folder is switched and
        // the panel loaded.
        fs::copy_file(fs::path(LOADER_OUTPUT_DIR) / "loaderRV2207-KD818.uir",
                      dir.path() / "loaderRV2207-KD818.uir");
        SetProjectDirForTesting(dir.path().string());
        ui::SetAutoDismissMessageBoxes(true);
        // Drops boxes recorded by earlier tests, so a count of one means one box from this test.
        ui::ClearMessageBoxes();
        // Matches the [1] column of LanguageText that the expected texts are taken from.
        LanguageIndex = 1;
        MainPanel = ui::LoadPanel(0, UirPath(), ui::PANEL_MAIN);
        ASSERT_GT(MainPanel, 0);
        ui::DisplayPanel(MainPanel);
    }

    void TearDown() override
    {
        ui::DiscardPanel(MainPanel);
        MainPanel = 0;
        SetProjectDirForTesting("");
    }

    static ui::ControlState Ctrl(int control)
    {
        // A snapshot: a test must call Ctrl again after each presenter call to see its effect.
        ui::ControlState s;
        EXPECT_EQ(ui::GetCtrlState(MainPanel, control, &s), 0) << control;
        return s;
    }

    // An update under way, as the core tells it: started, erasing.
    static void Started(std::uint32_t imageBytes = 3 * 32768)
    {
        ImageFacts image;
        image.imageBytes = imageBytes;
        presenter().ScanStarted();
        presenter().BootloaderFound(7, "KD817-KD818 Bootloader version 1.0\r\n");
        presenter().UpdateStarted(image);
    }

    // Returned as the interface, so the tests reach the presenter only through the observer's
    // calls.
    static UpdateObserver& presenter() { return WindowPresenter(); }

    TempDir dir;
};

// ---- the log ----

TEST_F(WindowPresenterTest, LogAndMessagesAreAppendedAndANewScanClearsThem)
{
    presenter().Log("kept\n");
    presenter().Received(7, "LOAD CRC\r\n");
    // The port number passed with the message does not appear in the log.
    EXPECT_EQ(Ctrl(LOG).text, "kept\nLOAD CRC\r\n");
    presenter().ScanStarted();
    EXPECT_EQ(Ctrl(LOG).text, "");
}

// ---- Stop, Start and the timer through an update ----

TEST_F(WindowPresenterTest, StopAndStartAreDimFromStartUntilIdle)
{
    presenter().ScanStarted();
    EXPECT_FALSE(Ctrl(STOP).dimmed);
    presenter().BootloaderFound(7, "");
    EXPECT_EQ(Ctrl(LAMP_BOOT).intValue, 1);
    EXPECT_EQ(Ctrl(LAMP_BOOT).label, "Boot : On - COM7 " + std::string(LanguageText[DetectedWord][1]));

    ImageFacts image;
    image.imageBytes = 3 * 32768;
    presenter().UpdateStarted(image);
    EXPECT_TRUE(Ctrl(STOP).dimmed) << "Stop still live after START went out";
    EXPECT_TRUE(Ctrl(START).dimmed);
    EXPECT_TRUE(Ctrl(TIMER).timerEnabled);
    // 3 * 32768 is 98304 bytes, and 98304 / 1024 gives 96.0.
    EXPECT_EQ(Ctrl(KILOBYTES).label, "/ 96.0 Ko");

    presenter().StateChanged(UpdateState::Erasing);
    EXPECT_TRUE(Ctrl(STOP).dimmed) << "Stop live while the instrument erases";
    EXPECT_EQ(Ctrl(LAMP_ERASE).intValue, 1);
    presenter().StateChanged(UpdateState::Programming);
    EXPECT_TRUE(Ctrl(STOP).dimmed);
    // The lamps follow the state: entering Programming puts out the erase lamp as it lights its
    // own.
    EXPECT_EQ(Ctrl(LAMP_ERASE).intValue, 0);
    EXPECT_EQ(Ctrl(LAMP_PROGRAM).intValue, 1);
    EXPECT_TRUE(Ctrl(TIMER).timerEnabled);

    // Called straight from Programming, with no Finished before it, so Idle alone must restore the
    // buttons, timer and boot lamp.
    presenter().Idle();
    EXPECT_FALSE(Ctrl(STOP).dimmed);
    EXPECT_FALSE(Ctrl(START).dimmed);
    EXPECT_FALSE(Ctrl(TIMER).timerEnabled);
    EXPECT_EQ(Ctrl(LAMP_BOOT).intValue, 0);
    EXPECT_EQ(Ctrl(LAMP_BOOT).label, "Boot : Off");
    EXPECT_EQ(ui::GetActiveCtrl(MainPanel), START);
}

// ---- the clock ----

struct ClockRow {
    const char* name;
    int tickCount;
    // This flag alone decides whether the time is redrawn. Tick 59 with the flag set shows
    // "00:59", though 59 is no multiple of ten.
    bool secondTick;
    int elapsedSeconds;
    // The last digit of tickCount: 754 shows 4 and 60000 shows 0.
    int activity; // the digit shown
    // Minutes are not carried into hours: 6000 seconds is "100:00", and 75 seconds is "01:15".
    const char* elapsed; // the time shown
};

class ClockShown : public WindowPresenterTest, public ::testing::WithParamInterface<ClockRow> {};

TEST_P(ClockShown, DigitEveryTickTimeEveryWholeSecond)
{
    const ClockRow& row = GetParam();
    Started();
    // A known starting text, so that rows without a second tick prove the time was left alone: 75
    // seconds without the flag still reads "00:00".
    ui::SetCtrlString(MainPanel, ELAPSED, "00:00");
    UpdateClock clock;
    clock.tickCount = row.tickCount;
    clock.secondTick = row.secondTick;
    clock.elapsedSeconds = row.elapsedSeconds;
    presenter().Tick(clock);
    EXPECT_EQ(Ctrl(ACTIVITY).intValue, row.activity);
    EXPECT_EQ(Ctrl(ELAPSED).text, row.elapsed);
}

INSTANTIATE_TEST_SUITE_P(Ticks, ClockShown,
                         ::testing::Values(ClockRow{"FirstTick", 1, false, 0, 1, "00:00"},
                                           ClockRow{"NinthTick", 9, false, 0, 9, "00:00"},
                                           ClockRow{"OneSecond", 10, true, 1, 0, "00:01"},
                                           ClockRow{"OneMinute", 600, true, 60, 0, "01:00"},
                                           // Not a whole second: the time shown stays.
                                           ClockRow{"MinuteAndSeconds", 754, false, 75, 4, "00:00"},
                                           ClockRow{"MinuteAndSecondsAtItsSecond", 750, true, 75, 0, "01:15"},
                                           ClockRow{"HundredMinutes", 60000, true, 6000, 0, "100:00"},
                                           ClockRow{"ThreePerSecond", 7, false, 2, 7, "00:00"},
                                           ClockRow{"OnePerSecond", 59, true, 59, 9, "00:59"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the outcome ----

TEST_F(WindowPresenterTest, SuccessTurnsTheGaugeGreenWithNoBox)
{
    Started();
    UpdateVerdict verdict;
    verdict.stage = UpdateStage::Success;
    // The byte count equals the image size given to Started, so the whole image has gone through.
    presenter().Finished(verdict, 3 * 32768);
    EXPECT_EQ(Ctrl(GAUGE).intValue, 100);
    EXPECT_EQ(Ctrl(GAUGE).label, "100 %");
    EXPECT_EQ(Ctrl(GAUGE).fillColor, ui::COLOR_GREEN);
    EXPECT_EQ(Ctrl(REMAINING).text, "00:00");
    EXPECT_TRUE(ui::MessageBoxesShown().empty());
    EXPECT_FALSE(Ctrl(TIMER).timerEnabled);
}

TEST_F(WindowPresenterTest, FailureShowsOneErrorBox)
{
    Started();
    UpdateVerdict verdict;
    verdict.stage = UpdateStage::StoppedAtBlock;
    verdict.cause = FailureCause::InstrumentError;
    // One block of 32768 bytes out of three, so the update stops partway.
    presenter().Finished(verdict, 32768);
    const auto boxes = ui::MessageBoxesShown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, LanguageText[ErrorTitle][1]);
    EXPECT_EQ(boxes[0].message, LanguageText[TransferError][1]);
    EXPECT_NE(Ctrl(GAUGE).fillColor, ui::COLOR_GREEN);
    EXPECT_EQ(Ctrl(REMAINING).text, "--:--");
    EXPECT_FALSE(Ctrl(TIMER).timerEnabled);
}

TEST_F(WindowPresenterTest, ARefusedImageShowsTheMissingFileBox)
{
    presenter().ScanStarted();
    // No UpdateStarted comes first: the image is refused while the scan is the last thing shown.
    presenter().ImageRefused("the image is empty");
    const auto boxes = ui::MessageBoxesShown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, LanguageText[ErrorTitle][1]);
    // The box carries the fixed text for the language, not the reason passed to ImageRefused.
    EXPECT_EQ(boxes[0].message, LanguageText[FileNotFound][1]);
}

} // namespace
