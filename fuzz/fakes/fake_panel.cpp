// Fuzz-only panel layer: no window. Every call succeeds and does nothing,
// except that the log (text box 7 of the main panel) is recorded and message
// boxes are counted, under a lock, since the transfer worker calls the setters
// from its own thread.
#include "fuzz/fakes/fake_hooks.h"
#include "ui/controls.h"
#include "ui/panel.h"
#include "ui/panel_observe.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace {

// Guards logText, messageBoxes and nextHandle, but not uiThread.
std::mutex panelMutex;
std::string logText;
int messageBoxes = 0;
int nextHandle = 100;
// Read without the lock, so it must be set before another thread asks. Until then it matches no
// running thread and IsUiThread is false everywhere.
std::thread::id uiThread;

// The log of one fuzz input never needs to grow without bound.
constexpr std::size_t MAX_LOG = 1 << 16;

} // namespace

namespace fuzzfake {

void SetUiThread() { uiThread = std::this_thread::get_id(); }
bool OnUiThread() { return std::this_thread::get_id() == uiThread; }

// Puts the recorded state back to its starting values, so the same input sees the same handles
// again. The user-interface thread's identity is kept.
void ResetPanels()
{
    std::lock_guard<std::mutex> lock(panelMutex);
    logText.clear();
    messageBoxes = 0;
    nextHandle = 100;
}

// Returns a copy made under the lock, so the caller can read it while the worker goes on logging.
std::string LogText()
{
    std::lock_guard<std::mutex> lock(panelMutex);
    return logText;
}

int MessageBoxCount()
{
    std::lock_guard<std::mutex> lock(panelMutex);
    return messageBoxes;
}

} // namespace fuzzfake

namespace ui {

// Callbacks are dropped, so nothing in this layer ever calls a handler.
void RegisterControlCallback(const std::string&, ControlCallback) {}
void RegisterPanelCallback(const std::string&, PanelCallback) {}
int InitUserInterface(int, char**) { return 0; }
bool IsUiThread() { return fuzzfake::OnUiThread(); }

int LoadPanel(int, const std::string&, int)
{
    std::lock_guard<std::mutex> lock(panelMutex);
    // Incremented first: the first panel after a reset gets 101, the next 102, so handles stay
    // positive and distinct until the next reset.
    return ++nextHandle;
}
int DiscardPanel(int) { return 0; }
int DisplayPanel(int) { return 0; }
int SetPanelTitle(int, const std::string&) { return 0; }
int InstallPopup(int) { return 0; }
int RemovePopup() { return 0; }

int RunUserInterface() { return 0; }
void QuitUserInterface(int) {}
// Stays false even after QuitUserInterface, which records nothing.
bool QuitRequested() { return false; }
// Tests the condition once and ignores the time limit: a condition not yet met gives false at
// once, without waiting.
bool ProcessEventsUntil(const std::function<bool()>& done, double) { return done(); }
void ProcessDrawEvents() {}
// Runs the function before returning, on whichever thread called, with no switch of thread; an
// empty function is skipped.
void RunOnUiThread(std::function<void()> fn)
{
    if (fn)
        fn();
}
// The harness delivers every notification itself; what another thread posts
// (ports appearing while the prompt is up) is dropped.
void PostToEventLoop(std::function<void()>) {}

int SetCtrlInt(int, int, int) { return 0; }
int SetCtrlReal(int, int, double) { return 0; }
int SetCtrlString(int panel, int control, const std::string& text)
{
    if (panel == MainPanel && control == main_panel::LOG) {
        std::lock_guard<std::mutex> lock(panelMutex);
        // The old log is dropped whole, not trimmed: with 65,000 characters held, 600 more would
        // pass 65,536, so only the 600 remain. A single text longer than the limit is still stored
        // in full.
        if (logText.size() + text.size() > MAX_LOG)
            logText.clear();
        logText += text;
    }
    return 0;
}
int ResetTextBox(int panel, int control, const std::string& text)
{
    if (panel == MainPanel && control == main_panel::LOG) {
        std::lock_guard<std::mutex> lock(panelMutex);
        // Replaces the log, without applying MAX_LOG.
        logText = text;
    }
    return 0;
}
int SetCtrlLabel(int, int, const std::string&) { return 0; }
int SetCtrlDimmed(int, int, bool) { return 0; }
int SetCtrlVisible(int, int, bool) { return 0; }
int SetCtrlTextColor(int, int, std::uint32_t) { return 0; }
int SetCtrlTextBold(int, int, bool) { return 0; }
int SetCtrlFillColor(int, int, std::uint32_t) { return 0; }
int SetActiveCtrl(int, int) { return 0; }

int GetTimerInterval(int, int, double* seconds)
{
    // Every timer reports one second, whatever its panel or control; a null pointer is accepted.
    if (seconds)
        *seconds = 1.0;
    return 0;
}
int SetTimerEnabled(int, int, bool) { return 0; }
int ResetTimers() { return 0; }

// Counts the box and returns immediately, so the caller continues as though it had been dismissed.
int MessagePopup(const std::string&, const std::string&)
{
    std::lock_guard<std::mutex> lock(panelMutex);
    ++messageBoxes;
    return 0;
}
void SetWaitCursor(bool) {}

// Unlike the setters, this reports an error and leaves the caller's structure unwritten, as no
// control state is kept.
int GetCtrlState(int, int, ControlState*) { return ERR_BAD_CONTROL; }
std::string GetPanelTitle(int) { return ""; }
bool IsPanelDisplayed(int) { return false; }
int GetActivePopup() { return 0; }
int GetActiveCtrl(int) { return 0; }
bool WaitCursorShown() { return false; }
std::string GetCtrlShownText(int, int) { return ""; }
std::string GetCtrlShownLabel(int, int) { return ""; }
int RenderPanelToPng(int, const std::string&) { return ERR_BAD_PANEL; }
// Stays empty even after MessagePopup; only the number of boxes is kept, for MessageBoxCount.
std::vector<MessageBoxRecord> MessageBoxesShown() { return {}; }
void ClearMessageBoxes() {}
void SetAutoDismissMessageBoxes(bool) {}
int ClickControl(int, int) { return ERR_BAD_CONTROL; }
int ClosePanelByUser(int) { return ERR_BAD_PANEL; }
int DismissMessageBox() { return ERR_NO_POPUP; }
int GetCtrlAccessibleInfo(int, int, std::string*, bool*) { return ERR_BAD_CONTROL; }

} // namespace ui
