// The end of an update and of the connection prompt: Stop, the return to
// idle, and the closing of either panel. User-interface thread only.
#include "update/update_end.h"

#include "base/worker_pool.h"
#include "ui/controls.h"
#include "ui/panel.h"
#include "update/port_watch.h"
#include "update/serial.h"
#include "update/session_hold.h"
#include "update/update_record.h"

namespace mp = ui::main_panel;

void DiscardWorkerPool()
{
    Update.TransferActive = 0;
    Update.WorkerPool.reset(); // waits for the worker to return
}

int Sortir(int panel, int event)
{
    if (event != ui::EVENT_CLOSE)
        return 0;
    if (PromptPanel != 0 && panel == PromptPanel) {
        StopPortWatch(); // no port is opened after this, whether the banner came or the user gave up
        for (int port = FIRST_PORT; port <= LAST_PORT; ++port) {
            if (Update.PortOpenResult[port] == 0 && port != Update.BootPort) {
                InstallComCallback(port, 0, 0, 0, nullptr, nullptr);
                CloseCom(port);
            }
        }
        ui::RemovePopup();
        ui::DiscardPanel(PromptPanel);
        PromptPanel = 0;
    } else if (panel == MainPanel) {
        // A connected bootloader must be let go (Stop) before the loader can close.
        if (Update.BootPort == 0)
            ui::QuitUserInterface(0);
    }
    return 0;
}

void StopUpdate()
{
    // From the moment "START" went out the instrument may be erasing its
    // flash: abandoning it then would leave it with no firmware and the
    // technician with no outcome. The update runs to what the instrument says,
    // or to the loader's time limit, and ends as a failure or a success shown
    // in the window. The button is dim by then, but a press queued before it
    // went dim still arrives here.
    if (Update.UpdateRunning) {
        ui::SetCtrlString(MainPanel, mp::LOG,
                          Update.EraseStarted
                              ? "\nStop refused: the instrument is erasing or programming its flash, "
                                "the update runs to its end\n"
                              : "\nStop refused: the instrument was told to start and may be erasing its "
                                "flash, the update runs to its end\n");
        return;
    }
    if (Update.TransferActive)
        DiscardWorkerPool();
    EndUpdate();
}

void EndUpdate()
{
    ui::SetTimerEnabled(MainPanel, mp::TIMER, false);
    ui::SetCtrlTextColor(MainPanel, mp::ELAPSED, ui::COLOR_BLACK);
    ui::SetCtrlTextBold(MainPanel, mp::ELAPSED, false);
    ui::SetCtrlVisible(MainPanel, mp::ACTIVITY, false);
    if (int port = Update.BootPort; port != 0) {
        InstallComCallback(port, 0, 0, 0, nullptr, nullptr);
        CloseCom(port);
    }
    ui::SetCtrlInt(MainPanel, mp::LAMP_BOOT, 0);
    ui::SetCtrlLabel(MainPanel, mp::LAMP_BOOT, "Boot : Off");
    Update.BootPort = 0;
    Update.BootDetected = 0;
    if (Update.UpdateRunning)
        HoldSessionEnd(false);
    Update.UpdateRunning = false;
    for (std::string& text : Update.UnfinishedText)
        text.clear();
    ui::SetCtrlDimmed(MainPanel, mp::STOP, false);
    ui::SetCtrlDimmed(MainPanel, mp::START, false);
    ui::SetActiveCtrl(MainPanel, mp::START);
    if (Update.QuitWhenIdle) {
        Update.QuitWhenIdle = false;
        Sortir(MainPanel, ui::EVENT_CLOSE); // BootPort is 0 now, so this quits
    }
}
