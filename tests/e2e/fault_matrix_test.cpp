// The fault matrix: every misbehaviour the simulated instrument can put on,
// one row each, run from Start to the end of the update against the loader's
// real panels (offscreen) and event loop, at the protocol's real pacing. Every
// row checks the same three things:
//   (a) what the user is shown: the success line and the green gauge at
//       "100 %", or the interrupted line and the error box, in the language
//       chosen for the row;
//   (b) that the instrument kept only whole blocks equal to the padded image
//       (a prefix of it) and ended with the exit status its fault implies;
//   (c) that the window is idle again, with Start and Quit working;
// and, for all of them, that the loader kept the protocol's pauses (the
// instrument runs with strict pacing) and how long the event loop was held at
// most (printed; a window held for seconds fails the row).
// Rows where the bootloader stops making progress after START (silent, or
// chattering) also check that the update cannot be left from the window
// (Stop dimmed, Quit and the close box refused) until the loader gives up on
// the instrument, within the limit of the phase it stopped in.
#include "app/window_presenter.h"
#include "base/languages.h"
#include "base/paths.h"
#include "app/startup.h"
#include "image/image.h"
#include "tests/support/loader_fixture.h"
#include "tests/support/sim_process.h"
#include "app/controls.h"
#include "ui/panel.h"
#include "ui/panel_observe.h"
#include "serial/port_map.h"
#include "update/port_scan.h"
#include "update/update_record.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace ui::main_panel;

namespace {

constexpr double kBannerTimeout = 30.0;
constexpr double kUpdateTimeout = 120.0; // a 2-block update at the slowest row takes about 20 s
constexpr std::size_t kOneBlock = 1000; // file size giving 1 padded block
constexpr std::size_t kTwoBlocks = BLOCK_SIZE + 5; // file size giving 2 padded blocks
constexpr std::size_t kFourBlocks = 3 * BLOCK_SIZE + 5;
// The time remaining is shown rounded up; what the update then really takes
// may run over the protocol's pauses on a loaded machine by this much.
constexpr double kRemainingSlack = 1.5;
// The loader's limits on progress, shortened for the rows: each is longer than
// that phase takes here (a block's stream has 6.5 s of pauses, the longest
// erase is kLongErase); the product's own limits are far longer.
constexpr ProgressLimits kLimits{10.0, 10.0, 10.0, 15.0};
// A row whose instrument stops making progress ends within its limit and the
// display's next whole second, with this much to spare for a loaded machine.
constexpr double kLimitSlack = 5.0;
// An event loop held this long is a frozen window, whatever the machine.
constexpr double kFrozen = 3.0;
constexpr double kShortErase = 0.2; // over before the display's next whole second
constexpr double kLongErase = 2.5; // seen by the display on every machine

// How the row's update comes to its end.
enum class Ending {
    ByItself, // the bootloader reports an outcome, or the line drops
    HeldThenTimedOut, // no progress after START: held, then the loader gives up on it
    StopWhileErasing // the user presses Stop as the erase begins: refused, the update goes on
};

// What else is on the line besides the instrument on COM7.
enum class Second {
    None,
    Instrument, // another bootloader announces itself on COM3
    ZeroStream // an unrelated device streams zero bytes on COM3, 2000 a second
};

// What the user is shown at the end.
enum class Shown { Success, Failure };

struct Row {
    const char* name;
    std::size_t imageSize;
    std::vector<std::string> flags{};
    Shown shown;
    std::size_t blocksKept; // blocks in the instrument's --image-out
    int simExit; // 0 updated, 1 failed, 3 gave up (see sim_instrument --help)
    double eraseTime = kShortErase;
    Ending ending = Ending::ByItself;
    int language = 0; // LanguageIndex the row runs in
    Second second = Second::None;
    // The loader's own limit the row runs into (HeldThenTimedOut).
    double ProgressLimits::*limit = nullptr;
    // A note that must not be in the instrument's record ("bytes ignored":
    // nothing was sent after the outcome).
    const char* notInRecord = nullptr;
    // An outcome within the first second: the display judges it at its next
    // whole second, so the update ends shown as finished within this many
    // seconds (0: not checked).
    int endsWithinSeconds = 0;
    // The stage the report gives a failure, and the block it stopped in (0:
    // none given); not checked when null.
    const char* stage = nullptr;
    int stoppedIn = 0;
    // The time remaining, read at every whole second, never below what the
    // update really still took (ByItself rows).
    bool checkRemaining = false;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class FaultMatrix : public LoaderInstallation, public ::testing::WithParamInterface<Row> {
protected:
    std::string WriteImage(std::size_t size)
    {
        return LoaderInstallation::WriteImage(size, static_cast<unsigned>(size) * 7919u);
    }

    bool StartSim(SimProcess& sim, int com, const std::vector<std::string>& flags, const std::string& tag)
    {
        std::vector<std::string> args{"--com",           std::to_string(com),
                                      "--port-map",      dir.file(PORT_MAP_FILE),
                                      "--image-out",     dir.file(tag + ".bin"),
                                      "--record",        dir.file(tag + ".rec"),
                                      "--banner-repeat", "0.5",
                                      "--start-timeout", "60",
                                      "--strict-pacing"};
        args.insert(args.end(), flags.begin(), flags.end());
        return sim.Start(std::string(LOADER_OUTPUT_DIR) + "/sim_instrument", args);
    }

    bool StartZeroStream(SimProcess& sim, int com)
    {
        return sim.Start(std::string(LOADER_OUTPUT_DIR) + "/sim_instrument",
                         {"--com", std::to_string(com), "--port-map", dir.file(PORT_MAP_FILE),
                          "--zero-stream", "2000", "--zero-stream-for", "60"});
    }

    std::string Kept(const std::string& tag) const
    {
        return fs::exists(dir.file(tag + ".bin")) ? ReadFile(dir.file(tag + ".bin")) : "";
    }

    void ExpectShown(const Row& row)
    {
        const std::string text = log();
        const auto boxes = ui::MessageBoxesShown();
        const bool successLine = text.find("Operation successful ...\n") != std::string::npos;
        const bool interruptedLine =
            text.find(LanguageText[TransferInterrupted][row.language]) != std::string::npos;
        switch (row.shown) {
        case Shown::Success:
            EXPECT_TRUE(successLine) << text;
            EXPECT_FALSE(interruptedLine) << text;
            EXPECT_TRUE(boxes.empty()) << boxes.front().message;
            EXPECT_EQ(state(GAUGE).intValue, 100);
            EXPECT_EQ(state(GAUGE).label, "100 %");
            EXPECT_EQ(state(GAUGE).fillColor, ui::COLOR_GREEN);
            EXPECT_EQ(state(REMAINING).text, "00:00");
            break;
        case Shown::Failure:
            EXPECT_TRUE(interruptedLine) << text;
            EXPECT_FALSE(successLine) << text;
            // What the instrument is left in follows the product's own lines.
            ExpectInOrder(text, {LanguageText[TransferInterrupted][row.language], "MEM"});
            ASSERT_EQ(boxes.size(), 1u) << text;
            EXPECT_EQ(boxes[0].title, LanguageText[ErrorTitle][row.language]);
            EXPECT_EQ(boxes[0].message, LanguageText[TransferError][row.language]);
            EXPECT_NE(state(GAUGE).fillColor, ui::COLOR_GREEN);
            // A failed update has no time left to show, not a stale figure.
            EXPECT_EQ(state(REMAINING).text, "--:--");
            break;
        }
        // The update's report says what the window said.
        const nlohmann::json report = LastReport();
        ASSERT_TRUE(report.is_object()) << "no report in " << reportDir();
        EXPECT_EQ(report["outcome"]["result"], row.shown == Shown::Success ? "success" : "failure")
            << report.dump(2);
        EXPECT_EQ(report["outcome"]["stage"].is_null(), row.shown == Shown::Success) << report.dump(2);
        const nlohmann::json& block = report["outcome"]["block"];
        if (block.is_number()) {
            EXPECT_GE(block.get<int>(), 1) << report.dump(2);
            EXPECT_LE(block, report["outcome"]["of"]) << report.dump(2);
            EXPECT_EQ(report["outcome"]["of"], report["image"]["blocks"]) << report.dump(2);
        }
        if (row.stage) {
            EXPECT_EQ(report["outcome"]["stage"], row.stage) << report.dump(2);
            EXPECT_EQ(block, row.stoppedIn > 0 ? nlohmann::json(row.stoppedIn) : nlohmann::json(nullptr))
                << report.dump(2);
        }
    }

    // The bootloader is connected and past the start of its erase: nothing in the window lets go of it.
    void ExpectHeld()
    {
        EXPECT_TRUE(state(STOP).dimmed) << "Stop still usable after the erase began";
        const int port = Update.BootPort.load();
        ASSERT_NE(port, 0);
        ASSERT_EQ(ui::ClickControl(MainPanel, STOP), 0);
        ASSERT_EQ(ui::ClickControl(MainPanel, QUIT), 0);
        ASSERT_EQ(ui::ClosePanelByUser(MainPanel), 0);
        RunUntil([] { return false; }, 0.3); // let any wrongly accepted request act
        EXPECT_FALSE(ui::QuitRequested()) << "Quit or the close box was accepted";
        EXPECT_TRUE(ui::IsPanelDisplayed(MainPanel));
        EXPECT_EQ(Update.BootPort.load(), port);
        EXPECT_TRUE(state(TIMER).timerEnabled);
        EXPECT_EQ(state(LAMP_BOOT).intValue, 1);
    }

    void ExpectIdleAndUsable()
    {
        EXPECT_EQ(Update.BootPort.load(), 0);
        EXPECT_EQ(Update.BootDetected, 0);
        EXPECT_FALSE(state(TIMER).timerEnabled);
        EXPECT_FALSE(state(START).dimmed);
        EXPECT_FALSE(state(STOP).dimmed);
        EXPECT_EQ(state(LAMP_BOOT).label, "Boot : Off");
        EXPECT_FALSE(state(ACTIVITY).visible);
        EXPECT_EQ(ui::GetActiveCtrl(MainPanel), START);

        ASSERT_EQ(ui::ClickControl(MainPanel, START), 0);
        EXPECT_NE(PromptPanel, 0);
        EXPECT_EQ(ui::GetActivePopup(), PromptPanel);
        ASSERT_EQ(ui::ClosePanelByUser(PromptPanel), 0);
        EXPECT_EQ(ui::GetActivePopup(), 0);
        ASSERT_EQ(ui::ClickControl(MainPanel, QUIT), 0);
        EXPECT_TRUE(ui::QuitRequested()) << "Quit was refused";
        ui::RunUserInterface(); // takes the pending quit and returns at once
    }

    // Until the instrument's outcome: every figure the time remaining shows,
    // as it first shows it, against what was really left until the outcome.
    void ExpectRemainingNeverAhead()
    {
        using Clock = std::chrono::steady_clock;
        std::vector<std::pair<Clock::time_point, std::string>> shown;
        ASSERT_TRUE(RunUntil(
            [&] {
                const std::string text = state(REMAINING).text;
                if (shown.empty() || shown.back().second != text)
                    shown.emplace_back(Clock::now(), text);
                return Update.Outcome != UpdateOutcome::None;
            },
            kUpdateTimeout))
            << log();
        const Clock::time_point outcomeAt = Update.OutcomeAt;
        int checked = 0;
        for (const auto& [at, text] : shown) {
            int minutes = 0, seconds = 0;
            // "--:--" before the first second, ">mm:ss" (a lower bound) during the erase.
            if (std::sscanf(text.c_str(), "%d:%d", &minutes, &seconds) != 2)
                continue;
            const double left = std::chrono::duration<double>(outcomeAt - at).count();
            std::printf("[ remaining] %5.1f s left: %s\n", left, text.c_str());
            EXPECT_GE(minutes * 60 + seconds, left - kRemainingSlack)
                << text << " with " << left << " s left";
            ++checked;
        }
        EXPECT_GE(checked, 15) << "figures seen: " << shown.size();
    }

    bool SimWentSilent(const std::string& tag) const
    {
        return ReadFile(dir.file(tag + ".rec")).find("silent from here") != std::string::npos;
    }
};

TEST_P(FaultMatrix, EndsAsTheRulesSay)
{
    const Row& row = GetParam();
    const std::string padded = WriteImage(row.imageSize);

    std::vector<std::string> flags = row.flags;
    flags.insert(flags.end(), {"--erase-time", std::to_string(row.eraseTime)});
    SimProcess sim, other;
    ASSERT_TRUE(StartSim(sim, 7, flags, "instrument"));
    if (row.second == Second::Instrument) {
        ASSERT_TRUE(StartSim(other, 3, {}, "other"));
    } else if (row.second == Second::ZeroStream) {
        ASSERT_TRUE(StartZeroStream(other, 3));
    }
    Update.Limits = kLimits;

    ASSERT_EQ(ui::ClickControl(MainPanel, LANG_FRENCH + row.language), 0);
    ASSERT_EQ(LanguageIndex, row.language);
    ASSERT_EQ(ui::ClickControl(MainPanel, START), 0);
    ASSERT_TRUE(RunUntil([] { return Update.BootDetected == 1; }, kBannerTimeout));
    const int bootPort = Update.BootPort.load();

    switch (row.ending) {
    case Ending::ByItself:
        if (row.checkRemaining)
            ExpectRemainingNeverAhead();
        break;
    case Ending::HeldThenTimedOut: {
        ASSERT_TRUE(RunUntil([&] { return SimWentSilent("instrument"); }, kUpdateTimeout));
        const auto silentAt = std::chrono::steady_clock::now();
        ExpectHeld();
        ASSERT_TRUE(RunUntil([] { return Update.BootDetected == 0; }, kUpdateTimeout)) << log();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - silentAt;
        ASSERT_NE(row.limit, nullptr);
        EXPECT_LT(took.count(), kLimits.*row.limit + kLimitSlack) << "the limit was put off";
        EXPECT_NE(log().find("No progress from the instrument for"), std::string::npos) << log();
        break;
    }
    case Ending::StopWhileErasing:
        ASSERT_TRUE(RunUntil([] { return Update.EraseStarted; }, kBannerTimeout));
        EXPECT_TRUE(state(STOP).dimmed) << "Stop still usable as the erase begins";
        ASSERT_EQ(ui::ClickControl(MainPanel, STOP), 0);
        // A press that was on its way before the button went dim.
        Transfert(MainPanel, STOP, ui::EVENT_COMMIT);
        EXPECT_EQ(Update.BootPort.load(), bootPort) << "Stop abandoned the erasing instrument";
        EXPECT_NE(log().find("Stop refused"), std::string::npos) << log();
        break;
    }
    ASSERT_TRUE(RunUntil([] { return Update.BootDetected == 0; }, kUpdateTimeout))
        << "the update never ended; log:\n"
        << log();
    std::printf("[ stall    ] %s: event loop held at most %.3f s\n", row.name, longestStall);
    RecordProperty("LongestStallMs", static_cast<int>(longestStall * 1000));
    EXPECT_LT(longestStall, kFrozen) << "the window froze";

    if (row.endsWithinSeconds > 0) {
        EXPECT_LE(Update.ElapsedSeconds, row.endsWithinSeconds);
        EXPECT_EQ(Update.ShownState, UpdateState::Finished);
    }

    // (a) what the user sees.
    ExpectShown(row);

    // (b) what the instrument kept: whole blocks equal to the image, nothing else.
    // With two instruments, whichever banner came first won; the other one is
    // let go untouched and waits for a START until it is told to stop.
    SimProcess* chosen = &sim;
    std::string chosenTag = "instrument";
    if (row.second == Second::ZeroStream) {
        EXPECT_EQ(bootPort, 7);
        other.Terminate();
        EXPECT_EQ(other.Wait(30), 3) << "the zero-byte stream";
    }
    if (row.second == Second::Instrument) {
        ASSERT_TRUE(bootPort == 3 || bootPort == 7) << bootPort;
        SimProcess* spare = &other;
        std::string spareTag = "other";
        if (bootPort == 3) {
            std::swap(chosen, spare);
            std::swap(chosenTag, spareTag);
        }
        spare->Terminate();
        EXPECT_EQ(spare->Wait(30), 3) << "the instrument not chosen";
        EXPECT_EQ(Kept(spareTag), "") << "the instrument not chosen kept something";
    }
    // An instrument writes what it kept when it exits.
    const int exitStatus = chosen->Wait(30);
    const std::string kept = Kept(chosenTag);
    EXPECT_EQ(exitStatus, row.simExit);
    EXPECT_EQ(kept.size() % BLOCK_SIZE, 0u) << "a partial block was kept";
    EXPECT_EQ(kept.size(), row.blocksKept * BLOCK_SIZE);
    EXPECT_TRUE(kept == padded.substr(0, kept.size())) << "the kept blocks differ from the image";
    const std::string record = ReadFile(dir.file(chosenTag + ".rec"));
    EXPECT_EQ(record.find("too soon"), std::string::npos) << "the loader cut a pause short:\n" << record;
    if (row.notInRecord) {
        EXPECT_EQ(record.find(row.notInRecord), std::string::npos) << record;
    }

    // (c) the window is idle and usable again.
    ExpectIdleAndUsable();
}

using S = Shown;
using E = Ending;

INSTANTIATE_TEST_SUITE_P(
    Sweep, FaultMatrix,
    ::testing::Values(
        Row{.name = "CleanUpdate",
            .imageSize = kTwoBlocks,
            .shown = S::Success,
            .blocksKept = 2,
            .simExit = 0},
        Row{.name = "CleanUpdateLongErase",
            .imageSize = kTwoBlocks,
            .shown = S::Success,
            .blocksKept = 2,
            .simExit = 0,
            .eraseTime = kLongErase},
        Row{.name = "ErrorOnStart_German",
            .imageSize = kOneBlock,
            .flags = {"--error-on-start"},
            .shown = S::Failure,
            .blocksKept = 0,
            .simExit = 1,
            .language = 2,
            .endsWithinSeconds = 2},
        Row{.name = "ErrorAfterBlock1Of2_English",
            .imageSize = kTwoBlocks,
            .flags = {"--error-after-block", "1"},
            .shown = S::Failure,
            .blocksKept = 1,
            .simExit = 1,
            .language = 1,
            .stage = "stopped_at_block",
            .stoppedIn = 1},
        // Every byte went out, but the instrument said ERROR: a failure.
        Row{.name = "ErrorAfterLastBlock",
            .imageSize = kOneBlock,
            .flags = {"--error-after-block", "1"},
            .shown = S::Failure,
            .blocksKept = 1,
            .simExit = 1,
            .stage = "stopped_at_block",
            .stoppedIn = 1},
        Row{.name = "LastBlockRefused",
            .imageSize = kTwoBlocks,
            .flags = {"--refuse-block", "2"},
            .shown = S::Failure,
            .blocksKept = 1,
            .simExit = 1,
            .stage = "stopped_at_block",
            .stoppedIn = 2},
        // The line drops after the last block, before any outcome: a failure.
        Row{.name = "HangupAfterLastBlock",
            .imageSize = kOneBlock,
            .flags = {"--hangup-after-last-block"},
            .shown = S::Failure,
            .blocksKept = 1,
            .simExit = 1},
        Row{.name = "Noise",
            .imageSize = kOneBlock,
            .flags = {"--noise"},
            .shown = S::Success,
            .blocksKept = 1,
            .simExit = 0},
        Row{.name = "LowerCase_Spanish",
            .imageSize = kOneBlock,
            .flags = {"--lowercase"},
            .shown = S::Success,
            .blocksKept = 1,
            .simExit = 0,
            .language = 3},
        Row{.name = "MixedCase",
            .imageSize = kOneBlock,
            .flags = {"--mixed-case"},
            .shown = S::Success,
            .blocksKept = 1,
            .simExit = 0},
        Row{.name = "ZeroBytes",
            .imageSize = kOneBlock,
            .flags = {"--zero-bytes"},
            .shown = S::Success,
            .blocksKept = 1,
            .simExit = 0},
        // A second START OK would have the block count answered twice, a
        // second LOAD CRC for one block a checksum sent twice: the loader
        // answers neither and ends the update as a failure, and the
        // instrument, waiting for an answer, sees its line close.
        Row{.name = "RepeatStartOk",
            .imageSize = kOneBlock,
            .flags = {"--repeat-start-ok"},
            .shown = S::Failure,
            .blocksKept = 0,
            .simExit = 1},
        Row{.name = "RepeatLoadCrc1",
            .imageSize = kOneBlock,
            .flags = {"--repeat-load-crc", "1"},
            .shown = S::Failure,
            .blocksKept = 0,
            .simExit = 1},
        // START went out: the instrument may be erasing, so Stop stays dim and
        // the loader gives up on it at the limit.
        Row{.name = "SilentFromStartOk",
            .imageSize = kOneBlock,
            .flags = {"--silent-from", "start-ok"},
            .shown = S::Failure,
            .blocksKept = 0,
            .simExit = 3,
            .ending = E::HeldThenTimedOut,
            .limit = &ProgressLimits::startOk,
            .stage = "state_unknown"},
        // Chatter is no progress: noise every 2 s does not keep the update open.
        Row{.name = "ChatterFromCrc1",
            .imageSize = kOneBlock,
            .flags = {"--silent-from", "crc:1", "--chatter", "2"},
            .shown = S::Failure,
            .blocksKept = 0,
            .simExit = 3,
            .ending = E::HeldThenTimedOut,
            .limit = &ProgressLimits::erase},
        Row{.name = "ChatterFromData1",
            .imageSize = kOneBlock,
            .flags = {"--silent-from", "data:1", "--chatter", "2"},
            .shown = S::Failure,
            .blocksKept = 0,
            .simExit = 3,
            .ending = E::HeldThenTimedOut,
            .limit = &ProgressLimits::dataRequest},
        Row{.name = "ChatterAfterLastBlock",
            .imageSize = kOneBlock,
            .flags = {"--silent-from", "outcome", "--chatter", "2"},
            .shown = S::Failure,
            .blocksKept = 1,
            .simExit = 3,
            .ending = E::HeldThenTimedOut,
            .limit = &ProgressLimits::block},
        // An instrument that restarts into its new firmware at once: its line
        // drops right after SUCCESSFUL UPDATE, well inside the second in which
        // a success settles. Not in the same instant: a terminal that hangs up
        // discards what its reader has not read yet (a pseudo-terminal as a
        // USB port does), and on a loaded machine that can be the success
        // itself, which the loader then rightly never sees: the line is lost.
        // 0.1 s gives the loader's reader time to take it on a loaded machine.
        Row{.name = "LineDropsRightAfterSuccess",
            .imageSize = kTwoBlocks,
            .flags = {"--linger", "0.1"},
            .shown = S::Success,
            .blocksKept = 2,
            .simExit = 0},
        Row{.name = "LineDropsRightAfterError",
            .imageSize = kOneBlock,
            .flags = {"--linger", "0", "--error-after-block", "1"},
            .shown = S::Failure,
            .blocksKept = 1,
            .simExit = 1},
        // SUCCESSFUL UPDATE and ERROR, in either order, within the same second.
        Row{.name = "ErrorInTheSameWriteAsSuccess",
            .imageSize = kOneBlock,
            .flags = {"--error-after-success", "0"},
            .shown = S::Failure,
            .blocksKept = 1,
            .simExit = 1,
            .stage = "stopped_at_block",
            .stoppedIn = 1},
        Row{.name = "Error20msAfterSuccess",
            .imageSize = kOneBlock,
            .flags = {"--error-after-success", "0.02"},
            .shown = S::Failure,
            .blocksKept = 1,
            .simExit = 1},
        Row{.name = "Error40msAfterSuccess",
            .imageSize = kOneBlock,
            .flags = {"--error-after-success", "0.04"},
            .shown = S::Failure,
            .blocksKept = 1,
            .simExit = 1},
        Row{.name = "Error600msAfterSuccess",
            .imageSize = kOneBlock,
            .flags = {"--error-after-success", "0.6"},
            .shown = S::Failure,
            .blocksKept = 1,
            .simExit = 1},
        Row{.name = "ErrorThenSuccessInOneWrite",
            .imageSize = kOneBlock,
            .flags = {"--error-then-success"},
            .shown = S::Failure,
            .blocksKept = 1,
            .simExit = 1},
        // LOAD DATA and ERROR in one write: no byte of that block goes out.
        Row{.name = "ErrorWithDataRequestOfBlock2",
            .imageSize = kTwoBlocks,
            .flags = {"--error-with-data", "2"},
            .shown = S::Failure,
            .blocksKept = 1,
            .simExit = 1,
            .notInRecord = "bytes ignored"},
        // Silent after the block count: the loader gives up on it and the window can be closed.
        Row{.name = "SilentFromCrc1",
            .imageSize = kOneBlock,
            .flags = {"--silent-from", "crc:1"},
            .shown = S::Failure,
            .blocksKept = 0,
            .simExit = 3,
            .ending = E::HeldThenTimedOut,
            .limit = &ProgressLimits::erase},
        Row{.name = "SilentFromCrc2_Italian",
            .imageSize = kTwoBlocks,
            .flags = {"--silent-from", "crc:2"},
            .shown = S::Failure,
            .blocksKept = 1,
            .simExit = 3,
            .eraseTime = kLongErase,
            .ending = E::HeldThenTimedOut,
            .language = 4,
            .limit = &ProgressLimits::block},
        Row{.name = "SilentFromData1",
            .imageSize = kOneBlock,
            .flags = {"--silent-from", "data:1"},
            .shown = S::Failure,
            .blocksKept = 0,
            .simExit = 3,
            .ending = E::HeldThenTimedOut,
            .limit = &ProgressLimits::dataRequest},
        // The whole image went out but no outcome came: a failure.
        Row{.name = "SilentFromOutcome",
            .imageSize = kOneBlock,
            .flags = {"--silent-from", "outcome"},
            .shown = S::Failure,
            .blocksKept = 1,
            .simExit = 3,
            .eraseTime = kLongErase,
            .ending = E::HeldThenTimedOut,
            .limit = &ProgressLimits::block},
        Row{.name = "HangupInBlock1_English",
            .imageSize = kOneBlock,
            .flags = {"--hangup-in-block", "1"},
            .shown = S::Failure,
            .blocksKept = 0,
            .simExit = 1,
            .language = 1},
        Row{.name = "HangupInBlock2",
            .imageSize = kTwoBlocks,
            .flags = {"--hangup-in-block", "2"},
            .shown = S::Failure,
            .blocksKept = 1,
            .simExit = 1},
        Row{.name = "Instant",
            .imageSize = kTwoBlocks,
            .flags = {"--instant"},
            .shown = S::Success,
            .blocksKept = 2,
            .simExit = 0,
            .eraseTime = 0.0},
        Row{.name = "Slow",
            .imageSize = kOneBlock,
            .flags = {"--slow", "0.6"},
            .shown = S::Success,
            .blocksKept = 1,
            .simExit = 0},
        // An instrument that answers in 0.5 s: the time remaining keeps to its pace.
        Row{.name = "SlowRemaining",
            .imageSize = kFourBlocks,
            .flags = {"--slow", "0.5"},
            .shown = S::Success,
            .blocksKept = 4,
            .simExit = 0,
            .checkRemaining = true},
        Row{.name = "SuccessEarly",
            .imageSize = kTwoBlocks,
            .flags = {"--success-early"},
            .shown = S::Failure,
            .blocksKept = 1,
            .simExit = 0},
        // Stop pressed as a short erase begins is refused; the update ends as the instrument says.
        Row{.name = "StopWhileErasingShort",
            .imageSize = kOneBlock,
            .shown = S::Success,
            .blocksKept = 1,
            .simExit = 0,
            .ending = E::StopWhileErasing},
        Row{.name = "StopWhileErasingLong",
            .imageSize = kOneBlock,
            .shown = S::Success,
            .blocksKept = 1,
            .simExit = 0,
            .eraseTime = kLongErase,
            .ending = E::StopWhileErasing},
        Row{.name = "SecondInstrumentOnAnotherPort",
            .imageSize = kOneBlock,
            .shown = S::Success,
            .blocksKept = 1,
            .simExit = 0,
            .language = 0,
            .second = Second::Instrument},
        Row{.name = "ZeroBytesStreamOnAnotherPort",
            .imageSize = kOneBlock,
            .shown = S::Success,
            .blocksKept = 1,
            .simExit = 0,
            .language = 0,
            .second = Second::ZeroStream}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
