#include "app/quit_signals.h"

#include "app/window_presenter.h"

#include "base/paths.h"
#include "app/controls.h"
#include "ui/panel.h"
#include "update/update_end.h"
#include "update/update_record.h"
#include "update/update_timer.h"

namespace {
QuitRequestHandler answer = OnQuitRequest;
} // namespace

void SetQuitRequestHandler(QuitRequestHandler handler) { answer = handler ? handler : OnQuitRequest; }

void AnswerQuitRequest() { answer(); }

void OnQuitRequest()
{
    if (!Update.UpdateRunning) {
        // A boot port held with no update running (the image was missing when
        // the instrument announced itself) is let go as Stop would.
        if (Update.BootPort.load() != 0)
            StopUpdate();
        Sortir(MainPanel, ui::EVENT_CLOSE);
        return;
    }
    if (!Update.QuitWhenIdle) {
        Update.QuitWhenIdle = true; // EndUpdate quits
        ui::SetCtrlString(MainPanel, ui::main_panel::LOG, QUIT_DEFERRED_LOG_LINE);
        return;
    }
    // Asked twice: the person (or the system shutting down) will not wait.
    // The update ends at once with its report, and its end quits; should it
    // be past ending (its outcome being shown), the loop is left directly.
    if (!InterruptUpdate())
        ui::QuitUserInterface(0);
}
