// The window's presenter: the one place that turns what an update does (the
// update observer's calls, update/update_observer.h) into the main panel's
// controls, texts, colours and boxes, and the window's handlers into the
// core's calls. The core draws nothing itself.
//
// Handlers bound by the user-interface file: Transfert (the Start, Quit and
// Stop buttons and the update timer of the main panel) and Sortir (the close
// of either panel). User-interface thread only, except the observer calls the
// transfer worker makes (Log, Progress), which only set controls: the panel
// layer queues them to the user-interface thread.
#pragma once

#include <string>

// Installs the presenter as the core's observer (once the main panel is
// loaded), behind the journal that writes each update's report into
// `reportDir` ("" writes none).
void InstallWindowPresenter(const std::string& reportDir = "");

int Transfert(int panel, int control, int event);
int Sortir(int panel, int event);
// One tick of the main panel's update timer.
void TimerTick(int panel, int control);
