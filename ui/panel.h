// The panel layer: the only door from the rest of the loader to the window.
//
// Owns: the panels built from the user-interface file, their controls
// (addressed by panel handle and control number), the handler table that the
// file's handler names are bound through, the message boxes, the event loop and
// the calls other threads hand to the user-interface thread.
//
// Threads: InitUserInterface makes the calling thread the user-interface
// thread. Every other operation may be called from any thread. A call made on
// the user-interface thread runs at once; a call from another thread is queued
// and carried out on the user-interface thread, in the order the calls were
// made. Setters called from another thread return without waiting (their result
// is 0); readers and MessagePopup called from another thread wait for the
// user-interface thread. A call on the user-interface thread first carries out
// every call still queued from other threads, so what a worker set before the
// user-interface thread acts is never applied after it.
//
// Texts are single-byte Windows-1252 strings everywhere; the layer converts them
// for display. Labels mark their keyboard shortcut with "__" before the letter.
//
// Results: 0 or a positive handle on success, a negative value on failure
// (no such panel or control, wrong kind of control, file missing or malformed).
//
// What tests and tools observe of the panels, and the calls that act as a
// person would, are in ui/panel_observe.h. Both headers are implemented once,
// by the toolkit-free panel model (panel_model.cpp), which has a renderer
// (renderer.h) show what it records: the platform's toolkit in a program that
// shows a window (renderer_qt.h, renderer_win32.h), else one that shows
// nothing (renderer_headless.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace ui {

// Event codes passed to handlers.
inline constexpr int EVENT_COMMIT = 1;
inline constexpr int EVENT_CLOSE = 11;
inline constexpr int EVENT_TIMER_TICK = 15;

// 24-bit RGB colours.
inline constexpr std::uint32_t COLOR_RED = 0xFF0000;
inline constexpr std::uint32_t COLOR_GREEN = 0x00FF00;
inline constexpr std::uint32_t COLOR_BLACK = 0x000000;

// Error results.
inline constexpr int ERR_NO_FILE = -1; // user-interface file missing or unreadable
inline constexpr int ERR_BAD_FILE = -2; // malformed file, unknown handler name
inline constexpr int ERR_NO_RESOURCE = -3; // no panel with that resource number
inline constexpr int ERR_BAD_PANEL = -4; // no such panel handle
inline constexpr int ERR_BAD_CONTROL = -5; // no such control, or wrong kind for the call
inline constexpr int ERR_NOT_INITIALISED = -6; // InitUserInterface not called
inline constexpr int ERR_NO_POPUP = -7; // RemovePopup with no popup up

// Handlers, called on the user-interface thread. They return 0.
using ControlCallback = int (*)(int panel, int control, int event);
using PanelCallback = int (*)(int panel, int event);

// The user-interface file binds handlers by these names. Register them before
// loading a panel; a file naming an unregistered handler fails to load.
void RegisterControlCallback(const std::string& name, ControlCallback fn);
void RegisterPanelCallback(const std::string& name, PanelCallback fn);

// Starts the toolkit on the calling thread (argc/argv may be 0/nullptr).
// Returns 0, or a negative value when no display can be had. Safe to call twice.
int InitUserInterface(int argc, char** argv);
bool IsUiThread();

// ---- panels ----
// Loads panel `resourceId` from the user-interface file at `path`; parent 0 is
// a top-level panel. Returns the new panel's handle (> 0) or a negative error.
int LoadPanel(int parent, const std::string& path, int resourceId);
int DiscardPanel(int panel);
int DisplayPanel(int panel);
int SetPanelTitle(int panel, const std::string& title);
// Shows `panel` as a modal popup; returns at once.
int InstallPopup(int panel);
// Removes (hides) the current popup.
int RemovePopup();

// ---- event loop ----
// Runs the event loop until QuitUserInterface; returns its code.
int RunUserInterface();
void QuitUserInterface(int code);
// Runs the event loop until `done` returns true or `timeoutSeconds` pass.
// Returns whether `done` became true. For tests and tools.
bool ProcessEventsUntil(const std::function<bool()>& done, double timeoutSeconds);
// Redraws pending changes at once.
void ProcessDrawEvents();
// Runs `fn` on the user-interface thread, after every call queued before it.
void RunOnUiThread(std::function<void()> fn);
// Runs `fn` from the event loop on the user-interface thread (any thread may
// post it; from the user-interface thread too, it runs later), never in the
// middle of a panel call the user-interface thread is making: for
// notifications that call handlers, such as the serial layer's.
void PostToEventLoop(std::function<void()> fn);

// ---- controls ----
int SetCtrlInt(int panel, int control, int value);
int SetCtrlReal(int panel, int control, double value);
// Sets a text control's value; on a text box the text is appended.
int SetCtrlString(int panel, int control, const std::string& text);
// Replaces the whole text of a text box.
int ResetTextBox(int panel, int control, const std::string& text);
int SetCtrlLabel(int panel, int control, const std::string& label);
int SetCtrlDimmed(int panel, int control, bool dimmed);
int SetCtrlVisible(int panel, int control, bool visible);
int SetCtrlTextColor(int panel, int control, std::uint32_t rgb);
int SetCtrlTextBold(int panel, int control, bool bold);
int SetCtrlFillColor(int panel, int control, std::uint32_t rgb);
int SetActiveCtrl(int panel, int control);

// ---- timers ----
int GetTimerInterval(int panel, int control, double* seconds);
int SetTimerEnabled(int panel, int control, bool enabled);
// Restarts the interval counting of all timers.
int ResetTimers();

// ---- message boxes and cursor ----
// Shows a modal message box and returns when it is dismissed.
int MessagePopup(const std::string& title, const std::string& message);
// On: every message box that is up is dismissed as its OK button would, and
// every box shown from now on is dismissed as soon as it is up (its
// MessagePopup returns then): for a loader asked to quit, whose boxes say
// nothing the log does not. Off ends only the second part. Any thread; the
// boxes go even while a queued call that shows one holds the call queue.
void SetMessageBoxesDismissed(bool on);
void SetWaitCursor(bool on);

} // namespace ui
