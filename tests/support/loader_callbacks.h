// The loader's handlers under the names its user-interface file gives them,
// registered as start-up registers them, for tests that load the panels
// themselves instead of starting the whole loader.
#pragma once

#include "app/language_choice.h"
#include "base/languages.h"
#include "ui/panel.h"
#include "update/port_scan.h"
#include "update/update_end.h"

namespace support {

inline void RegisterLoaderCallbacks()
{
    ui::RegisterControlCallback("Transfert", Transfert);
    ui::RegisterControlCallback("Langue", Langue);
    ui::RegisterPanelCallback("Sortir", Sortir);
}

} // namespace support
