#include "app/startup.h"

#include "app/driver_installer.h"
#include "app/languages.h"
#include "app/paths.h"
#include "app/settings.h"
#include "image/image.h"
#include "image/worker_pool.h"
#include "ui/controls.h"
#include "ui/panel.h"
#include "update/dialogue.h"
#include "update/port_scan.h"
#include "update/serial.h"
#include "update/update_record.h"
#include "update/update_timer.h"

#include <cstdio>

int MainPanel = 0;
int PromptPanel = 0;

std::string UirPath() { return BesideExecutable(std::string(PROGRAM_NAME) + ".uir"); }

namespace {

void RegisterHandlers()
{
    ui::RegisterControlCallback("Transfert", Transfert);
    ui::RegisterControlCallback("Langue", Langue);
    ui::RegisterPanelCallback("Sortir", Sortir);
}

std::string SettingsPath() { return BesideExecutable(SETTINGS_FILE); }

} // namespace

int StartLoader(int argc, char** argv)
{
    int status = ui::InitUserInterface(argc, argv);
    if (status < 0)
        return status;
    RegisterHandlers();
    SetPortLostCallback(OnBootPortLost);

    int panel = ui::LoadPanel(0, UirPath(), ui::PANEL_MAIN);
    if (panel < 0)
        return panel;
    MainPanel = panel;

    char title[96];
    std::snprintf(title, sizeof title, "Loader for RV2207/RV2209/KD818 version %.2f", PROGRAM_VERSION);
    ui::SetPanelTitle(MainPanel, title);

    int language = LanguageIndex;
    int drivers = DriversInstalled;
    if (ReadSettings(SettingsPath(), &language, &drivers)) {
        // The tables have five columns: anything else would index past them.
        LanguageIndex = (language >= 0 && language < LANGUAGE_COUNT) ? language : 0;
        DriversInstalled = drivers;
        int button = ui::main_panel::LANG_FRENCH + LanguageIndex;
        ui::SetCtrlInt(MainPanel, button, 1);
        Langue(MainPanel, button, ui::EVENT_COMMIT);
        if (DriversInstalled == 0) {
            RunDriverInstaller(ProjectDir()); // its outcome is not acted on
            DriversInstalled = 1;
        }
    }

    double interval = 0.0;
    ui::GetTimerInterval(MainPanel, ui::main_panel::TIMER, &interval);
    // The file's interval is at most 2 s; a broken one must not stop the clock.
    TicksPerSecond = interval > 0.0 ? static_cast<int>(1.0 / interval + 0.5) : 1;
    if (TicksPerSecond < 1)
        TicksPerSecond = 1;
    return MainPanel;
}

int ShutDownLoader()
{
    // A worker may still be finishing the block it is writing: wait for it
    // before the image it reads goes away.
    Update.WorkerPool.reset();
    ReleaseImage();
    WriteSettings(SettingsPath(), LanguageIndex, DriversInstalled);
    int result = ui::DiscardPanel(MainPanel);
    MainPanel = 0;
    return result;
}

int LoaderMain(int argc, char** argv)
{
    int panel = StartLoader(argc, argv);
    if (panel < 0) {
        std::fprintf(stderr, "%s: cannot load the main panel from %s (error %d)\n", PROGRAM_NAME,
                     UirPath().c_str(), panel);
        return panel;
    }
    ui::DisplayPanel(MainPanel);
    ui::RunUserInterface();
    return ShutDownLoader();
}
