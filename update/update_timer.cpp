#include "update/update_timer.h"

#include "app/languages.h"
#include "image/image.h"
#include "ui/controls.h"
#include "ui/panel.h"
#include "update/port_scan.h"
#include "update/update_record.h"

#include <cstdio>

int TicksPerSecond = 1;

namespace {

void ShowOutcome(int panel, int control)
{
    using namespace ui::main_panel;
    // Success is judged by the byte count alone, whatever the device said.
    if (Update.BytesSent.load() == Image.ImageSize) {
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
}

} // namespace

void TimerTick(int panel, int control)
{
    using namespace ui::main_panel;
    Update.TickCount += 1;
    ui::SetCtrlInt(panel, ACTIVITY, Update.TickCount % 10);
    int ticksPerSecond = TicksPerSecond > 0 ? TicksPerSecond : 1;
    if (Update.TickCount % ticksPerSecond != 0)
        return;

    Update.ElapsedSeconds += 1;
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%02d:%02d", Update.ElapsedSeconds / 60, Update.ElapsedSeconds % 60);
    ui::SetCtrlString(panel, ELAPSED, elapsed);
    ui::SetCtrlReal(panel, KILOBYTES, Update.BytesSent.load() / 1024.0);

    if (Update.UpdateState == Update.ShownState)
        return;
    Update.ShownState = Update.UpdateState;
    switch (Update.ShownState) {
    case 1:
        ui::SetCtrlInt(panel, LAMP_ERASE, 1);
        // From here on the update cannot be abandoned from the window.
        ui::SetCtrlDimmed(panel, STOP, true);
        break;
    case 2:
        ui::SetCtrlInt(panel, LAMP_ERASE, 0);
        ui::SetCtrlInt(panel, LAMP_PROGRAM, 1);
        ui::SetCtrlString(panel, LOG, "Programming FLASH ...\n");
        break;
    case 3:
        ShowOutcome(panel, control);
        break;
    default:
        break;
    }
}
