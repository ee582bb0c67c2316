// Internal to the panel layer: the renderer that shows no window, for the
// programs that have no toolkit (the command line, the fuzz targets, tests).
//
// Owns: the event loop's wake-up flag and its condition variable (shared with
// the threads that post), the stack of running loops and each timer's next
// tick, counted on std::chrono::steady_clock. Platform-free: the standard
// library's threads only, no toolkit, no OS call.
//
// What it does with each call of renderer.h:
// - The event loop: RunLoop waits for a wake-up or the next timer's tick,
//   whichever comes first, and carries out the queued calls (DrainQueue) or
//   tells the model of the tick (OnTimerTick), as a window's loop would.
//   Loops nest; ExitLoop ends the innermost one.
// - Timers: a timer control's interval counts from its creation (if enabled)
//   or from RunTimer; a late tick is not made up for (no burst of ticks).
// - Message boxes are shown to nobody: each is dismissed as it is shown, so
//   MessagePopup returns at once, and none is ever up. The model keeps the
//   record of each (MessageBoxesShown); nothing is written to stderr, because
//   a program without a window says what went wrong in its own output (a box
//   repeats a log line), and a fuzz target shows thousands of boxes a second.
// - Panels and controls show nothing: the calls that show a record do
//   nothing, ShownText and ShownLabel are "", assistive technology is told
//   nothing and no picture can be drawn. Clicks and the close box reach the
//   model's handlers at once, as a person's would (not on a dimmed control).
//
// Which renderer a program has is settled when it is linked: loader_ui holds
// this renderer and the TheRenderer() that returns it (renderer_headless.cpp);
// a program that shows a window also links loader_ui_window, whose objects
// define TheRenderer() for the platform's toolkit. An archive's member is only
// taken for a name still undefined, so this file's definition is then never
// linked in.
//
// Threads: every function runs on the user-interface thread, except
// PostWakeUp and PostDismissMessageBoxes, which any thread may call.
#pragma once

#include "ui/renderer.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace ui::detail {

class HeadlessRenderer final : public Renderer {
public:
    int Start(int argc, char** argv) override;
    int RunLoop() override;
    void ExitLoop(int code) override;
    bool ProcessEvents(const std::function<bool()>& check, double seconds) override;
    void PostWakeUp() override;

    void CreatePanel(int panel, int parent, const uir::PanelDef& def) override;
    void CreateControl(int panel, const ControlRecord& control) override;
    void DestroyPanel(int panel) override;
    void ShowPanel(int panel) override;
    void ShowTitle(int panel, const std::string& title) override;
    void ShowPopup(int panel, int over) override;
    void HidePopup(int panel) override;
    void Redraw() override;
    void ShowValue(int panel, const ControlRecord& control) override;
    void ShowLabel(int panel, const ControlRecord& control) override;
    void ShowLook(int panel, const ControlRecord& control) override;
    void ShowDimmedVisible(int panel, const ControlRecord& control) override;
    void AppendText(int panel, const ControlRecord& control, const std::string& piece) override;
    void ReplaceText(int panel, const ControlRecord& control) override;
    void Focus(int panel, const ControlRecord& control) override;
    void RunTimer(int panel, const ControlRecord& control, bool run) override;
    void ShowMessageBox(int over, const std::string& title, const std::string& message,
                        bool autoDismiss) override;
    bool DismissMessageBox() override;
    void PostDismissMessageBoxes() override;
    void ShowWaitCursor(bool on) override;
    void Click(int panel, const ControlRecord& control) override;
    void RequestClose(int panel) override;
    std::string ShownText(int panel, const ControlRecord& control) override;
    std::string ShownLabel(int panel, const ControlRecord& control) override;
    int AccessibleInfo(int panel, const ControlRecord& control, std::string* role, bool* checked) override;
    int RenderToPng(int panel, const std::string& path) override;

private:
    using Clock = std::chrono::steady_clock;

    struct Loop {
        bool done = false;
        int code = 0;
    };
    struct Timer {
        Clock::duration interval{};
        Clock::time_point next{};
        bool running = false;
    };

    // Waits until a wake-up is posted, the next tick is due or `until`
    // passes; then carries out what the wake-up brought and the ticks due.
    void WaitAndDispatch(Clock::time_point until);
    void TickDueTimers();
    Clock::time_point NextTick() const;

    std::mutex mutex_;
    std::condition_variable woken_;
    bool wakePosted_ = false; // under mutex_

    // User-interface thread only:
    std::vector<Loop*> loops_; // the innermost last
    std::map<std::pair<int, int>, Timer> timers_; // by panel and control number
};

} // namespace ui::detail
