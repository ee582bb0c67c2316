#include "app/startup.h"

#include "app/controls.h"
#include "app/driver_installer.h"
#include "app/language_choice.h"
#include "app/window_presenter.h"
#include "base/languages.h"
#include "base/paths.h"
#include "base/settings.h"
#include "report/update_report.h"
#include "ui/panel.h"
#include "update/loader_core.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

void RegisterHandlers()
{
    ui::RegisterControlCallback("Transfert", Transfert);
    ui::RegisterControlCallback("Langue", Langue);
    ui::RegisterPanelCallback("Sortir", Sortir);
}

// Set once the settings are the loader's own (read, or the defaults where no
// file was there), cleared by the first save: they are written once, and never
// before the file they would replace has been read.
std::atomic<bool> settingsUnsaved{false};

// The toolkit ends the process with exit() when the display goes away (the end
// of the X session), without returning from the event loop: the shutdown then
// happens here. On the user-interface thread (where the toolkit calls it) a
// worker still writing is stopped and waited for first, as ShutDownLoader does,
// so nothing reads the image while the process's statics go; from any other
// thread only the settings are written, which hold two numbers.
void ShutDownAtExit()
{
    if (!settingsUnsaved.exchange(false))
        return;
    if (ui::IsUiThread())
        FinishWorker();
    SaveSettings(LanguageIndex, DriversInstalled);
}

// The update's clock ticks as often as the main panel's timer control.
int TicksOfTimer()
{
    double interval = 0.0;
    ui::GetTimerInterval(MainPanel, ui::main_panel::TIMER, &interval);
    // The file's interval is at most 2 s; a broken one must not stop the clock.
    const int ticks = interval > 0.0 ? static_cast<int>(1.0 / interval + 0.5) : 1;
    return ticks < 1 ? 1 : ticks;
}

} // namespace

int StartLoader(int argc, char** argv)
{
    int status = ui::InitUserInterface(argc, argv);
    if (status < 0)
        return status;
    RegisterHandlers();

    int panel = ui::LoadPanel(0, UirPath(), ui::PANEL_MAIN);
    if (panel < 0)
        return panel;
    MainPanel = panel;
    CoreSetup core;
    core.observer = &WindowPresenter();
    core.ticksPerSecond = TicksOfTimer();
    core.holdSession = true;
    SetUpCore(core);
    // Before the settings are read, so the installation's settings file being
    // read tells an observer that a quit signal is answered from now on.
    ListenForQuitRequests(OnWindowQuitAnswer);

    char title[96];
    std::snprintf(title, sizeof title, "Loader for RV2207/RV2209/KD818 version %.2f", PROGRAM_VERSION);
    ui::SetPanelTitle(MainPanel, title);

    int language = LanguageIndex;
    int drivers = DriversInstalled;
    if (ReadSavedSettings(&language, &drivers)) {
        // The tables have five columns: anything else would index past them.
        LanguageIndex = (language >= 0 && language < LANGUAGE_COUNT) ? language : 0;
        DriversInstalled = drivers;
        int button = ui::main_panel::LANG_FRENCH + LanguageIndex;
        ui::SetCtrlInt(MainPanel, button, 1);
        Langue(MainPanel, button, ui::EVENT_COMMIT);
        if (DriversInstalled == 0) {
            RunDriverInstaller(ProjectDir()); // its outcome is not acted on (on Linux it runs nothing)
            DriversInstalled = 1;
        }
    }
    static const bool exitHandled = std::atexit(ShutDownAtExit) == 0;
    if (!exitHandled)
        std::fprintf(stderr, "%s: the settings will not be saved if the display goes away\n", PROGRAM_NAME);
    settingsUnsaved = true;
    return MainPanel;
}

int ShutDownLoader()
{
    ShutDownCore(); // the worker, the last report, the port watch, the image
    if (settingsUnsaved.exchange(false))
        SaveSettings(LanguageIndex, DriversInstalled);
    // Only now: a signal while the worker finishes must not cut the settings
    // off; from here on the default (end the process) is harmless.
    StopListeningForQuitRequests();
    int result = ui::DiscardPanel(MainPanel);
    MainPanel = 0;
    return result;
}

int LoaderMain(int argc, char** argv)
{
    // The toolkit reads options of its own from the command line (-platform,
    // -stylesheet, -reverse, ...); the loader takes none, so it hands on only
    // the program's name and the user's arguments cannot reconfigure it.
    char* programOnly[] = {argc > 0 && argv ? argv[0] : nullptr, nullptr};
    int panel = StartLoader(programOnly[0] ? 1 : 0, programOnly);
    if (panel < 0) {
        std::fprintf(stderr, "%s: cannot load the main panel from %s (error %d)\n", PROGRAM_NAME,
                     UirPath().c_str(), panel);
        return panel;
    }
    // Every update the window makes leaves its report in the user's folder.
    InstallWindowPresenter(DefaultReportDir());
    ui::DisplayPanel(MainPanel);
    // The event loop's code (Quit and the quit requests give 0) is the
    // process's: the window's own state is no outcome of the program.
    const int code = ui::RunUserInterface();
    ShutDownLoader();
    return code;
}
