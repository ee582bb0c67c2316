// The bootloader dialogue and the update timer, with a pseudo-terminal as
// COM7: the test plays the bootloader on the master side and reads what the
// loader answers; a recording observer stands for the front end, so what the
// core tells it is checked with no window (what the window makes of each call:
// tests/app/window_presenter_test.cpp).
#include "base/languages.h"
#include "base/paths.h"
#include "base/worker_pool.h"
#include "image/image.h"
#include "serial/port_map.h"
#include "serial/serial.h"
#include "tests/serial/pty.h"
#include "tests/support/core_clock.h"
#include "tests/support/loader_files.h"
#include "tests/support/recording_observer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/user_folder.h"
#include "ui/panel.h"
#include "update/dialogue.h"
#include "update/loader_core.h"
#include "update/update_end.h"
#include "update/update_record.h"
#include "update/update_verdict.h"
#include "update/update_timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int COM = 7;
const std::string kBanner = "KD817-KD818 Bootloader version 1.0\r\n";

// The front end, as the core sees it: for the whole run, as the core keeps it.
support::RecordingObserver seen;

std::string Log() { return seen.LogText(); }

class DialogueTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(ui::InitUserInterface(0, nullptr), 0); }

    void SetUp() override
    {
        SetProjectDirForTesting(dir.path().string());
        // Never the account's own folder.
        const std::string userFolder = dir.file("config");
        support::SetUserFolderVariable(&userFolder);
        support::WritePortMap(dir.file(PORT_MAP_FILE), {{COM, com.slave()}});
        seen.Clear();
        CoreSetup core;
        core.observer = &seen;
        core.ticksPerSecond = 10;
        SetUpCore(core);
        SetPortLostCallback(OnBootPortLost);
        LanguageIndex = 1;
        Update.Limits = PROGRESS_LIMITS;
    }

    void TearDown() override
    {
        if (Update.BootPort != 0)
            EndUpdate();
        GiveUpScan();
        Update.WorkerPool.reset();
        for (int port = FIRST_PORT; port <= LAST_PORT; ++port)
            CloseCom(port);
        SetPortLostCallback(nullptr);
        ReleaseImage();
        SetProjectDirForTesting("");
        support::SetUserFolderVariable(nullptr);
        ResetPortMap();
        seen.whileFinishing = nullptr;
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
        ASSERT_TRUE(support::RunCoreUntil(done, 10.0)) << "no reaction to " << text << "; log:\n" << Log();
    }

    // What the loader wrote, waiting at most `seconds` for `count` bytes.
    std::string Answer(std::size_t count, double seconds = 2.0) { return com.Read(count, seconds); }

    // Start, the banner, "START": the update runs, waiting for "START OK".
    void Connect()
    {
        StartScan(EveryPort());
        Say(kBanner, [] { return Update.UpdateRunning; });
        ASSERT_EQ(Answer(5), "START");
    }

    // "START OK" answered with the block count; the worker waits for data.
    std::string StartOk()
    {
        Say("START OK\r\n", [] { return Update.EraseStarted && Update.WorkerPool != nullptr; });
        return Answer(8);
    }

    // "LOAD CRC" answered with the pending block's checksum.
    void ChecksumAsked()
    {
        const int before = Update.BlockNumber;
        std::uint32_t sum = 0;
        ASSERT_TRUE(PendingBlockChecksum(&sum));
        Say("LOAD CRC\r\n", [before] { return Update.BlockNumber == before + 1; });
        ASSERT_EQ(Answer(8), Hex(sum));
    }

    // The last message of `text` has been offered to the dialogue and logged,
    // after whatever the log held before.
    void SayLogged(const std::string& text)
    {
        const std::size_t before = Log().size();
        std::size_t from = text.find_last_not_of("\r\n");
        from = text.find_last_of("\r\n", from);
        const std::string last = from == std::string::npos ? text : text.substr(from + 1);
        Say(text, [&] { return Log().find(last, before) != std::string::npos; });
    }

    static std::string Hex(std::uint32_t value)
    {
        char buf[9];
        std::snprintf(buf, sizeof buf, "%08X", value);
        return buf;
    }

    // The update ended once, as a failure (the window shows its one error box
    // for it), and the front end was told it is idle again after.
    static void ExpectFinishedOnce(bool success)
    {
        const std::vector<support::RecordingObserver::Finish> ends = seen.Finishes();
        ASSERT_EQ(ends.size(), 1u) << "the outcome was judged " << ends.size() << " times";
        EXPECT_EQ(ends[0].verdict.success(), success);
        const std::vector<std::string> calls = seen.Calls();
        const auto finished = std::find(calls.begin(), calls.end(), "Finished");
        EXPECT_NE(std::find(finished, calls.end(), "Idle"), calls.end()) << "not idle after its end";
    }

    void ExpectFailureShown()
    {
        EXPECT_EQ(Log().find("Operation successful"), std::string::npos) << Log();
        EXPECT_NE(Log().find(LanguageText[TransferInterrupted][1]), std::string::npos) << Log();
        ExpectFinishedOnce(false);
    }

    // Runs the event loop until the update timer has ended the update.
    void WaitForTheEnd()
    {
        ASSERT_TRUE(support::RunCoreUntil([] { return !Update.UpdateRunning; }, 10.0)) << Log();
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

TEST_F(DialogueTest, ChecksumAskedBeforeStartOkOfASecondUpdateIsNotAnswered)
{
    WriteImage(1000);
    Connect();
    ASSERT_EQ(StartOk(), "00000001");
    Say("ERROR\r\n", [] { return Update.Outcome == UpdateOutcome::Failed; });
    WaitForTheEnd();

    // The earlier image must not answer for the new update, which has not
    // asked for its block count yet.
    Connect();
    Say("LOAD CRC\r\n", [] { return Update.Outcome == UpdateOutcome::Failed; });
    EXPECT_EQ(Answer(1, 0.5), "");
    EXPECT_NE(Log().find("\nLOAD CRC before START OK: update abandoned\n"), std::string::npos) << Log();
}

// Several messages in one write: each is acted on, in order, except that an
// "ERROR" among them is acted on first and nothing more is sent.
struct ReadRow {
    const char* name;
    int answered; // checksum requests answered before the write: 0 (block count sent) or 1
    const char* text;
    const char* written; // what the loader then sends, at most 8 bytes read
    bool blockGoesOut; // the block's bytes follow
    UpdateOutcome outcome;
};

class MessagesInOneRead : public DialogueTest, public ::testing::WithParamInterface<ReadRow> {};

TEST_P(MessagesInOneRead, EachIsActedOnAndAnErrorFirst)
{
    const ReadRow& row = GetParam();
    WriteImage(1000);
    Connect();
    ASSERT_EQ(StartOk(), "00000001");
    if (row.answered > 0)
        ChecksumAsked();
    std::uint32_t sum = 0;
    ASSERT_TRUE(PendingBlockChecksum(&sum));
    const std::string expected = std::string(row.written) == "checksum" ? Hex(sum) : row.written;

    SayLogged(row.text);
    EXPECT_EQ(Answer(expected.empty() ? 1 : expected.size(), 0.5), expected) << Log();
    if (row.blockGoesOut) {
        EXPECT_EQ(Answer(256, 2.0).size(), 256u) << "the block did not go out";
    } else {
        EXPECT_EQ(Answer(1, 0.5), "") << "bytes went out after the write";
    }
    EXPECT_EQ(Update.Outcome, row.outcome) << Log();
    if (row.outcome == UpdateOutcome::Failed) {
        WaitForTheEnd();
        ExpectFailureShown();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Reads, MessagesInOneRead,
    ::testing::Values(
        ReadRow{"DataRequestThenError", 1, "LOAD DATA\r\nERROR\r\n", "", false, UpdateOutcome::Failed},
        ReadRow{"ChecksumRequestThenError", 0, "LOAD CRC\r\nERROR\r\n", "", false, UpdateOutcome::Failed},
        ReadRow{"NoiseErrorAndChecksumRequest", 0, "NOISE 00001\r\nerror\r\nLOAD CRC\r\n", "", false,
                UpdateOutcome::Failed},
        ReadRow{"ErrorThenSuccess", 1, "ERROR\r\nSUCCESSFUL UPDATE\r\n", "", false, UpdateOutcome::Failed},
        ReadRow{"SuccessThenError", 1, "SUCCESSFUL UPDATE\r\nERROR\r\n", "", false, UpdateOutcome::Failed},
        // A last "ERROR" with no line end is five bytes: still an ERROR.
        ReadRow{"SuccessThenErrorWithNoLineEnd", 1, "SUCCESSFUL UPDATE\r\nERROR", "", false,
                UpdateOutcome::Failed},
        ReadRow{"DataRequestThenErrorWithNoLineEnd", 1, "LOAD DATA\r\nERROR", "", false,
                UpdateOutcome::Failed},
        ReadRow{"NoiseThenChecksumRequest", 0, "NOISE 00001\r\nLOAD CRC\r\n", "checksum", false,
                UpdateOutcome::None},
        ReadRow{"ChecksumThenDataRequest", 0, "LOAD CRC\r\nLOAD DATA\r\n", "checksum", true,
                UpdateOutcome::None},
        ReadRow{"NoiseChecksumAndDataRequests", 0, "NOISE 00001\nLOAD CRC\nLOAD DATA\n", "checksum", true,
                UpdateOutcome::None}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DialogueTest, StartOkAndChecksumRequestInOneReadAreBothAnswered)
{
    WriteImage(1000);
    Connect();
    Say("START OK\r\nNOISE 00001\r\nLOAD CRC\r\n", [] { return Update.BlockNumber == 1; });
    std::uint32_t sum = 0;
    ASSERT_TRUE(PendingBlockChecksum(&sum));
    EXPECT_EQ(Answer(16), "00000001" + Hex(sum));
    EXPECT_NE(Log().find("NOISE 00001\r\n"), std::string::npos) << Log();
}

// A message cut between two reads is joined, never recognised in part; one
// that never gets its line end is judged as it stands.
struct CutRow {
    const char* name;
    const char* first;
    const char* rest; // written 0.1 s later; "" = nothing more
    const char* logged; // the whole message, as the log shows it
};

class MessageCutBetweenReads : public DialogueTest, public ::testing::WithParamInterface<CutRow> {};

TEST_P(MessageCutBetweenReads, IsAnsweredWhole)
{
    const CutRow& row = GetParam();
    WriteImage(1000);
    Connect();
    ASSERT_EQ(StartOk(), "00000001");
    std::uint32_t sum = 0;
    ASSERT_TRUE(PendingBlockChecksum(&sum));
    ASSERT_TRUE(com.Write(row.first));
    if (*row.rest != '\0') {
        // The instrument's second piece comes later than the receive handler's
        // first look at the port.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(com.Write(row.rest));
    }
    ASSERT_TRUE(support::RunCoreUntil([] { return Update.BlockNumber == 1; }, 10.0)) << Log();
    EXPECT_EQ(Answer(8), Hex(sum));
    EXPECT_NE(Log().find(row.logged), std::string::npos) << Log();
    EXPECT_EQ(Update.Outcome, UpdateOutcome::None);
}

INSTANTIATE_TEST_SUITE_P(Pieces, MessageCutBetweenReads,
                         ::testing::Values(CutRow{"InTheKeyword", "LOAD C", "RC\r\n", "1 - LOAD CRC\r\n"},
                                           CutRow{"BeforeTheLineEnd", "NOISE 1\r\nLOAD CRC", "\r\n",
                                                  "NOISE 1\r\n1 - LOAD CRC\r\n"},
                                           CutRow{"NeverEnded", "LOAD CRC", "", "1 - LOAD CRC"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Requests out of the dialogue's order end the update as a failure, and
// nothing the instrument says afterwards makes it a success.
struct OrderRow {
    const char* name;
    bool startOk; // "START OK" answered first
    int answered; // then this many checksum requests answered
    bool dataAsked; // then "LOAD DATA" acted on
    const char* request;
    const char* line; // the log line that says what happened
};

class OutOfOrder : public DialogueTest, public ::testing::WithParamInterface<OrderRow> {};

TEST_P(OutOfOrder, EndsTheUpdateAsAFailure)
{
    const OrderRow& row = GetParam();
    WriteImage(1000);
    Connect();
    if (row.startOk) {
        ASSERT_EQ(StartOk(), "00000001");
    }
    for (int i = 0; i < row.answered; ++i)
        ChecksumAsked();
    if (row.dataAsked)
        SayLogged("LOAD DATA\r\n");

    SayLogged(row.request);
    EXPECT_EQ(Update.Outcome, UpdateOutcome::Failed) << Log();
    EXPECT_NE(Log().find(row.line), std::string::npos) << Log();
    if (!row.dataAsked) {
        EXPECT_EQ(Answer(1, 0.5), "") << "answered out of order";
    }
    Say("SUCCESSFUL UPDATE\r\n", [] { return Log().find("SUCCESSFUL UPDATE") != std::string::npos; });
    WaitForTheEnd();
    ExpectFailureShown();
}

INSTANTIATE_TEST_SUITE_P(
    Requests, OutOfOrder,
    ::testing::Values(
        OrderRow{"DataWithNoChecksumAsked", true, 0, false, "LOAD DATA\r\n",
                 "\nLOAD DATA with no checksum asked for its block: update abandoned\n"},
        OrderRow{"StartOkTwice", true, 0, false, "START OK\r\n",
                 "\nSTART OK again after the block count was sent: update abandoned\n"},
        OrderRow{"StartOkAfterAChecksum", true, 1, false, "START OK\r\n",
                 "\nSTART OK again after the block count was sent: update abandoned\n"},
        OrderRow{"ChecksumTwiceForOneBlock", true, 1, false, "LOAD CRC\r\n",
                 "\nLOAD CRC again for block 1, whose checksum was already sent: update abandoned\n"},
        OrderRow{"ChecksumBeforeStartOk", false, 0, false, "LOAD CRC\r\n",
                 "\nLOAD CRC before START OK: update abandoned\n"},
        OrderRow{"DataBeforeStartOk", false, 0, false, "LOAD DATA\r\n",
                 "\nLOAD DATA with no checksum asked for its block: update abandoned\n"},
        OrderRow{"ChecksumWhileTheBlockIsSent", true, 1, true, "LOAD CRC\r\n",
                 "\nLOAD CRC while block 1 was still being sent: update abandoned\n"},
        OrderRow{"DataTwiceWhileTheBlockIsSent", true, 1, true, "LOAD DATA\r\n",
                 "\nLOAD DATA again while block 1 was being sent: update abandoned\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The whole image went out; a further checksum request can only be refused,
// and the loader does not vouch for what follows.
TEST_F(DialogueTest, ChecksumRefusedAfterTheLastBlockIsAFailure)
{
    WriteImage(1000);
    Connect();
    ASSERT_EQ(StartOk(), "00000001");
    ChecksumAsked();
    SayLogged("LOAD DATA\r\n");
    ASSERT_EQ(Answer(BLOCK_SIZE, 30.0).size(), BLOCK_SIZE);
    ASSERT_TRUE(support::RunCoreUntil([] { return Image.CurrentBlock.load() == BLOCK_SIZE; }, 10.0));
    SayLogged("LOAD CRC\r\n");
    EXPECT_EQ(Answer(8), "00000000");
    EXPECT_NE(Log().find("Checksum asked with no block left to send: refused\n"), std::string::npos) << Log();
    Say("SUCCESSFUL UPDATE\r\n", [] { return Log().find("SUCCESSFUL UPDATE") != std::string::npos; });
    WaitForTheEnd();
    ExpectFailureShown();
}

// An instrument that restarts into its new firmware at once drops its line
// right after its last word: what it said is acted on before its loss.
struct LossRow {
    const char* name;
    const char* lastWords;
    bool success;
};

class LineLostAfterLastWords : public DialogueTest, public ::testing::WithParamInterface<LossRow> {};

TEST_P(LineLostAfterLastWords, IsJudgedByWhatCameBefore)
{
    const LossRow& row = GetParam();
    WriteImage(1000);
    Connect();
    ASSERT_EQ(StartOk(), "00000001");
    ChecksumAsked();
    SayLogged("LOAD DATA\r\n");
    ASSERT_EQ(Answer(BLOCK_SIZE, 30.0).size(), BLOCK_SIZE);
    ASSERT_TRUE(com.Write(row.lastWords));
    // It restarts a few milliseconds later: before the receive handler has
    // read what it said (a pseudo-terminal closed at once can drop what was
    // just written to it, which no USB device does).
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    com.CloseMaster();
    WaitForTheEnd();
    const std::string log = Log();
    EXPECT_NE(log.find(row.lastWords), std::string::npos) << "the last words were lost:\n" << log;
    if (row.success) {
        EXPECT_NE(log.find("Operation successful ...\n"), std::string::npos) << log;
        ExpectFinishedOnce(true);
    } else {
        ExpectFailureShown();
    }
}

INSTANTIATE_TEST_SUITE_P(Words, LineLostAfterLastWords,
                         ::testing::Values(LossRow{"Success", "SUCCESSFUL UPDATE\r\n", true},
                                           LossRow{"Error", "ERROR\r\n", false},
                                           LossRow{"NoOutcome", "NOISE 00001\r\n", false}),
                         [](const auto& info) { return std::string(info.param.name); });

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
    ExpectFinishedOnce(false);
}

// A success is shown only once it has stood for a while: an "ERROR" that
// comes after the display's next whole second, but within the settle time,
// still makes the update a failure.
TEST_F(DialogueTest, ErrorJustAfterTheNextWholeSecondIsAFailure)
{
    WriteImage(1000);
    Connect();
    ASSERT_EQ(StartOk(), "00000001");
    Update.BytesSent = Image.ImageSize; // as if the block had gone out
    Say("SUCCESSFUL UPDATE\r\n", [] { return Update.Outcome == UpdateOutcome::Successful; });
    const auto said = std::chrono::steady_clock::now();
    const int second = Update.ElapsedSeconds;
    ASSERT_TRUE(support::RunCoreUntil([second] { return Update.ElapsedSeconds > second; }, 5.0));
    const std::chrono::duration<double> stood = std::chrono::steady_clock::now() - said;
    ASSERT_LT(stood.count(), SUCCESS_SETTLE_SECONDS);
    EXPECT_TRUE(Update.UpdateRunning) << "success shown before it had stood";
    Say("ERROR\r\n", [] { return Update.Outcome == UpdateOutcome::Failed; });
    WaitForTheEnd();
    ExpectFailureShown();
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
    ExpectFinishedOnce(false);
    EXPECT_EQ(seen.Calls().back(), "Idle");
    EXPECT_EQ(Status().bootPort, 0) << "the instrument still held";
}

// ---- Stop ----

// From the moment "START" goes out the instrument may be erasing: the front
// end is told the update has started (the window dims Stop) and is not told
// it is idle again, a Stop already on its way is refused, and the update runs
// to its end.
TEST_F(DialogueTest, StopIsDimFromStartAndAPressAlreadyQueuedIsRefused)
{
    WriteImage(1000);
    Connect();
    EXPECT_EQ(seen.Calls().back(), "UpdateStarted") << "Stop still live after START went out";
    StopUpdate();
    EXPECT_TRUE(Update.UpdateRunning);
    EXPECT_EQ(Update.BootPort.load(), COM);
    EXPECT_NE(Log().find("\nStop refused: the instrument was told to start and may be erasing its flash, "
                         "the update runs to its end\n"),
              std::string::npos)
        << Log();

    ASSERT_EQ(StartOk(), "00000001");
    EXPECT_EQ(seen.Count("Idle"), 0) << "Stop live while the instrument erases";
    StopUpdate();
    EXPECT_TRUE(Update.UpdateRunning);
    EXPECT_EQ(Update.BootPort.load(), COM);
    EXPECT_NE(Log().find("Stop refused: the instrument is erasing or programming its flash"),
              std::string::npos)
        << Log();
    // The window's timer goes off only at the update's end.
    EXPECT_EQ(seen.Count("Finished"), 0);
    EXPECT_EQ(seen.Count("Idle"), 0);
    EXPECT_TRUE(Status().updateRunning);
}

// An instrument that never answers START is given up on at the limit, as a
// failure the user sees, and the window is free again.
TEST_F(DialogueTest, NoStartOkEndsTheUpdateAsAFailureAtTheLimit)
{
    WriteImage(1000);
    Update.Limits.startOk = 1.0;
    Connect();
    StopUpdate();
    WaitForTheEnd();
    EXPECT_NE(Log().find("\nNo progress from the instrument for 1 s since START: update abandoned\n"),
              std::string::npos)
        << Log();
    ExpectFailureShown();
    EXPECT_TRUE(com.SlaveClosed(2.0));
    EXPECT_EQ(seen.Calls().back(), "Idle") << "Stop still dim: the window is not free again";
}

// "START OK" and "ERROR" in one read: the ERROR is acted on first and nothing
// is answered, but the instrument said it began its erase: it is not untouched.
TEST_F(DialogueTest, StartOkWithAnErrorIsNotCalledUntouched)
{
    WriteImage(1000);
    Connect();
    Say("START OK\r\nERROR\r\n", [] { return Update.Outcome == UpdateOutcome::Failed; });
    EXPECT_EQ(Answer(1, 0.5), "") << "a block count went out after the ERROR";
    EXPECT_TRUE(Update.EraseStarted);
    EXPECT_EQ(Verdict().stage, UpdateStage::Erased) << Log();
    WaitForTheEnd();
    ExpectFailureShown();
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
    ExpectFinishedOnce(false);
}

TEST_F(DialogueTest, EmptyImageIsRefusedBeforeStart)
{
    WriteImage(0);
    StartScan(EveryPort());
    Say(kBanner, [] { return Update.BootDetected == 1; });
    EXPECT_EQ(Answer(1, 0.5), "") << "START sent for an empty image";
    EXPECT_FALSE(Update.UpdateRunning);
    // The window shows its box for the missing file once.
    EXPECT_EQ(seen.Count("ImageRefused"), 1);
    EXPECT_EQ(seen.Count("UpdateStarted"), 0);
    EXPECT_EQ(seen.Count("Finished"), 0);
    EXPECT_NE(Log().find("is empty"), std::string::npos) << Log();
}

// ---- the update timer ----

// The clock the front end is shown at each tick (the window's digit and time
// from it: tests/app/window_presenter_test.cpp).
struct TickRow {
    const char* name;
    int ticksPerSecond;
    int ticks;
    int elapsedSeconds; // the time told at the last tick
    bool secondTick; // the last tick was a whole second's
};

class TimerArithmetic : public DialogueTest, public ::testing::WithParamInterface<TickRow> {};

TEST_P(TimerArithmetic, DigitEveryTickTimeEveryWholeSecond)
{
    const TickRow& row = GetParam();
    TicksPerSecond = row.ticksPerSecond;
    Update.TickCount = 0;
    Update.ElapsedSeconds = 0;
    Update.UpdateState = Update.ShownState = UpdateState::None;
    std::vector<int> secondsTold;
    for (int i = 0; i < row.ticks; ++i) {
        TickCore();
        if (seen.LastClock().secondTick)
            secondsTold.push_back(seen.LastClock().elapsedSeconds);
    }
    EXPECT_EQ(seen.Ticks(), row.ticks) << "a tick the front end was not told of";
    EXPECT_EQ(seen.LastClock().tickCount, row.ticks);
    EXPECT_EQ(seen.LastClock().elapsedSeconds, row.elapsedSeconds);
    EXPECT_EQ(seen.LastClock().secondTick, row.secondTick);
    // Each whole second told once, in order.
    ASSERT_EQ(secondsTold.size(), static_cast<std::size_t>(row.ticks / row.ticksPerSecond));
    for (std::size_t i = 0; i < secondsTold.size(); ++i)
        EXPECT_EQ(secondsTold[i], static_cast<int>(i) + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Ticks, TimerArithmetic,
    ::testing::Values(TickRow{"FirstTick", 10, 1, 0, false}, TickRow{"NinthTick", 10, 9, 0, false},
                      TickRow{"OneSecond", 10, 10, 1, true}, TickRow{"OneMinute", 10, 600, 60, true},
                      TickRow{"MinuteAndSeconds", 10, 754, 75, false},
                      TickRow{"HundredMinutes", 10, 60000, 6000, true},
                      TickRow{"ThreePerSecond", 3, 7, 2, false}, TickRow{"OnePerSecond", 1, 59, 59, true}),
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
    // The outcome has stood past the settle time (an earlier case's may be
    // recent: a success would then still be settling at this tick).
    Update.OutcomeAt = std::chrono::steady_clock::now() - std::chrono::seconds(2);
    Update.TickCount = TicksPerSecond - 1;
    TickCore();

    const std::string log = Log();
    if (row.success) {
        EXPECT_NE(log.find("Operation successful ...\n"), std::string::npos) << log;
    } else {
        EXPECT_EQ(log.find("Operation successful"), std::string::npos) << log;
        EXPECT_NE(log.find(LanguageText[TransferInterrupted][1]), std::string::npos) << log;
    }
    // The window shows the verdict (the green gauge, or its one error box)
    // and stops its timer at Finished, then Idle.
    ExpectFinishedOnce(row.success);
    const std::vector<support::RecordingObserver::Finish> ends = seen.Finishes();
    if (!ends.empty()) {
        EXPECT_EQ(ends[0].bytesSent, row.blocksSent * BLOCK_SIZE);
    }
    EXPECT_FALSE(Update.UpdateRunning);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, OutcomeJudgement,
    ::testing::Values(OutcomeRow{"SuccessfulWithEveryByte", UpdateOutcome::Successful, 8, true},
                      OutcomeRow{"SuccessfulWithABlockMissing", UpdateOutcome::Successful, 7, false},
                      OutcomeRow{"ErrorAfterEveryByte", UpdateOutcome::Failed, 8, false},
                      OutcomeRow{"ErrorWithABlockMissing", UpdateOutcome::Failed, 7, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Each phase of the dialogue has its own limit, counted from the last message
// that moved the dialogue on.
struct LimitRow {
    const char* name;
    DialogueStep step;
    double ProgressLimits::*limit;
    const char* since;
};

class ProgressLimit : public DialogueTest, public ::testing::WithParamInterface<LimitRow> {};

TEST_P(ProgressLimit, EndsTheUpdateOnceItHasPassed)
{
    const LimitRow& row = GetParam();
    Update.UpdateRunning = true;
    Update.Outcome = UpdateOutcome::None;
    Update.UpdateState = Update.ShownState = UpdateState::Erasing;
    Update.Step = row.step;
    Update.TickCount = 0;
    Update.Limits = {100.0, 100.0, 100.0, 100.0};
    Update.Limits.*row.limit = 5.0;

    // Moved on just inside the limit: nothing happens at the whole second.
    Update.LastProgress = std::chrono::steady_clock::now() - std::chrono::seconds(4);
    for (int i = 0; i < TicksPerSecond; ++i)
        TickCore();
    EXPECT_TRUE(Update.UpdateRunning);
    EXPECT_EQ(Update.Outcome, UpdateOutcome::None);

    Update.LastProgress = std::chrono::steady_clock::now() - std::chrono::seconds(6);
    for (int i = 0; i < TicksPerSecond; ++i)
        TickCore();
    EXPECT_FALSE(Update.UpdateRunning);
    EXPECT_NE(Log().find(std::string("\nNo progress from the instrument for 5 s since ") + row.since +
                         ": update abandoned\n"),
              std::string::npos)
        << Log();
    ExpectFinishedOnce(false);
}

INSTANTIATE_TEST_SUITE_P(
    Phases, ProgressLimit,
    ::testing::Values(LimitRow{"StartOk", DialogueStep::StartOk, &ProgressLimits::startOk, "START"},
                      LimitRow{"Erase", DialogueStep::FirstChecksum, &ProgressLimits::erase, "START OK"},
                      LimitRow{"DataRequest", DialogueStep::DataRequest, &ProgressLimits::dataRequest,
                               "LOAD CRC"},
                      LimitRow{"Block", DialogueStep::Block, &ProgressLimits::block, "LOAD DATA"}),
    [](const auto& info) { return std::string(info.param.name); });

// Messages that move nothing on (noise, a banner again before the erase,
// zero bytes) do not put the limit off.
TEST_F(DialogueTest, ChatterDoesNotPutTheLimitOff)
{
    WriteImage(1000);
    Update.Limits.erase = 2.0;
    Connect();
    ASSERT_EQ(StartOk(), "00000001");
    const auto started = std::chrono::steady_clock::now();
    const std::string chatter[] = {"NOISE 00001\r\n", std::string("\0\0\0\0\0\0\0\0", 8), "DEBUG x=1\r\n"};
    for (int i = 0; Update.UpdateRunning && i < 40; ++i) {
        ASSERT_TRUE(com.Write(chatter[i % 3]));
        support::RunCoreUntil([] { return !Update.UpdateRunning; }, 0.25);
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(Update.UpdateRunning) << "chatter kept the update open for " << took.count() << " s";
    EXPECT_LT(took.count(), 5.0);
    EXPECT_NE(Log().find("No progress from the instrument for 2 s since START OK"), std::string::npos)
        << Log();
    ExpectFailureShown();
}

// The window's error box runs an event loop of its own, in which the update
// timer keeps ticking until it is disabled: a front end's Finished may see
// ticks before it returns.
TEST_F(DialogueTest, TickWhileTheErrorBoxIsUpDoesNothing)
{
    Image.ImageSize = BLOCK_SIZE;
    Update.UpdateRunning = true;
    Update.Outcome = UpdateOutcome::Failed;
    Update.UpdateState = UpdateState::Finished;
    Update.ShownState = UpdateState::Programming;
    Update.TickCount = TicksPerSecond - 1;
    Update.ElapsedSeconds = 0;

    int ticksSeenInside = -1;
    seen.whileFinishing = [&] {
        TickCore();
        ticksSeenInside = Update.TickCount;
    };
    TickCore();

    EXPECT_EQ(ticksSeenInside, TicksPerSecond) << "the tick inside the box counted";
    EXPECT_EQ(Update.ElapsedSeconds, 1);
    EXPECT_EQ(seen.Finishes().size(), 1u) << "the outcome was judged twice";
    EXPECT_FALSE(Update.UpdateRunning);
}

} // namespace
