// Quit signals answered in the loader's own event loop, on its real panels:
// during an update the first one only says in the log that the loader will
// quit, and the end of the update quits; a second one quits at once; with no
// instrument connected one quits. (The executable's own start-up and exit on
// each signal: executable_test.cpp.)
#include "app/window_presenter.h"
#include "update/update_end.h"
#include "base/languages.h"
#include "update/quit_signals.h"
#include "base/settings.h"
#include "tests/support/loader_fixture.h"
#include "app/controls.h"
#include "ui/panel_observe.h"
#include "update/dialogue.h"
#include "update/port_scan.h"
#include "update/update_record.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};
// Any port number: mapped to "none" by the fixture, so nothing is ever opened.
constexpr int HELD_PORT = 7;

class QuitSignals : public LoaderInstallation {
protected:
    void TearDown() override
    {
        // The update record and a pending quit outlive the test.
        ResetCoreForTesting();
        ui::SetMessageBoxesDismissed(false);
        ui::SetTimerEnabled(MainPanel, ui::main_panel::TIMER, false);
        if (PromptPanel != 0)
            Sortir(PromptPanel, ui::EVENT_CLOSE);
        if (ui::QuitRequested())
            ui::RunUserInterface();
        LoaderInstallation::TearDown();
    }

    int linesLogged() const
    {
        const std::string text = log();
        int count = 0;
        for (size_t at = text.find(QUIT_DEFERRED_LOG_LINE); at != std::string::npos;
             at = text.find(QUIT_DEFERRED_LOG_LINE, at + 1))
            ++count;
        return count;
    }
    bool runUntilLogged()
    {
        return RunUntil([this] { return linesLogged() > 0; }, 5.0);
    }
    bool runUntilQuit()
    {
        return RunUntil([] { return ui::QuitRequested(); }, 5.0);
    }
};

class EachQuitSignal : public QuitSignals, public ::testing::WithParamInterface<int> {};

TEST_P(EachQuitSignal, DuringAnUpdateTheLoaderQuitsWhenTheUpdateHasEnded)
{
    Update.BootPort = HELD_PORT;
    Update.UpdateRunning = true;
    ASSERT_EQ(raise(GetParam()), 0);
    ASSERT_TRUE(runUntilLogged());
    EXPECT_FALSE(ui::QuitRequested());
    EXPECT_EQ(linesLogged(), 1);

    EndUpdate();
    EXPECT_EQ(Update.BootPort.load(), 0);
    ASSERT_TRUE(ui::QuitRequested());
    EXPECT_EQ(ui::RunUserInterface(), 0); // the loader's loop returns at once

    // Asked once, quit once: the next update's end does not quit again.
    Update.BootPort = HELD_PORT;
    Update.UpdateRunning = true;
    EndUpdate();
    EXPECT_FALSE(ui::QuitRequested());
}

// The instrument announced itself but the image was missing: its port is held
// with no update running, and is let go as Stop would.
TEST_P(EachQuitSignal, WithABootPortHeldButNoUpdateTheLoaderQuits)
{
    Update.BootPort = HELD_PORT;
    Update.BootDetected = 1;
    ASSERT_EQ(raise(GetParam()), 0);
    EXPECT_TRUE(runUntilQuit());
    EXPECT_EQ(Update.BootPort.load(), 0);
    EXPECT_EQ(linesLogged(), 0);
}

TEST_P(EachQuitSignal, WithAConnectionPromptUpTheLoaderQuits)
{
    ASSERT_EQ(ui::ClickControl(MainPanel, ui::main_panel::START), 0);
    ASSERT_NE(ui::GetActivePopup(), 0);
    ASSERT_EQ(raise(GetParam()), 0);
    EXPECT_TRUE(runUntilQuit());
    EXPECT_EQ(linesLogged(), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, EachQuitSignal, ::testing::ValuesIn(kQuitSignals),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

struct SecondSignalCase {
    const char* name;
    bool loopRunsBetween; // false: both are waiting when the loop first looks
};

class SecondSignal : public QuitSignals, public ::testing::WithParamInterface<SecondSignalCase> {};

TEST_P(SecondSignal, QuitsAtOnceAndTheSettingsAreSaved)
{
    ASSERT_EQ(ui::ClickControl(MainPanel, ui::main_panel::LANG_ITALIAN), 0);
    Update.BootPort = HELD_PORT;
    Update.UpdateRunning = true;
    ASSERT_EQ(raise(SIGTERM), 0);
    if (GetParam().loopRunsBetween) {
        ASSERT_TRUE(runUntilLogged());
        EXPECT_FALSE(ui::QuitRequested());
    }
    ASSERT_EQ(raise(SIGINT), 0);
    ASSERT_TRUE(runUntilQuit());
    EXPECT_EQ(linesLogged(), 1);
    EXPECT_EQ(ui::RunUserInterface(), 0);
    // The update ended as interrupted, through the outcome every update has
    // (its log lines, its report), with no box to hold the quit.
    EXPECT_FALSE(Update.UpdateRunning);
    EXPECT_EQ(Update.Cause, FailureCause::Interrupted);
    EXPECT_NE(log().find(LanguageText[TransferInterrupted][4]), std::string::npos) << log();
    EXPECT_TRUE(ui::MessageBoxesShown().empty());

    EXPECT_EQ(ShutDownLoader(), 0);
    EXPECT_EQ(ReadFile(dir.file(SETTINGS_FILE)).substr(0, 2), "4\n");
}

INSTANTIATE_TEST_SUITE_P(Table, SecondSignal,
                         ::testing::Values(SecondSignalCase{"OneAfterTheOther", true},
                                           SecondSignalCase{"BothAtOnce", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A quit signal while a message box waits for OK: the box goes (what it says
// is in the log) and the loader quits as it would have without it.
struct BoxCase {
    const char* name;
    void (*showBox)(); // run from the event loop
    std::string (*logged)(); // what the log says of it
};
void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }

class BoxUp : public QuitSignals, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(BoxUp, TheBoxIsDismissedAndTheLoaderQuits)
{
    ui::SetAutoDismissMessageBoxes(false);
    std::promise<void> showing;
    ui::PostToEventLoop([&showing] {
        showing.set_value();
        GetParam().showBox();
    });
    std::thread signaller([&showing] {
        showing.get_future().wait();
        raise(SIGTERM);
    });
    // A box left up would hold the test's own loop for ever: after a deadline
    // the watchdog dismisses it, and the test fails.
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    bool watchdogFired = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(m);
        if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return finished; })) {
            watchdogFired = true;
            ui::SetMessageBoxesDismissed(true);
        }
    });
    const bool quit = runUntilQuit();
    {
        std::lock_guard<std::mutex> lock(m);
        finished = true;
    }
    cv.notify_all();
    watchdog.join();
    signaller.join();

    EXPECT_FALSE(watchdogFired) << "the box was still up 20 s after the signal";
    EXPECT_TRUE(quit);
    EXPECT_EQ(ui::MessageBoxesShown().size(), 1u);
    EXPECT_NE(log().find(GetParam().logged()), std::string::npos) << log();
    EXPECT_EQ(Update.BootPort.load(), 0);
    EXPECT_FALSE(Update.UpdateRunning);
}

INSTANTIATE_TEST_SUITE_P(Table, BoxUp,
                         ::testing::Values(
                             // The instrument announced itself with no image beside the loader: the
                             // box is shown by the serial layer's notification, from the call queue.
                             BoxCase{"FileNotFoundAtTheBanner",
                                     [] {
                                         std::string text = std::string(BANNER_KEYWORD) + " 1.00\r\n";
                                         RecognizeBootloaderText(HELD_PORT, text);
                                     },
                                     [] { return std::string("is not there"); }},
                             // The update failed: the box is shown at the next tick of the timer,
                             // with the update still running until it is dismissed.
                             BoxCase{"TransferErrorAtTheOutcome",
                                     [] {
                                         Update.BootPort = HELD_PORT;
                                         Update.BootDetected = 1;
                                         Update.UpdateRunning = true;
                                         Update.Outcome = UpdateOutcome::Failed;
                                         Update.UpdateState = UpdateState::Finished;
                                         Update.ShownState = UpdateState::None;
                                         ui::SetTimerEnabled(MainPanel, ui::main_panel::TIMER, true);
                                     },
                                     [] { return Text(TransferInterrupted); }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QuitSignals, HandledUntilShutDownThenBackToTheDefault)
{
    for (int signo : kQuitSignals) {
        struct sigaction now {};
        ASSERT_EQ(sigaction(signo, nullptr, &now), 0);
        EXPECT_NE(now.sa_handler, SIG_DFL) << sigabbrev_np(signo);
        EXPECT_NE(now.sa_handler, SIG_IGN) << sigabbrev_np(signo);
    }
    EXPECT_EQ(ShutDownLoader(), 0);
    for (int signo : kQuitSignals) {
        struct sigaction now {};
        ASSERT_EQ(sigaction(signo, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_DFL) << sigabbrev_np(signo);
    }
}

} // namespace
