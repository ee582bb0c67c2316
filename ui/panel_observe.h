// What tests and tools see of the panel layer, and what they do in a person's
// place: each control's recorded state, the panels' titles and popups, what
// the widgets show and tell assistive technology, the message boxes shown,
// clicks and close boxes.
//
// Threads: as for ui/panel.h. Every reader here may be called from any thread
// and waits for the user-interface thread; the calls that act as a person run
// on the user-interface thread, and their caller waits.
#pragma once

#include "ui/control_kinds.h"
#include "ui/panel.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ui {

// ---- observing ----
struct ControlState {
    ControlKind kind{};
    int intValue = 0; // lamps, radio buttons: 0 off, 1 on
    double realValue = 0.0;
    std::string text; // text indicators and text boxes (whole text), Windows-1252
    std::string label; // as set, with its "__" marker
    std::uint32_t textColor = COLOR_BLACK;
    std::uint32_t fillColor = 0;
    bool bold = false;
    bool dimmed = false;
    bool visible = true;
    bool timerEnabled = false;
    double timerInterval = 0.0;
};

// Whether QuitUserInterface was called while no RunUserInterface was running
// (the next RunUserInterface then returns at once).
bool QuitRequested();

// Fills `out`; returns 0 or a negative error.
int GetCtrlState(int panel, int control, ControlState* out);
std::string GetPanelTitle(int panel);
bool IsPanelDisplayed(int panel);
int GetActivePopup(); // handle of the popup up, or 0
int GetActiveCtrl(int panel); // number of the control with focus, or 0
bool WaitCursorShown();
// What the control's widget shows, in UTF-8, in the toolkit's notation (a
// button's shortcut marked with "&", a literal "&" doubled): its value
// (indicators, text box, gauge and lamp: their label; buttons, text element:
// their label) and its label. "" for no such control.
std::string GetCtrlShownText(int panel, int control);
std::string GetCtrlShownLabel(int panel, int control);
// What assistive technology is told of a control: its role ("radio button",
// "check box", "button", ...) and whether it is checked.
int GetCtrlAccessibleInfo(int panel, int control, std::string* role, bool* checked);
// Draws the panel as it is on screen into a PNG file; 0 or a negative error.
int RenderPanelToPng(int panel, const std::string& path);

struct MessageBoxRecord {
    std::string title;
    std::string message;
};
// Every message box shown since start (or since ClearMessageBoxes), in order.
std::vector<MessageBoxRecord> MessageBoxesShown();
void ClearMessageBoxes();
// When on, each message box is dismissed right after it has been shown (its
// modal loop has started), as a person pressing OK would. For tests.
void SetAutoDismissMessageBoxes(bool on);

// ---- acting as the user ----
// Clicks a button or radio button, as a person would (the bound handler gets
// the commit event through the toolkit).
int ClickControl(int panel, int control);
// Presses a panel's close box (its close handler gets the close event).
int ClosePanelByUser(int panel);
// Presses OK on the message box that is up; ERR_NO_POPUP when none is.
int DismissMessageBox();

} // namespace ui
