// Internal to the panel layer: the records of the toolkit-free panel model, as
// its backend sees them.
//
// The model (panel_model.cpp, ui_thread.cpp) implements every function of
// ui/panel.h and ui/panel_observe.h once, for every backend: it keeps the
// panels and their controls, the handler table, the popup stack, the message
// box record, the wait cursor and the cross-thread call queue; it checks each
// call against the kinds' table (control_kinds.h), updates its records, then
// tells the backend's renderer (renderer.h) what to show. The renderer reports
// what a person did through the functions renderer.h declares. No toolkit, no
// OS headers.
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

} // namespace ui::detail
