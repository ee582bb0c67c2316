#include "update/update_timer.h"

#include "base/languages.h"
#include "image/image.h"
#include "base/worker_pool.h"
#include "ui/controls.h"
#include "ui/panel.h"
#include "update/dialogue.h"
#include "update/update_end.h"
#include "update/update_record.h"

#include <chrono>
#include <cstdio>
#include <string>

int TicksPerSecond = 1;

namespace {

// Set while the outcome is being shown: the error box runs an event loop of
// its own, and a tick from inside it must not judge the update a second time.
bool showingOutcome = false;

void ShowOutcome(int panel, int control)
{
    using namespace ui::main_panel;
    showingOutcome = true;
    if (Update.Outcome == UpdateOutcome::Successful && Update.WorkerPool) {
        // The worker ends on its own after the last block; waiting for it makes
        // its byte count final (at most one write's time-out).
        Update.WorkerPool->Discard();
    }
    // A success needs both: the bootloader said so, and every byte of the
    // padded image went out.
    if (Update.Outcome == UpdateOutcome::Successful && Update.BytesSent.load() == Image.ImageSize) {
        ui::SetCtrlInt(panel, GAUGE, 100);
        ui::SetCtrlLabel(panel, GAUGE, "100 %");
        ui::SetCtrlFillColor(panel, GAUGE, ui::COLOR_GREEN);
        ui::SetCtrlString(panel, LOG, "Operation successful ...\n");
    } else {
        ui::SetCtrlString(panel, LOG, Text(TransferInterrupted));
        ui::MessagePopup(Text(ErrorTitle), Text(TransferError));
    }
    ui::SetTimerEnabled(panel, control, false);
    ui::SetCtrlInt(panel, LAMP_PROGRAM, 0);
    EndUpdate();
    showingOutcome = false;
}

// An instrument silent for longer than any step of a good dialogue takes is
// gone; ending the update lets the window be closed.
void CheckSilence()
{
    if (!Update.UpdateRunning || Update.Outcome != UpdateOutcome::None)
        return;
    const std::chrono::duration<double> silent = std::chrono::steady_clock::now() - Update.LastHeard;
    if (silent.count() <= Update.SilenceLimit)
        return;
    char line[96];
    std::snprintf(line, sizeof line, "\nNo answer from the instrument for %.0f s: update abandoned\n",
                  Update.SilenceLimit);
    ui::SetCtrlString(MainPanel, ui::main_panel::LOG, line);
    ReportOutcome(UpdateOutcome::Failed);
}

} // namespace

void TimerTick(int panel, int control)
{
    using namespace ui::main_panel;
    if (showingOutcome)
        return;
    Update.TickCount += 1;
    ui::SetCtrlInt(panel, ACTIVITY, Update.TickCount % 10);
    int ticksPerSecond = TicksPerSecond > 0 ? TicksPerSecond : 1;
    if (Update.TickCount % ticksPerSecond != 0)
        return;

    Update.ElapsedSeconds += 1;
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%02d:%02d", Update.ElapsedSeconds / 60,
                  Update.ElapsedSeconds % 60);
    ui::SetCtrlString(panel, ELAPSED, elapsed);
    ui::SetCtrlReal(panel, KILOBYTES, Update.BytesSent.load() / 1024.0);
    CheckSilence();

    if (Update.UpdateState == Update.ShownState)
        return;
    Update.ShownState = Update.UpdateState;
    switch (Update.ShownState) {
    case UpdateState::Erasing:
        ui::SetCtrlInt(panel, LAMP_ERASE, 1);
        // From here on the update cannot be abandoned from the window.
        ui::SetCtrlDimmed(panel, STOP, true);
        break;
    case UpdateState::Programming:
        ui::SetCtrlInt(panel, LAMP_ERASE, 0);
        ui::SetCtrlInt(panel, LAMP_PROGRAM, 1);
        ui::SetCtrlString(panel, LOG, "Programming FLASH ...\n");
        break;
    case UpdateState::Finished:
        ShowOutcome(panel, control);
        break;
    case UpdateState::None:
        break;
    }
}
