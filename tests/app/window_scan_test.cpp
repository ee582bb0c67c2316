// The window's side of Start, Stop and Quit, on the real main panel and prompt
// (offscreen) with pseudo-terminals as the only ports: what the technician
// sees and what the window's handlers ask of the core (the core's side of the
// scan: tests/update/port_scan_test.cpp).
#include "app/controls.h"
#include "app/window_presenter.h"
#include "base/languages.h"
#include "base/paths.h"
#include "serial/port_map.h"
#include "serial/serial.h"
#include "tests/serial/pty.h"
#include "tests/support/loader_callbacks.h"
#include "tests/support/loader_files.h"
#include "tests/support/temp_dir.h"
#include "ui/panel.h"
#include "ui/panel_observe.h"
#include "update/loader_core.h"
#include "update/update_record.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace ui::main_panel;

namespace {

std::string LogText()
{
    ui::ControlState s;
    EXPECT_EQ(ui::GetCtrlState(MainPanel, LOG, &s), 0);
    return s.text;
}

class WindowScanTest : public ::testing::Test {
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
        MapPorts({{3, &com3}, {7, &com7}});
        Update.BootPort = 0;
        Update.BootDetected = 0;
        Update.TransferActive = 0;
        Update.PortOpenResult.fill(0);
        LanguageIndex = 1;
        MainPanel = ui::LoadPanel(0, UirPath(), ui::PANEL_MAIN);
        ASSERT_GT(MainPanel, 0);
        ui::DisplayPanel(MainPanel);
    }

    void TearDown() override
    {
        Update.BootPort = 0;
        if (PromptPanel > 0)
            Sortir(PromptPanel, ui::EVENT_CLOSE);
        for (int port = FIRST_PORT; port <= LAST_PORT; ++port)
            CloseCom(port);
        SetPortLostCallback(nullptr);
        if (MainPanel > 0)
            ui::DiscardPanel(MainPanel);
        MainPanel = 0;
        SetProjectDirForTesting("");
        ResetPortMap();
    }

    // Every port unmapped but these: the machine's own serial devices are never touched.
    void MapPorts(const std::map<int, Pty*>& ptys)
    {
        std::map<int, std::string> devices;
        for (const auto& [port, pty] : ptys)
            devices[port] = pty->slave();
        support::WritePortMap(dir.file(PORT_MAP_FILE), devices);
    }

    static std::string Log() { return LogText(); }

    static ui::ControlState Ctrl(int panel, int control)
    {
        ui::ControlState s;
        EXPECT_EQ(ui::GetCtrlState(panel, control, &s), 0) << control;
        return s;
    }

    static bool LogHas(const std::string& text)
    {
        return ui::ProcessEventsUntil([&] { return Log().find(text) != std::string::npos; }, 10.0);
    }

    TempDir dir;
    Pty com3, com7;
};

// ---------------------------------------------------------------- Quit, Stop, Transfert

// Runs the event loop as the program does; returns its code: 0 when Quit was
// accepted before it started, 99 when the loop had to be ended from outside.
int RunLoopAfterQuit()
{
    // A call queued from another thread runs once the loop is running and ends
    // it unless a quit is on its way already; if the loop never runs it, the
    // next drain finds it disarmed.
    static std::atomic<bool> armed;
    armed = true;
    std::thread([] {
        ui::RunOnUiThread([] {
            if (armed.exchange(false) && !ui::QuitRequested())
                ui::QuitUserInterface(99);
        });
    }).join();
    const int code = ui::RunUserInterface();
    armed = false;
    return code;
}

TEST_F(WindowScanTest, StartOpensExactlyThePresentPortsAndShowsThePrompt)
{
    LanguageIndex = 2;
    ui::SetCtrlString(MainPanel, LOG, "old text\n");
    ASSERT_EQ(ui::ClickControl(MainPanel, START), 0);

    for (int port = FIRST_PORT; port <= LAST_PORT; ++port) {
        if (port == 3 || port == 7)
            EXPECT_EQ(Update.PortOpenResult[port], 0) << port;
        else
            EXPECT_EQ(Update.PortOpenResult[port], SERIAL_ERR_ABSENT) << port;
    }
    EXPECT_EQ(Log(), "") << "absent ports are silent and the old log is gone";
    ASSERT_GT(PromptPanel, 0);
    EXPECT_EQ(ui::GetActivePopup(), PromptPanel);
    EXPECT_EQ(Ctrl(PromptPanel, ui::prompt_panel::INSTRUCTIONS).text, LanguageText[ConnectInstructions][2]);
    EXPECT_FALSE(ui::WaitCursorShown());

    // Both listen: what either receives reaches the log.
    ASSERT_TRUE(com3.Write("hello from COM3\r\n"));
    EXPECT_TRUE(LogHas("hello from COM3\r\n"));
    ASSERT_TRUE(com7.Write("hello from COM7\r\n"));
    EXPECT_TRUE(LogHas("hello from COM7\r\n"));
    EXPECT_FALSE(com3.SlaveClosed());
    EXPECT_FALSE(com7.SlaveClosed());

    ASSERT_EQ(ui::ClosePanelByUser(PromptPanel), 0);
    EXPECT_EQ(PromptPanel, 0);
    EXPECT_EQ(ui::GetActivePopup(), 0);
    EXPECT_TRUE(com3.SlaveClosed(5.0));
    EXPECT_TRUE(com7.SlaveClosed(5.0));
    EXPECT_EQ(GetInQLen(3), SERIAL_ERR_NOT_OPEN);
    EXPECT_EQ(GetInQLen(7), SERIAL_ERR_NOT_OPEN);
}

// What an update leaves on the window (a green gauge at "100 %", the erase
// and programming lamps, the kilobytes and their "/ ... Ko" label, the
// elapsed time, the log) is, after Start, what a window just opened shows:
// compared with a second main panel loaded from the same file.
TEST_F(WindowScanTest, StartShowsTheProgressAsAFreshWindowDoes)
{
    ui::SetCtrlFillColor(MainPanel, GAUGE, ui::COLOR_GREEN);
    ui::SetCtrlInt(MainPanel, GAUGE, 100);
    ui::SetCtrlLabel(MainPanel, GAUGE, "100 %");
    ui::SetCtrlInt(MainPanel, LAMP_ERASE, 1);
    ui::SetCtrlInt(MainPanel, LAMP_PROGRAM, 1);
    ui::SetCtrlReal(MainPanel, KILOBYTES, 96.0);
    ui::SetCtrlLabel(MainPanel, KILOBYTES, "/ 96.0 Ko");
    ui::SetCtrlString(MainPanel, ELAPSED, "03:17");
    ui::SetCtrlString(MainPanel, LOG, "Operation successful ...\n");

    StartScan(EveryPort());

    const int fresh = ui::LoadPanel(0, UirPath(), ui::PANEL_MAIN);
    ASSERT_GT(fresh, 0);
    for (int control : {GAUGE, LAMP_ERASE, LAMP_PROGRAM, KILOBYTES, ELAPSED, LOG}) {
        const ui::ControlState shown = Ctrl(MainPanel, control), expected = Ctrl(fresh, control);
        EXPECT_EQ(shown.intValue, expected.intValue) << "control " << control;
        EXPECT_EQ(shown.realValue, expected.realValue) << "control " << control;
        EXPECT_EQ(shown.label, expected.label) << "control " << control;
        EXPECT_EQ(shown.fillColor, expected.fillColor) << "control " << control;
        // The log: what Start itself writes, nothing here (every port opened).
        EXPECT_EQ(shown.text, expected.text) << "control " << control;
    }
    ui::DiscardPanel(fresh);
}

TEST_F(WindowScanTest, QuitIsRefusedWhileABootPortIsHeldAndAllowedAfterStop)
{
    StartScan(EveryPort());
    Update.BootPort = 7;
    Update.BootDetected = 1;
    Sortir(PromptPanel, ui::EVENT_CLOSE); // as when the banner came on COM7
    EXPECT_TRUE(com3.SlaveClosed(5.0));
    EXPECT_FALSE(com7.SlaveClosed());

    ASSERT_EQ(ui::ClickControl(MainPanel, QUIT), 0);
    EXPECT_EQ(RunLoopAfterQuit(), 99);
    ASSERT_EQ(ui::ClosePanelByUser(MainPanel), 0);
    EXPECT_EQ(RunLoopAfterQuit(), 99);

    ASSERT_EQ(ui::ClickControl(MainPanel, STOP), 0);
    EXPECT_EQ(Update.BootPort.load(), 0);
    EXPECT_EQ(Update.BootDetected, 0);
    EXPECT_TRUE(com7.SlaveClosed(5.0));

    ASSERT_EQ(ui::ClickControl(MainPanel, QUIT), 0);
    EXPECT_EQ(RunLoopAfterQuit(), 0);
}

TEST_F(WindowScanTest, StopWithNoUpdateOnlyRestoresTheIdleDisplay)
{
    ui::SetTimerEnabled(MainPanel, TIMER, true);
    ui::SetCtrlTextColor(MainPanel, ELAPSED, ui::COLOR_RED);
    ui::SetCtrlTextBold(MainPanel, ELAPSED, true);
    ui::SetCtrlVisible(MainPanel, ACTIVITY, true);
    ui::SetCtrlInt(MainPanel, LAMP_BOOT, 1);
    ui::SetCtrlLabel(MainPanel, LAMP_BOOT, "Boot : On - COM7 detected");
    ui::SetCtrlDimmed(MainPanel, START, true);
    ui::SetCtrlDimmed(MainPanel, STOP, false);
    ui::SetActiveCtrl(MainPanel, STOP);
    // What the end of an update leaves alone.
    ui::SetCtrlInt(MainPanel, LAMP_ERASE, 1);
    ui::SetCtrlInt(MainPanel, GAUGE, 42);
    ui::SetCtrlString(MainPanel, ELAPSED, "01:05");
    ui::SetCtrlLabel(MainPanel, KILOBYTES, "/ 96.0 Ko");
    ui::SetCtrlString(MainPanel, LOG, "kept\n");

    ASSERT_EQ(Transfert(MainPanel, STOP, ui::EVENT_COMMIT), 0);

    EXPECT_FALSE(Ctrl(MainPanel, TIMER).timerEnabled);
    EXPECT_EQ(Ctrl(MainPanel, ELAPSED).textColor, ui::COLOR_BLACK);
    EXPECT_FALSE(Ctrl(MainPanel, ELAPSED).bold);
    EXPECT_FALSE(Ctrl(MainPanel, ACTIVITY).visible);
    EXPECT_EQ(Ctrl(MainPanel, LAMP_BOOT).intValue, 0);
    EXPECT_EQ(Ctrl(MainPanel, LAMP_BOOT).label, "Boot : Off");
    EXPECT_FALSE(Ctrl(MainPanel, START).dimmed);
    EXPECT_FALSE(Ctrl(MainPanel, STOP).dimmed);
    EXPECT_EQ(ui::GetActiveCtrl(MainPanel), START);

    EXPECT_EQ(Ctrl(MainPanel, LAMP_ERASE).intValue, 1);
    EXPECT_EQ(Ctrl(MainPanel, GAUGE).intValue, 42);
    EXPECT_EQ(Ctrl(MainPanel, ELAPSED).text, "01:05");
    EXPECT_EQ(Ctrl(MainPanel, KILOBYTES).label, "/ 96.0 Ko");
    EXPECT_EQ(Log(), "kept\n");
}

TEST_F(WindowScanTest, TransfertActsOnlyOnItsEvents)
{
    struct Row {
        int control;
        int event;
    };
    // Start's control with any event but commit, and commit on controls that have no action.
    for (Row row : {Row{START, ui::EVENT_CLOSE}, Row{START, 0}, Row{TIMER, ui::EVENT_COMMIT},
                    Row{ELAPSED, ui::EVENT_COMMIT}, Row{QUIT, ui::EVENT_CLOSE}}) {
        EXPECT_EQ(Transfert(MainPanel, row.control, row.event), 0);
        EXPECT_EQ(PromptPanel, 0) << row.control << "/" << row.event;
    }
    EXPECT_EQ(RunLoopAfterQuit(), 99) << "no quit was asked";
    EXPECT_EQ(GetInQLen(3), SERIAL_ERR_NOT_OPEN) << "no scan happened";

    EXPECT_EQ(Transfert(MainPanel, START, ui::EVENT_COMMIT), 0);
    EXPECT_GT(PromptPanel, 0);
    EXPECT_EQ(Update.PortOpenResult[3], 0);
    EXPECT_GE(GetInQLen(3), 0);
}

} // namespace
