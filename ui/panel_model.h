// Internal to the panel layer: the toolkit-free panel model, as its backend
// sees it.
//
// The model (panel_model.cpp, ui_thread.cpp) implements every function of
// ui/panel.h and ui/panel_observe.h once, for every backend: it keeps the
// panels and their controls, the handler table, the popup stack, the message
// box record, the wait cursor and the cross-thread call queue; it checks each
// call against the kinds' table (control_kinds.h), updates its records, then
// tells the backend's renderer (renderer.h) what to show. The renderer reports
// what a person did through the functions below. No toolkit, no OS headers.
//
// Threads: everything here runs on the user-interface thread.
#pragma once

#include "ui/panel_observe.h"
#include "ui/uir_file.h"

namespace ui::detail {

// A control as the model records it.
struct ControlRecord {
    uir::ControlDef def; // as the file made it: place, label position, font, alignment
    ControlState state; // what it holds now, as GetCtrlState reports it
    bool hasFill = false; // a fill colour was given (in the file or set); else the backend's own
};

// The state a control starts with, from its definition in the file.
ControlState InitialState(const uir::ControlDef& def);

// ---- what the renderer reports (user-interface thread) ----
// A person pressed a button or radio button: its handler gets EVENT_COMMIT.
void OnCommit(int panel, int control);
// A timer's interval passed: its handler gets EVENT_TIMER_TICK while the timer
// is enabled and not dimmed.
void OnTimerTick(int panel, int control);
// A person pressed the panel's close box: its close handler gets EVENT_CLOSE
// and decides (nothing closes by itself).
void OnCloseRequest(int panel);
// A radio button's widget turned on or off (a click turns it over).
void OnToggled(int panel, int control, bool on);

} // namespace ui::detail
