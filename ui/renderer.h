// Internal to the panel layer: what a backend must do for the panel model.
//
// The model (panel_model.cpp, records in panel_records.h) has checked every call and updated its records
// before it calls the renderer; the renderer only shows what the records say,
// and reports what a person does through the model's On... functions. Panels
// are named by the model's handles, controls by their records. Texts are
// Windows-1252 as the model keeps them; the renderer converts them for its
// toolkit. Labels carry their "__" shortcut marker (labels.h).
//
// Threads: every function runs on the user-interface thread, except
// PostWakeUp and PostDismissMessageBoxes.
#pragma once

#include "ui/panel_records.h"
#include "ui/uir_file.h"

#include <functional>
#include <string>

namespace ui::detail {

class Renderer {
public:
    virtual ~Renderer() = default;

    // ---- the toolkit and its event loop ----
    // Starts the toolkit on the calling thread, which becomes the
    // user-interface thread. 0, or ERR_NOT_INITIALISED when no display can be
    // had (the renderer says why on stderr).
    virtual int Start(int argc, char** argv) = 0;
    // Runs an event loop until ExitLoop; returns ExitLoop's code. Loops nest:
    // ExitLoop ends the innermost one.
    virtual int RunLoop() = 0;
    virtual void ExitLoop(int code) = 0;
    // Handles events as they come, calling `check` after each batch, until it
    // returns true (result true) or `seconds` pass (result false). Also wakes
    // now and then without an event, for a `check` that watches state another
    // thread changes without posting anything.
    virtual bool ProcessEvents(const std::function<bool()>& check, double seconds) = 0;
    // Any thread, with the call queue's lock held (so what it builds is handed
    // over under that lock): makes the user-interface thread call DrainQueue
    // (ui_thread.h) soon.
    virtual void PostWakeUp() = 0;

    // ---- panels ----
    // A panel's window, hidden, of the file's size and title, with its frames.
    // `parent` is 0 or the handle of the panel it belongs to.
    virtual void CreatePanel(int panel, int parent, const uir::PanelDef& def) = 0;
    // A control's widgets at the file's place, showing `control`'s state; a
    // timer counts its interval from now if enabled.
    virtual void CreateControl(int panel, const ControlRecord& control) = 0;
    // Stops the panel's timers, hides and destroys its window (later, if a
    // widget of it may be reporting to the model right now).
    virtual void DestroyPanel(int panel) = 0;
    // Shows the window and brings it to the front.
    virtual void ShowPanel(int panel) = 0;
    virtual void ShowTitle(int panel, const std::string& title) = 0;
    // Shows the window as a modal popup, centred over panel `over` (0: none).
    virtual void ShowPopup(int panel, int over) = 0;
    virtual void HidePopup(int panel) = 0;
    // Redraws every window shown, now.
    virtual void Redraw() = 0;

    // ---- controls: show what changed in the record ----
    virtual void ShowValue(int panel, const ControlRecord& control) = 0; // number or text
    virtual void ShowLabel(int panel, const ControlRecord& control) = 0;
    virtual void ShowLook(int panel, const ControlRecord& control) = 0; // colours, bold
    virtual void ShowDimmedVisible(int panel, const ControlRecord& control) = 0;
    // A text box: `piece` goes at the end of what it shows (the record holds
    // it already); ReplaceText shows the record's whole text again.
    virtual void AppendText(int panel, const ControlRecord& control, const std::string& piece) = 0;
    virtual void ReplaceText(int panel, const ControlRecord& control) = 0;
    virtual void Focus(int panel, const ControlRecord& control) = 0;
    // A timer: `run` starts counting its interval from now, else stops it.
    virtual void RunTimer(int panel, const ControlRecord& control, bool run) = 0;

    // ---- message boxes and cursor ----
    // A modal message box over panel `over` (0: none), with an OK button;
    // returns when it is dismissed. With `autoDismiss` it is dismissed as soon
    // as its modal loop has started.
    virtual void ShowMessageBox(int over, const std::string& title, const std::string& message,
                                bool autoDismiss) = 0;
    // Presses OK on the message box that is up; false when none is.
    virtual bool DismissMessageBox() = 0;
    // Any thread: makes the user-interface thread press OK on every message
    // box that is up, soon, from whichever loop it runs (a box's own
    // included), without going through the call queue.
    virtual void PostDismissMessageBoxes() = 0;
    virtual void ShowWaitCursor(bool on) = 0;

    // ---- acting as a person, observing ----
    // Clicks the widget (a dimmed one does nothing, as for a person).
    virtual void Click(int panel, const ControlRecord& control) = 0;
    // Presses the window's close box.
    virtual void RequestClose(int panel) = 0;
    // What the widgets show, in UTF-8 (see GetCtrlShownText).
    virtual std::string ShownText(int panel, const ControlRecord& control) = 0;
    virtual std::string ShownLabel(int panel, const ControlRecord& control) = 0;
    // 0, or ERR_BAD_CONTROL when assistive technology is told nothing of it.
    virtual int AccessibleInfo(int panel, const ControlRecord& control, std::string* role, bool* checked) = 0;
    // 0, or ERR_NO_FILE when the file cannot be written.
    virtual int RenderToPng(int panel, const std::string& path) = 0;
};

// The program's renderer. Defined by the renderer that shows no window
// (renderer_headless.cpp, in loader_ui) and by each toolkit's backend
// (loader_ui_window); a program that links the latter gets its definition
// (renderer_headless.h says how).
Renderer& TheRenderer();

// ---- what the renderer reports (user-interface thread) ----
// Implemented by the model (panel_model.cpp).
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
