#include "app/startup.h"

#include "app/driver_installer.h"
#include "app/language_choice.h"
#include "base/languages.h"
#include "base/paths.h"
#include "app/quit_signals.h"
#include "app/session_inhibit.h"
#include "app/settings.h"
#include "app/window_presenter.h"
#include "image/image.h"
#include "base/worker_pool.h"
#include "app/controls.h"
#include "ui/panel.h"
#include "update/dialogue.h"
#include "update/port_scan.h"
#include "serial/port_watch.h"
#include "serial/serial.h"
#include "update/session_hold.h"
#include "update/update_journal.h"
#include "update/update_record.h"
#include "report/update_report.h"
#include "update/update_timer.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

// Where the settings were read from (ReadSavedSettings).
std::string settingsReadFrom;

void RegisterHandlers()
{
    ui::RegisterControlCallback("Transfert", Transfert);
    ui::RegisterControlCallback("Langue", Langue);
    ui::RegisterPanelCallback("Sortir", Sortir);
}

void SaveSettings()
{
    const std::string user = InUserDir(SETTINGS_FILE);
    if (!user.empty() && settingsReadFrom == user) {
        WriteSettings(user, LanguageIndex, DriversInstalled); // reports a failure itself
        return;
    }
    // Beside the executable when that works (quietly: the user's folder is
    // there to fall back on), otherwise into the user's folder.
    if (WriteSettings(BesideExecutable(SETTINGS_FILE), LanguageIndex, DriversInstalled, user.empty()))
        return;
    if (user.empty())
        return;
    std::error_code ignored;
    std::filesystem::create_directories(UserDir(), ignored);
    WriteSettings(user, LanguageIndex, DriversInstalled);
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
        Update.WorkerPool.reset();
    SaveSettings();
}

} // namespace

// The settings are read from the user's own folder when a file is there,
// otherwise from beside the executable. They are written back to the user's
// file when that is where they came from; otherwise beside the executable when
// that works (an unpacked product folder, an existing installation), else into
// the user's folder (a system installation the user cannot write), so the
// driver step is not repeated and each user keeps a language.
bool ReadSavedSettings(int* language, int* drivers)
{
    settingsReadFrom.clear();
    for (const std::string& path : {InUserDir(SETTINGS_FILE), BesideExecutable(SETTINGS_FILE)}) {
        if (!path.empty() && ReadSettings(path, language, drivers)) {
            settingsReadFrom = path;
            return true;
        }
    }
    return false;
}

int StartLoader(int argc, char** argv)
{
    int status = ui::InitUserInterface(argc, argv);
    if (status < 0)
        return status;
    RegisterHandlers();
    SetPortLostCallback(OnPortLost);
    SessionHoldHook = InhibitSessionEnd;

    int panel = ui::LoadPanel(0, UirPath(), ui::PANEL_MAIN);
    if (panel < 0)
        return panel;
    MainPanel = panel;
    InstallWindowPresenter();
    // Before the settings are read, so the installation's settings file being
    // read tells an observer that a quit signal is answered from now on.
    InstallQuitSignals();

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
    WaitForReports(); // the last update's report may still be being written
    StopPortWatch(); // the prompt may still be up
    ReleaseImage();
    if (settingsUnsaved.exchange(false))
        SaveSettings();
    // Only now: a signal while the worker finishes must not cut the settings
    // off; from here on the default (end the process) is harmless.
    RemoveQuitSignals();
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
