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

// An instrument that has not moved the dialogue on for longer than the
// phase it is in ever takes in a good update (update_record.h) is gone, or
// stuck, however much it still says: ending the update lets the window be
// closed.
void CheckProgress()
{
    if (!Update.UpdateRunning || Update.Outcome != UpdateOutcome::None)
        return;
    const ProgressLimits& limits = Update.Limits;
    double limit = 0;
    const char* since = "";
    switch (Update.Step) {
    case DialogueStep::StartOk:
        limit = limits.startOk;
        since = "START";
        break;
    case DialogueStep::FirstChecksum:
        limit = limits.erase;
        since = "START OK";
        break;
    case DialogueStep::DataRequest:
        limit = limits.dataRequest;
        since = "LOAD CRC";
        break;
    case DialogueStep::Block:
        limit = limits.block;
        since = "LOAD DATA";
        break;
    }
    const std::chrono::duration<double> still = std::chrono::steady_clock::now() - Update.LastProgress;
    if (still.count() <= limit)
        return;
    char line[128];
    std::snprintf(line, sizeof line,
                  "\nNo progress from the instrument for %.0f s since %s: update abandoned\n", limit, since);
    ui::SetCtrlString(MainPanel, ui::main_panel::LOG, line);
    ReportOutcome(UpdateOutcome::Failed);
}

// A success is shown only once it has stood for the settle time: an "ERROR"
// within it makes the update a failure.
bool SuccessStillSettling()
{
    if (Update.UpdateState != UpdateState::Finished || Update.Outcome != UpdateOutcome::Successful)
        return false;
    const std::chrono::duration<double> stood = std::chrono::steady_clock::now() - Update.OutcomeAt;
    return stood.count() < SUCCESS_SETTLE_SECONDS;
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
    CheckProgress();

    if (Update.UpdateState == Update.ShownState || SuccessStillSettling())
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
