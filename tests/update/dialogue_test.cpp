// The bootloader dialogue and the update timer on the real main panel
// (offscreen), with a pseudo-terminal as COM7: the test plays the bootloader on
// the master side and reads what the loader answers.
#include "base/languages.h"
#include "base/paths.h"
#include "app/startup.h"
#include "image/image.h"
#include "base/worker_pool.h"
#include "tests/support/loader_callbacks.h"
#include "tests/support/loader_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/user_folder.h"
#include "tests/update/pty.h"
#include "ui/controls.h"
#include "ui/panel.h"
#include "ui/panel_observe.h"
#include "update/dialogue.h"
#include "update/port_map.h"
#include "update/port_scan.h"
#include "update/serial.h"
#include "update/update_record.h"
#include "update/update_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace ui::main_panel;

namespace {

constexpr int COM = 7;
const std::string kBanner = "KD817-KD818 Bootloader version 1.0\r\n";

ui::ControlState Ctrl(int control)
{
    ui::ControlState s;
    EXPECT_EQ(ui::GetCtrlState(MainPanel, control, &s), 0) << control;
    return s;
}

std::string Log() { return Ctrl(LOG).text; }

class DialogueTest : public ::testing::Test {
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
        // Never the account's own folder.
        const std::string userFolder = dir.file("config");
        support::SetUserFolderVariable(&userFolder);
        support::WritePortMap(dir.file(PORT_MAP_FILE), {{COM, com.slave()}});
        SetPortLostCallback(OnBootPortLost);
        ui::SetAutoDismissMessageBoxes(true);
        ui::ClearMessageBoxes();
        LanguageIndex = 1;
        TicksPerSecond = 10;
        Update.SilenceLimit = SILENCE_LIMIT_SECONDS;
        MainPanel = ui::LoadPanel(0, UirPath(), ui::PANEL_MAIN);
        ASSERT_GT(MainPanel, 0);
        ui::DisplayPanel(MainPanel);
    }

    void TearDown() override
    {
        if (Update.BootPort != 0)
            EndUpdate();
        if (PromptPanel > 0)
            Sortir(PromptPanel, ui::EVENT_CLOSE);
        Update.WorkerPool.reset();
        for (int port = FIRST_PORT; port <= LAST_PORT; ++port)
            CloseCom(port);
        SetPortLostCallback(nullptr);
        ReleaseImage();
        ui::DiscardPanel(MainPanel);
        MainPanel = 0;
        SetProjectDirForTesting("");
        support::SetUserFolderVariable(nullptr);
        ResetPortMap();
        ui::SetAutoDismissMessageBoxes(true);
    }

    void WriteImage(std::size_t bytes)
    {
        support::WriteImageFile(dir.file(IMAGE_FILE_NAME), std::string(bytes, '\x5A'));
    }

    // The bootloader says `text`; the loader has acted on it once `done` holds.
    template <class Done>
    void Say(const std::string& text, Done done)
    {
        ASSERT_TRUE(com.Write(text));
        ASSERT_TRUE(ui::ProcessEventsUntil(done, 10.0)) << "no reaction to " << text << "; log:\n" << Log();
    }

    // What the loader wrote, waiting at most `seconds` for `count` bytes.
    std::string Answer(std::size_t count, double seconds = 2.0) { return com.Read(count, seconds); }

    // Start, the banner, "START": the update runs, waiting for "START OK".
    void Connect()
    {
        ScanPorts();
        Say(kBanner, [] { return Update.UpdateRunning; });
        ASSERT_EQ(Answer(5), "START");
    }

    // "START OK" answered with the block count; the worker waits for data.
    std::string StartOk()
    {
        Say("START OK\r\n", [] { return Update.EraseStarted && Update.WorkerPool != nullptr; });
        return Answer(8);
    }

    // Runs the event loop until the update timer has ended the update.
    void WaitForTheEnd()
    {
        ASSERT_TRUE(ui::ProcessEventsUntil([] { return !Update.UpdateRunning; }, 10.0)) << Log();
    }

    TempDir dir;
    Pty com;
};

// ---- the block count ----

struct CountRow {
    const char* name;
    std::size_t fileBytes;
    const char* sent; // on the wire, hexadecimal
    const char* logged; // in the log, decimal
};

class BlockCount : public DialogueTest, public ::testing::WithParamInterface<CountRow> {};

TEST_P(BlockCount, IsSentInUpperCaseHexAndLoggedInDecimal)
{
    WriteImage(GetParam().fileBytes);
    Connect();
    EXPECT_EQ(StartOk(), GetParam().sent);
    EXPECT_NE(Log().find(std::string("Number of blocks to transfer: ") + GetParam().logged + "\n"),
              std::string::npos)
        << Log();
}

INSTANTIATE_TEST_SUITE_P(Images, BlockCount,
                         ::testing::Values(CountRow{"EightBlocks", 7 * BLOCK_SIZE + 1, "00000008", "8"},
                                           CountRow{"SixteenBlocks", 15 * BLOCK_SIZE + 1, "00000010", "16"},
                                           CountRow{"TwoHundredFiftyFiveBlocks", 254 * BLOCK_SIZE + 1,
                                                    "000000FF", "255"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- requests ----

TEST_F(DialogueTest, TextWithBothRequestsIsAChecksumRequestOnly)
{
    WriteImage(1000);
    Connect();
    ASSERT_EQ(StartOk(), "00000001");
    Say("LOAD CRC LOAD DATA\r\n", [] { return Update.BlockNumber == 1; });

    std::uint32_t sum = 0;
    ASSERT_TRUE(PendingBlockChecksum(&sum));
    char expected[9];
    std::snprintf(expected, sizeof expected, "%08X", sum);
    EXPECT_EQ(Answer(8), expected);
    EXPECT_EQ(Update.DataHold.load(), 1) << "the data request was acted on too";
    EXPECT_EQ(Answer(1, 0.5), "") << "block data went out without a data request";
}

TEST_F(DialogueTest, ChecksumAskedBeforeStartOkOfASecondUpdateIsRefused)
{
    WriteImage(1000);
    Connect();
    ASSERT_EQ(StartOk(), "00000001");
    Say("ERROR\r\n", [] { return Update.Outcome == UpdateOutcome::Failed; });
    WaitForTheEnd();

    // The earlier image must not answer for the new update.
    Connect();
    Say("LOAD CRC\r\n", [] { return Update.BlockNumber == 1; });
    EXPECT_EQ(Answer(8), "00000000");
}

// After an outcome nothing more is answered, and no firmware byte goes out.
TEST_F(DialogueTest, NothingIsAnsweredAfterAnError)
{
    WriteImage(1000);
    Connect();
    ASSERT_EQ(StartOk(), "00000001");
    Say("ERROR\r\n", [] { return Update.Outcome == UpdateOutcome::Failed; });
    Say("LOAD CRC\r\n", [] { return Log().find("LOAD CRC") != std::string::npos; });
    Say("LOAD DATA\r\n", [] { return Log().find("LOAD DATA") != std::string::npos; });
    EXPECT_EQ(Answer(1, 0.5), "");
    EXPECT_EQ(Update.BlockNumber, 0);
    WaitForTheEnd();
    EXPECT_NE(Log().find(LanguageText[TransferInterrupted][1]), std::string::npos);
}

TEST_F(DialogueTest, ErrorAfterSuccessInTheSameSecondIsAFailure)
{
    WriteImage(1000);
    Connect();
    ASSERT_EQ(StartOk(), "00000001");
    Update.BytesSent = Image.ImageSize; // as if the block had gone out
    Say("SUCCESSFUL UPDATE\r\n", [] { return Update.Outcome == UpdateOutcome::Successful; });
    Say("ERROR\r\n", [] { return Update.Outcome == UpdateOutcome::Failed; });
    WaitForTheEnd();
    EXPECT_EQ(Log().find("Operation successful"), std::string::npos) << Log();
    EXPECT_EQ(ui::MessageBoxesShown().size(), 1u);
}

TEST_F(DialogueTest, BannerAgainAfterTheEraseBeganEndsTheUpdate)
{
    WriteImage(1000);
    Connect();
    ASSERT_EQ(StartOk(), "00000001");
    Say(kBanner, [] { return Update.Outcome == UpdateOutcome::Failed; });
    EXPECT_NE(Log().find("The bootloader started again during the update: update abandoned\n"),
              std::string::npos)
        << Log();
    WaitForTheEnd();
    EXPECT_EQ(ui::MessageBoxesShown().size(), 1u);
    EXPECT_EQ(Ctrl(LAMP_BOOT).label, "Boot : Off");
}

// ---- Stop ----

TEST_F(DialogueTest, StopIsDimAtStartOkAndAPressAlreadyQueuedIsRefused)
{
    WriteImage(1000);
    Connect();
    EXPECT_FALSE(Ctrl(STOP).dimmed);
    ASSERT_EQ(StartOk(), "00000001");
    EXPECT_TRUE(Ctrl(STOP).dimmed) << "Stop still live while the instrument erases";

    // A press that reached the handler before the button went dim.
    Transfert(MainPanel, STOP, ui::EVENT_COMMIT);
    EXPECT_TRUE(Update.UpdateRunning);
    EXPECT_EQ(Update.BootPort.load(), COM);
    EXPECT_NE(Log().find("Stop refused"), std::string::npos) << Log();
    EXPECT_TRUE(Ctrl(TIMER).timerEnabled);
}

TEST_F(DialogueTest, StopBeforeStartOkAbandonsTheUpdate)
{
    WriteImage(1000);
    Connect();
    Transfert(MainPanel, STOP, ui::EVENT_COMMIT);
    EXPECT_FALSE(Update.UpdateRunning);
    EXPECT_EQ(Update.BootPort.load(), 0);
    EXPECT_TRUE(ui::MessageBoxesShown().empty());
    EXPECT_TRUE(com.SlaveClosed(2.0));
}

// ---- the image file ----

TEST_F(DialogueTest, ImageChangedAfterTheBannerAbandonsTheUpdate)
{
    WriteImage(1000);
    Connect();
    WriteImage(BLOCK_SIZE + 10); // a copy into place finished meanwhile
    Say("START OK\r\n", [] { return Update.Outcome == UpdateOutcome::Failed; });
    EXPECT_EQ(Answer(1, 0.5), "") << "a block count went out for a changed file";
    EXPECT_NE(Log().find("changed since the instrument connected: update abandoned"), std::string::npos)
        << Log();
    WaitForTheEnd();
    EXPECT_EQ(ui::MessageBoxesShown().size(), 1u);
}

TEST_F(DialogueTest, EmptyImageIsRefusedBeforeStart)
{
    WriteImage(0);
    ScanPorts();
    Say(kBanner, [] { return Update.BootDetected == 1; });
    EXPECT_EQ(Answer(1, 0.5), "") << "START sent for an empty image";
    EXPECT_FALSE(Update.UpdateRunning);
    ASSERT_EQ(ui::MessageBoxesShown().size(), 1u);
    EXPECT_EQ(ui::MessageBoxesShown()[0].message, LanguageText[FileNotFound][1]);
    EXPECT_NE(Log().find("is empty"), std::string::npos) << Log();
}

// ---- the update timer ----

struct TickRow {
    const char* name;
    int ticksPerSecond;
    int ticks;
    int activity; // the digit shown after the last tick
    const char* elapsed; // the time shown after the last tick
};

class TimerArithmetic : public DialogueTest, public ::testing::WithParamInterface<TickRow> {};

TEST_P(TimerArithmetic, DigitEveryTickTimeEveryWholeSecond)
{
    const TickRow& row = GetParam();
    TicksPerSecond = row.ticksPerSecond;
    ui::SetCtrlString(MainPanel, ELAPSED, "00:00");
    Update.TickCount = 0;
    Update.ElapsedSeconds = 0;
    Update.UpdateState = Update.ShownState = UpdateState::None;
    for (int i = 0; i < row.ticks; ++i)
        TimerTick(MainPanel, TIMER);
    EXPECT_EQ(Ctrl(ACTIVITY).intValue, row.activity);
    EXPECT_EQ(Ctrl(ELAPSED).text, row.elapsed);
}

INSTANTIATE_TEST_SUITE_P(Ticks, TimerArithmetic,
                         ::testing::Values(TickRow{"FirstTick", 10, 1, 1, "00:00"},
                                           TickRow{"NinthTick", 10, 9, 9, "00:00"},
                                           TickRow{"OneSecond", 10, 10, 0, "00:01"},
                                           TickRow{"OneMinute", 10, 600, 0, "01:00"},
                                           TickRow{"MinuteAndSeconds", 10, 754, 4, "01:15"},
                                           TickRow{"HundredMinutes", 10, 60000, 0, "100:00"},
                                           TickRow{"ThreePerSecond", 3, 7, 7, "00:02"},
                                           TickRow{"OnePerSecond", 1, 59, 9, "00:59"}),
                         [](const auto& info) { return std::string(info.param.name); });

// What the timer shows once the update is over, from what the instrument said
// and what went out.
struct OutcomeRow {
    const char* name;
    UpdateOutcome outcome;
    std::uint32_t blocksSent; // of 8
    bool success;
};

class OutcomeJudgement : public DialogueTest, public ::testing::WithParamInterface<OutcomeRow> {};

TEST_P(OutcomeJudgement, SuccessNeedsTheInstrumentsWordAndEveryByte)
{
    const OutcomeRow& row = GetParam();
    Image.ImageSize = 8 * BLOCK_SIZE;
    Update.UpdateRunning = true;
    Update.Outcome = row.outcome;
    Update.BytesSent = row.blocksSent * BLOCK_SIZE;
    Update.UpdateState = UpdateState::Finished;
    Update.ShownState = UpdateState::Programming;
    Update.TickCount = TicksPerSecond - 1;
    ui::SetTimerEnabled(MainPanel, TIMER, true);
    TimerTick(MainPanel, TIMER);

    const std::string log = Log();
    const auto boxes = ui::MessageBoxesShown();
    if (row.success) {
        EXPECT_NE(log.find("Operation successful ...\n"), std::string::npos) << log;
        EXPECT_EQ(Ctrl(GAUGE).intValue, 100);
        EXPECT_EQ(Ctrl(GAUGE).label, "100 %");
        EXPECT_EQ(Ctrl(GAUGE).fillColor, ui::COLOR_GREEN);
        EXPECT_TRUE(boxes.empty());
    } else {
        EXPECT_EQ(log.find("Operation successful"), std::string::npos) << log;
        EXPECT_NE(log.find(LanguageText[TransferInterrupted][1]), std::string::npos) << log;
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, LanguageText[ErrorTitle][1]);
        EXPECT_EQ(boxes[0].message, LanguageText[TransferError][1]);
        EXPECT_NE(Ctrl(GAUGE).fillColor, ui::COLOR_GREEN);
    }
    EXPECT_FALSE(Ctrl(TIMER).timerEnabled);
    EXPECT_FALSE(Update.UpdateRunning);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, OutcomeJudgement,
    ::testing::Values(OutcomeRow{"SuccessfulWithEveryByte", UpdateOutcome::Successful, 8, true},
                      OutcomeRow{"SuccessfulWithABlockMissing", UpdateOutcome::Successful, 7, false},
                      OutcomeRow{"ErrorAfterEveryByte", UpdateOutcome::Failed, 8, false},
                      OutcomeRow{"ErrorWithABlockMissing", UpdateOutcome::Failed, 7, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DialogueTest, SilentInstrumentEndsTheUpdateAtTheLimit)
{
    Update.UpdateRunning = true;
    Update.Outcome = UpdateOutcome::None;
    Update.UpdateState = Update.ShownState = UpdateState::Erasing;
    Update.TickCount = 0;
    Update.SilenceLimit = 5.0;
    ui::SetTimerEnabled(MainPanel, TIMER, true);

    // Heard just inside the limit: nothing happens at the whole second.
    Update.LastHeard = std::chrono::steady_clock::now() - std::chrono::seconds(4);
    for (int i = 0; i < TicksPerSecond; ++i)
        TimerTick(MainPanel, TIMER);
    EXPECT_TRUE(Update.UpdateRunning);
    EXPECT_EQ(Update.Outcome, UpdateOutcome::None);

    Update.LastHeard = std::chrono::steady_clock::now() - std::chrono::seconds(6);
    for (int i = 0; i < TicksPerSecond; ++i)
        TimerTick(MainPanel, TIMER);
    EXPECT_FALSE(Update.UpdateRunning);
    EXPECT_NE(Log().find("No answer from the instrument for 5 s: update abandoned\n"), std::string::npos)
        << Log();
    EXPECT_EQ(ui::MessageBoxesShown().size(), 1u);
}

// The error box runs an event loop of its own, in which the update timer
// keeps ticking until it is disabled.
TEST_F(DialogueTest, TickWhileTheErrorBoxIsUpDoesNothing)
{
    Image.ImageSize = BLOCK_SIZE;
    Update.UpdateRunning = true;
    Update.Outcome = UpdateOutcome::Failed;
    Update.UpdateState = UpdateState::Finished;
    Update.ShownState = UpdateState::Programming;
    Update.TickCount = TicksPerSecond - 1;
    Update.ElapsedSeconds = 0;
    ui::SetTimerEnabled(MainPanel, TIMER, true);
    ui::SetAutoDismissMessageBoxes(false);

    std::atomic<int> ticksSeenInside{-1};
    std::thread user([&] {
        // Waits for the box (each look is carried out by the box's own loop).
        while (ui::MessageBoxesShown().empty()) {
        }
        ui::RunOnUiThread([&] {
            Transfert(MainPanel, TIMER, ui::EVENT_TIMER_TICK);
            ticksSeenInside = Update.TickCount;
        });
        EXPECT_EQ(ui::DismissMessageBox(), 0);
    });
    TimerTick(MainPanel, TIMER);
    user.join();

    EXPECT_EQ(ticksSeenInside.load(), TicksPerSecond) << "the tick inside the box counted";
    EXPECT_EQ(Update.ElapsedSeconds, 1);
    EXPECT_EQ(ui::MessageBoxesShown().size(), 1u) << "the outcome was judged twice";
    EXPECT_FALSE(Update.UpdateRunning);
}

} // namespace
