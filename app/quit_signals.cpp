#include "app/quit_signals.h"

#include "app/window_presenter.h"

#include "base/paths.h"
#include "app/controls.h"
#include "ui/panel.h"
#include "update/update_end.h"
#include "update/update_record.h"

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
    // ShutDownLoader still waits for the worker to finish its block.
    ui::QuitUserInterface(0);
}
