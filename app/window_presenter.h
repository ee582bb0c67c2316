// The window's presenter: the one place that turns what an update does (the
// update observer's calls, update/update_observer.h) into the main panel's
// controls, texts, colours and boxes, and the window's handlers and quit
// requests into the core's calls (update/loader_core.h). The core draws
// nothing itself.
//
// Handlers bound by the user-interface file: Transfert (the Start, Quit and
// Stop buttons and the update timer of the main panel) and Sortir (the close
// of either panel). User-interface thread only, except the observer calls the
// transfer worker makes (Log, Progress), which only set controls: the panel
// layer queues them to the user-interface thread.
#pragma once

#include "update/loader_core.h"

#include <string>

// The log line shown when a quit request has to wait for the end of the update.
inline constexpr const char* QUIT_DEFERRED_LOG_LINE =
    "\nSignal received: the loader quits once the update has ended\n";

// The presenter, for the whole run, like the window.
UpdateObserver& WindowPresenter();
// Installs the presenter as the core's observer (once the main panel is
// loaded), behind the journal that writes each update's report into
// `reportDir` ("" writes none); the rest of the core's setup stays as it is.
void InstallWindowPresenter(const std::string& reportDir = "");

// The window's answer to a quit request from outside, once the core's rule
// has answered it: with no update running the loader quits as Quit does;
// while one runs the first request is said in the log, and the loader quits
// once the update has ended; a second quits at once. The settings are saved
// either way.
void OnWindowQuitAnswer(QuitAnswer answer);

int Transfert(int panel, int control, int event);
int Sortir(int panel, int event);
// One tick of the main panel's update timer.
void TimerTick(int panel, int control);
