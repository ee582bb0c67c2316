// The renderer that shows no window: an event loop on the standard library's
// condition variable, timers on the steady clock, and nothing drawn
// (renderer_headless.h says what each call does, and how a program comes to
// have this renderer rather than a toolkit's).
#include "ui/renderer_headless.h"

#include "ui/panel.h"
#include "ui/ui_thread.h"

#include <algorithm>

namespace ui::detail {

Renderer& TheRenderer()
{
    static auto* r = new HeadlessRenderer; // never destroyed, like a toolkit's
    return *r;
}

// ---- the event loop ----

int HeadlessRenderer::Start(int, char**) { return 0; } // no display to be had

int HeadlessRenderer::RunLoop()
{
    Loop loop;
    loops_.push_back(&loop);
    while (!loop.done)
        WaitAndDispatch(Clock::time_point::max());
    loops_.pop_back();
    return loop.code;
}

void HeadlessRenderer::ExitLoop(int code)
{
    // Called on the user-interface thread, from inside the loop it ends (a
    // handler, a queued call): the loop looks at its flag after this batch.
    if (loops_.empty())
        return;
    loops_.back()->done = true;
    loops_.back()->code = code;
}

bool HeadlessRenderer::ProcessEvents(const std::function<bool()>& check, double seconds)
{
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(std::max(0.0, std::min(seconds, 1e9))));
    // A check may watch state that another thread changes without posting
    // anything; a slow wake-up bounds how late that is noticed. Slow indeed:
    // a program without a window (the command line) waits here for minutes,
    // and each wake-up costs it CPU; whatever it waits for is posted, and
    // during an update it comes back every second for its clock anyway.
    constexpr auto kSlowWake = std::chrono::seconds(1);
    for (;;) {
        WaitAndDispatch(std::min(deadline, Clock::now() + kSlowWake));
        if (check())
            return true;
        if (Clock::now() >= deadline)
            return false;
    }
}

void HeadlessRenderer::PostWakeUp()
{
    // Any thread, under the call queue's lock; the user-interface thread never
    // holds mutex_ while it takes that lock (WaitAndDispatch lets go first).
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wakePosted_ = true;
    }
    woken_.notify_one();
}

HeadlessRenderer::Clock::time_point HeadlessRenderer::NextTick() const
{
    auto next = Clock::time_point::max();
    for (const auto& [key, t] : timers_)
        if (t.running)
            next = std::min(next, t.next);
    return next;
}

void HeadlessRenderer::WaitAndDispatch(Clock::time_point until)
{
    const auto wakeAt = std::min(until, NextTick());
    bool woken = false;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wakeAt == Clock::time_point::max())
            woken_.wait(lock, [this] { return wakePosted_; });
        else
            woken_.wait_until(lock, wakeAt, [this] { return wakePosted_; });
        woken = wakePosted_;
        wakePosted_ = false;
    }
    if (woken)
        DrainQueueOnWakeUp(); // what the wake-up hands over is the queue, under its lock
    TickDueTimers();
}

void HeadlessRenderer::TickDueTimers()
{
    const auto now = Clock::now();
    std::vector<std::pair<int, int>> due;
    for (const auto& [key, t] : timers_)
        if (t.running && t.next <= now)
            due.push_back(key);
    // A handler may stop, restart or destroy any timer, its own included: each
    // is looked up again before it ticks.
    for (const auto& key : due) {
        auto it = timers_.find(key);
        if (it == timers_.end() || !it->second.running || it->second.next > now)
            continue;
        Timer& t = it->second;
        t.next += t.interval;
        if (t.next <= now)
            t.next = now + t.interval; // late: the next tick a whole interval on, no burst
        OnTimerTick(key.first, key.second);
    }
}

// ---- panels ----

void HeadlessRenderer::CreatePanel(int, int, const uir::PanelDef&) {}

void HeadlessRenderer::CreateControl(int panel, const ControlRecord& c)
{
    if (c.state.kind != ControlKind::Timer)
        return;
    Timer& t = timers_[{panel, c.def.number}];
    // As the window's timers: at least a millisecond.
    t.interval = std::max<Clock::duration>(
        std::chrono::milliseconds(1),
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(c.state.timerInterval)));
    t.running = c.state.timerEnabled;
    t.next = Clock::now() + t.interval;
}

void HeadlessRenderer::DestroyPanel(int panel)
{
    std::erase_if(timers_, [panel](const auto& entry) { return entry.first.first == panel; });
}

void HeadlessRenderer::ShowPanel(int) {}
void HeadlessRenderer::ShowTitle(int, const std::string&) {}
void HeadlessRenderer::ShowPopup(int, int) {}
void HeadlessRenderer::HidePopup(int) {}
void HeadlessRenderer::Redraw() {}

// ---- controls ----

void HeadlessRenderer::ShowValue(int, const ControlRecord&) {}
void HeadlessRenderer::ShowLabel(int, const ControlRecord&) {}
void HeadlessRenderer::ShowLook(int, const ControlRecord&) {}
void HeadlessRenderer::ShowDimmedVisible(int, const ControlRecord&) {}
void HeadlessRenderer::AppendText(int, const ControlRecord&, const std::string&) {}
void HeadlessRenderer::ReplaceText(int, const ControlRecord&) {}
void HeadlessRenderer::Focus(int, const ControlRecord&) {}

void HeadlessRenderer::RunTimer(int panel, const ControlRecord& c, bool run)
{
    auto it = timers_.find({panel, c.def.number});
    if (it == timers_.end())
        return;
    it->second.running = run;
    if (run)
        it->second.next = Clock::now() + it->second.interval; // counts the interval from now
}

// ---- message boxes and cursor ----

void HeadlessRenderer::ShowMessageBox(int, const std::string&, const std::string&, bool) {}
bool HeadlessRenderer::DismissMessageBox() { return false; } // none is ever up
void HeadlessRenderer::PostDismissMessageBoxes() {}
void HeadlessRenderer::ShowWaitCursor(bool) {}

// ---- acting as a person, observing ----

void HeadlessRenderer::Click(int panel, const ControlRecord& c)
{
    if (c.state.dimmed)
        return;
    // Read before the handlers run: one of them may discard the panel.
    const int number = c.def.number;
    if (c.state.kind == ControlKind::RadioButton)
        OnToggled(panel, number, c.state.intValue == 0); // a click turns it over
    OnCommit(panel, number);
}

void HeadlessRenderer::RequestClose(int panel) { OnCloseRequest(panel); }

std::string HeadlessRenderer::ShownText(int, const ControlRecord&) { return ""; }
std::string HeadlessRenderer::ShownLabel(int, const ControlRecord&) { return ""; }

int HeadlessRenderer::AccessibleInfo(int, const ControlRecord&, std::string*, bool*)
{
    return ERR_BAD_CONTROL;
}

int HeadlessRenderer::RenderToPng(int, const std::string&) { return ERR_NO_FILE; }

} // namespace ui::detail
