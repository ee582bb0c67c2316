// The loader's handlers under the names its user-interface file gives them,
// registered as start-up registers them, for tests that load the panels
// themselves instead of starting the whole loader, and the window's
// presenter, which shows what the core does on those panels.
#pragma once

#include "app/language_choice.h"
#include "app/window_presenter.h"
#include "base/languages.h"
#include "serial/serial.h"
#include "ui/panel.h"

namespace support {

inline void RegisterLoaderCallbacks()
{
    ui::RegisterControlCallback("Transfert", Transfert);
    ui::RegisterControlCallback("Langue", Langue);
    ui::RegisterPanelCallback("Sortir", Sortir);
    InstallWindowPresenter();
    // The tests that load the panels themselves say what a lost port does
    // (the core's setup would have the port scan handle it).
    SetPortLostCallback(nullptr);
}

} // namespace support
