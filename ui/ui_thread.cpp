// The user-interface thread, for every backend: the ordered cross-thread call
// queue, the start of the toolkit and the event loop entry points.
//
// Owns: the call queue and its wake-up flag, which thread is the
// user-interface thread, the quit request. InitUserInterface's thread is the
// user-interface thread; the renderer (renderer.h) supplies the toolkit, its
// event loop and the wake-up that brings that thread to the queue.
#include "ui/panel.h"
#include "ui/panel_observe.h"
#include "ui/renderer.h"
#include "ui/ui_thread.h"

#include <atomic>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace ui {
namespace {

struct Core {
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
    // What PostToEventLoop was given: run only by the event loop, never inside
    // a panel call the user-interface thread is making.
    std::deque<std::function<void()>> loopQueue;
    bool wakePosted = false; // a wake-up is posted and has not come yet
    std::atomic<bool> initialised{false};
    std::thread::id uiThread;
    // User-interface thread only:
    bool runningQueued = false;
    int runDepth = 0; // RunUserInterface loops running
    bool quitPending = false;
    int quitCode = 0;
};

Core& core()
{
    static Core* c = new Core; // never destroyed, like the toolkit it serves
    return *c;
}

void Enqueue(std::function<void()> fn, bool forLoop = false)
{
    Core& c = core();
    std::lock_guard<std::mutex> lock(c.mutex);
    (forLoop ? c.loopQueue : c.queue).push_back(std::move(fn));
    if (!c.wakePosted) {
        c.wakePosted = true;
        detail::TheRenderer().PostWakeUp();
    }
}

} // namespace

namespace detail {

bool Initialised() { return core().initialised.load(); }

void DrainQueue(bool fromLoop)
{
    Core& c = core();
    // A queued call that itself calls the layer (a function given to
    // RunOnUiThread, a handler run by a queued click, a modal loop) must not
    // run the calls queued after it before it has finished.
    if (c.runningQueued)
        return;
    // One turn carries out what was queued when it began. What is queued while
    // it runs (a call that posts the next one, a reader's next notification)
    // waits for the next turn, so that the window is drawn, its timers tick
    // and a person is answered between two calls that each hold the thread.
    std::size_t calls = 0, loopCalls = 0;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        calls = c.queue.size();
        loopCalls = fromLoop ? c.loopQueue.size() : 0;
    }
    while (calls + loopCalls > 0) {
        std::function<void()> fn;
        {
            // Only this loop takes from the queues, so what was counted is there.
            std::lock_guard<std::mutex> lock(c.mutex);
            std::deque<std::function<void()>>& from = calls > 0 ? c.queue : c.loopQueue;
            if (calls > 0)
                --calls;
            else
                --loopCalls;
            fn = std::move(from.front());
            from.pop_front();
        }
        struct Running {
            bool& flag;
            explicit Running(bool& f) : flag(f) { flag = true; }
            ~Running() { flag = false; }
        } running(c.runningQueued);
        fn();
    }
    std::lock_guard<std::mutex> lock(c.mutex);
    // What is left gets a wake-up, unless one is on its way already: the one
    // it was queued with may have been spent on this turn, or inside a queued
    // call, where nothing is carried out.
    if ((!c.queue.empty() || !c.loopQueue.empty()) && !c.wakePosted) {
        c.wakePosted = true;
        detail::TheRenderer().PostWakeUp();
    }
}

void DrainQueueOnWakeUp()
{
    {
        Core& c = core();
        std::lock_guard<std::mutex> lock(c.mutex);
        c.wakePosted = false; // this one has come: the next call queued posts another
    }
    DrainQueue(true);
}

int Post(std::function<int()> fn)
{
    if (!detail::Initialised())
        return ERR_NOT_INITIALISED;
    if (IsUiThread()) {
        DrainQueue();
        return fn();
    }
    Enqueue([fn = std::move(fn)] { fn(); });
    return 0;
}

int Call(std::function<int()> fn)
{
    if (!detail::Initialised())
        return ERR_NOT_INITIALISED;
    if (IsUiThread()) {
        DrainQueue();
        return fn();
    }
    auto done = std::make_shared<std::promise<int>>();
    auto result = done->get_future();
    Enqueue([fn = std::move(fn), done] { done->set_value(fn()); });
    return result.get();
}

} // namespace detail

int InitUserInterface(int argc, char** argv)
{
    Core& c = core();
    if (c.initialised.load())
        return IsUiThread() ? 0 : ERR_NOT_INITIALISED;
    if (const int rc = detail::TheRenderer().Start(argc, argv); rc != 0)
        return rc;
    c.uiThread = std::this_thread::get_id();
    c.initialised.store(true);
    return 0;
}

bool IsUiThread() { return detail::Initialised() && std::this_thread::get_id() == core().uiThread; }

int RunUserInterface()
{
    if (!detail::Initialised())
        return ERR_NOT_INITIALISED;
    if (!IsUiThread())
        return ERR_NOT_INITIALISED;
    detail::DrainQueue();
    Core& c = core();
    if (c.quitPending) {
        c.quitPending = false;
        return c.quitCode;
    }
    ++c.runDepth;
    const int code = detail::TheRenderer().RunLoop();
    --c.runDepth;
    c.quitPending = false;
    return code;
}

void QuitUserInterface(int code)
{
    detail::Post([code] {
        Core& c = core();
        if (c.runDepth > 0) {
            detail::TheRenderer().ExitLoop(code);
        } else {
            // Asked before the loop runs (or between runs): the next
            // RunUserInterface returns at once.
            c.quitPending = true;
            c.quitCode = code;
        }
        return 0;
    });
}

bool QuitRequested()
{
    bool pending = false;
    detail::Call([&pending] {
        pending = core().quitPending;
        return 0;
    });
    return pending;
}

bool ProcessEventsUntil(const std::function<bool()>& done, double timeoutSeconds)
{
    if (!IsUiThread())
        return done();
    detail::DrainQueue();
    if (done())
        return true;
    // What is queued is carried out by its wake-up, one turn at a time, as in
    // RunUserInterface's loop.
    const bool met = detail::TheRenderer().ProcessEvents(done, timeoutSeconds);
    return met || done();
}

void RunOnUiThread(std::function<void()> fn)
{
    detail::Post([fn = std::move(fn)] {
        fn();
        return 0;
    });
}

void PostToEventLoop(std::function<void()> fn)
{
    if (detail::Initialised())
        Enqueue(std::move(fn), true);
}

} // namespace ui
