// The end of the user's session on Windows, as the loader hears it on its real
// panels: Windows asks every top-level window (WM_QUERYENDSESSION) and then
// tells it (WM_ENDSESSION). With no instrument connected the loader agrees and
// quits; while one is connected it refuses, says in the log that it will quit
// once the update has ended, and quits then; when the session ends anyway, the
// loader is given the time to save its settings before Windows may end it.
#include "app/window_presenter.h"
#include "update/update_end.h"
#include "update/quit_signals.h"
#include "update/quit_signals_win32.h"
#include "base/settings.h"
#include "tests/support/loader_fixture.h"
#include "ui/panel_observe.h"
#include "update/dialogue.h"
#include "update/port_scan.h"
#include "update/update_record.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include <windows.h>

namespace {

// Any port number: mapped to "none", so nothing is ever opened.
constexpr int HELD_PORT = 7;
constexpr wchar_t kListenerClass[] = L"loaderRV2207-KD818.QuitRequests";

// This process's window of that class (tests run side by side in one Wine session).
HWND OwnListener()
{
    HWND found = nullptr;
    for (HWND w = FindWindowExW(nullptr, nullptr, kListenerClass, nullptr); w && !found;
         w = FindWindowExW(nullptr, w, kListenerClass, nullptr)) {
        DWORD process = 0;
        GetWindowThreadProcessId(w, &process);
        if (process == GetCurrentProcessId())
            found = w;
    }
    return found;
}

class SessionEnd : public LoaderInstallation {
protected:
    void SetUp() override
    {
        LoaderInstallation::SetUp();
        listener = OwnListener();
        ASSERT_NE(listener, nullptr) << "no window of this process hears of the session's end";
    }
    void TearDown() override
    {
        ResetCoreForTesting(); // the update record and a pending quit outlive the test
        ui::SetMessageBoxesDismissed(false);
        if (ui::QuitRequested())
            ui::RunUserInterface();
        LoaderInstallation::TearDown();
    }

    // What the window answers Windows, asked from another thread as Windows
    // would (the loader's own threads go on meanwhile).
    LRESULT Ask(UINT message, WPARAM wParam)
    {
        DWORD_PTR answer = 0;
        std::thread windows([&] {
            EXPECT_NE(SendMessageTimeoutW(listener, message, wParam, ENDSESSION_LOGOFF, SMTO_NORMAL, 10000,
                                          &answer),
                      0);
        });
        windows.join();
        return static_cast<LRESULT>(answer);
    }

    HWND listener = nullptr;
};

TEST_F(SessionEnd, WithNoInstrumentTheLoaderAgreesAndQuits)
{
    EXPECT_EQ(Ask(WM_QUERYENDSESSION, 0), TRUE);
    EXPECT_TRUE(RunUntil([] { return ui::QuitRequested(); }, 5.0));
    EXPECT_EQ(log().find(QUIT_DEFERRED_LOG_LINE), std::string::npos);
}

TEST_F(SessionEnd, WhileAnInstrumentIsConnectedTheLoaderRefusesAndQuitsAfterTheUpdate)
{
    Update.BootPort = HELD_PORT;
    Update.UpdateRunning = true;
    EXPECT_EQ(Ask(WM_QUERYENDSESSION, 0), FALSE);
    ASSERT_TRUE(RunUntil([] { return Update.QuitWhenIdle; }, 5.0));
    EXPECT_FALSE(ui::QuitRequested());
    EXPECT_NE(log().find(QUIT_DEFERRED_LOG_LINE), std::string::npos) << log();

    EndUpdate();
    EXPECT_TRUE(ui::QuitRequested());
}

TEST_F(SessionEnd, EndingAnywayWaitsUntilTheSettingsAreSaved)
{
    // Windows asks first; the request it hands over quits the loader's loop.
    EXPECT_EQ(Ask(WM_QUERYENDSESSION, 0), TRUE);
    ASSERT_TRUE(RunUntil([] { return ui::QuitRequested(); }, 5.0));
    ui::RunUserInterface();
    // Then it says that the session ends, before the loader has saved.
    std::filesystem::remove(dir.file(SETTINGS_FILE));
    std::atomic<bool> returned{false};
    bool savedWhenReturned = false;
    std::thread windows([&] {
        DWORD_PTR ignored = 0;
        EXPECT_NE(SendMessageTimeoutW(listener, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 60000,
                                      &ignored),
                  0);
        savedWhenReturned = std::filesystem::exists(dir.file(SETTINGS_FILE));
        returned = true;
    });
    EXPECT_TRUE(RunUntil([] { return SessionEndsHeld() == 1; }, 5.0));
    EXPECT_FALSE(returned);
    ShutDownLoader(); // saves the settings, then lets the session end
    windows.join();
    EXPECT_TRUE(savedWhenReturned) << "WM_ENDSESSION returned before the settings were saved";
    EXPECT_EQ(SessionEndsHeld(), 0);
}

// The instrument announced itself with no image beside the loader: the
// "File not found." box, shown by the serial layer's notification, waits for
// OK. The session's end dismisses it and the loader quits.
TEST_F(SessionEnd, WithAMessageBoxUpTheBoxIsDismissedAndTheLoaderQuits)
{
    ui::SetAutoDismissMessageBoxes(false);
    std::promise<void> showing;
    ui::PostToEventLoop([&showing] {
        showing.set_value();
        std::string text = std::string(BANNER_KEYWORD) + " 1.00\r\n";
        RecognizeBootloaderText(HELD_PORT, text);
    });
    LRESULT answer = FALSE;
    std::thread windows([&] {
        showing.get_future().wait();
        DWORD_PTR got = 0;
        EXPECT_NE(
            SendMessageTimeoutW(listener, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 10000, &got),
            0);
        answer = static_cast<LRESULT>(got);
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
    const bool quit = RunUntil([] { return ui::QuitRequested(); }, 30.0);
    {
        std::lock_guard<std::mutex> lock(m);
        finished = true;
    }
    cv.notify_all();
    watchdog.join();
    windows.join();

    EXPECT_FALSE(watchdogFired) << "the box was still up 20 s after the session's end";
    EXPECT_TRUE(quit);
    EXPECT_EQ(ui::MessageBoxesShown().size(), 1u);
    EXPECT_EQ(Update.BootPort.load(), 0);
}

} // namespace
