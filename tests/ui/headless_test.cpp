// The panel layer with no window: the real panel model over the renderer that
// shows nothing, as the command line and the fuzz targets run it. Its event
// loop: calls posted from this thread and from others, a timer's ticks at its
// interval, nested loops and their ends, ProcessEventsUntil's deadline; and
// what stands in for a person: message boxes, clicks, the close box.
//
// The program links the whole core and no toolkit (a test beside it checks
// that no Qt library is loaded).
#include "app/controls.h"
#include "ui/panel.h"
#include "ui/panel_observe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ui;
namespace mp = ui::main_panel;
using Clock = std::chrono::steady_clock;

constexpr double kDeadline = 30.0; // for a hang only

struct Event {
    int control;
    int event;
    bool onUiThread;
    Clock::time_point at;
};

std::vector<Event> events;
// What the timer's handler does on a tick, when set.
std::function<void()> onTick;

int RecordControl(int, int control, int event)
{
    events.push_back({control, event, IsUiThread(), Clock::now()});
    if (event == EVENT_TIMER_TICK && onTick)
        onTick();
    return 0;
}

int RecordClose(int, int event)
{
    events.push_back({0, event, IsUiThread(), Clock::now()});
    return 0;
}

std::vector<Event> Of(int control, int event)
{
    std::vector<Event> found;
    for (const auto& e : events)
        if (e.control == control && e.event == event)
            found.push_back(e);
    return found;
}

class Headless : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // No display of any kind is needed.
        ASSERT_EQ(InitUserInterface(0, nullptr), 0);
        RegisterControlCallback("Transfert", RecordControl);
        RegisterControlCallback("Langue", RecordControl);
        RegisterPanelCallback("Sortir", RecordClose);
    }
    void SetUp() override
    {
        events.clear();
        onTick = nullptr;
        ClearMessageBoxes();
        main_ = LoadPanel(0, LOADER_UIR_FILE, PANEL_MAIN);
        ASSERT_GT(main_, 0);
        ASSERT_EQ(DisplayPanel(main_), 0);
    }
    void TearDown() override
    {
        onTick = nullptr;
        DiscardPanel(main_);
    }

    int main_ = 0;
};

TEST_F(Headless, TheLoopRunsCallsPostedFromThisThreadAndOthers)
{
    std::vector<std::string> ran;
    auto record = [&](const std::string& what) {
        ran.push_back(what + (IsUiThread() ? "" : " (off the ui thread)"));
    };
    // From this thread: run by the loop, not at once.
    PostToEventLoop([&] { record("posted here"); });
    EXPECT_TRUE(ran.empty());
    std::thread worker([&] {
        RunOnUiThread([&] { record("queued there"); });
        PostToEventLoop([&] {
            record("posted there");
            QuitUserInterface(5);
        });
    });
    EXPECT_EQ(RunUserInterface(), 5);
    worker.join();
    // What the loop is given runs in order; a queued call comes before what
    // is posted for the loop after it.
    const auto at = [&](const std::string& what) {
        return std::find(ran.begin(), ran.end(), what) - ran.begin();
    };
    ASSERT_EQ(ran.size(), 3u) << ::testing::PrintToString(ran);
    EXPECT_LT(at("posted here"), at("posted there")) << ::testing::PrintToString(ran);
    EXPECT_LT(at("queued there"), at("posted there")) << ::testing::PrintToString(ran);
}

TEST_F(Headless, ReadersAndMessageBoxesFromAnotherThreadAreAnsweredByTheLoop)
{
    int activity = -1;
    int boxResult = -1;
    std::thread worker([&] {
        SetCtrlInt(main_, mp::ACTIVITY, 4);
        ControlState s;
        GetCtrlState(main_, mp::ACTIVITY, &s); // waits for the loop
        activity = s.intValue;
        boxResult = MessagePopup("Erreur", "Fichier introuvable"); // no one presses OK
        QuitUserInterface(0);
    });
    EXPECT_EQ(RunUserInterface(), 0);
    worker.join();
    EXPECT_EQ(activity, 4);
    EXPECT_EQ(boxResult, 0);
    const auto boxes = MessageBoxesShown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Erreur");
    EXPECT_EQ(boxes[0].message, "Fichier introuvable");
    EXPECT_EQ(DismissMessageBox(), ERR_NO_POPUP); // none stays up
}

TEST_F(Headless, ATimerTicksAtItsIntervalWhileEnabledAndNotDimmed)
{
    double interval = 0;
    ASSERT_EQ(GetTimerInterval(main_, mp::TIMER, &interval), 0);
    const auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval));

    // Loaded disabled: no tick.
    EXPECT_FALSE(ProcessEventsUntil([] { return !events.empty(); }, 3 * interval));

    constexpr int kTicks = 6;
    const auto enabled = Clock::now();
    ASSERT_EQ(SetTimerEnabled(main_, mp::TIMER, true), 0);
    onTick = [&] {
        if (Of(mp::TIMER, EVENT_TIMER_TICK).size() == kTicks)
            QuitUserInterface(1);
    };
    EXPECT_EQ(RunUserInterface(), 1);
    const auto ticks = Of(mp::TIMER, EVENT_TIMER_TICK);
    ASSERT_EQ(ticks.size(), static_cast<std::size_t>(kTicks));
    for (int k = 0; k < kTicks; ++k) {
        // Never early: tick k comes k intervals after the timer was enabled, or later.
        EXPECT_GE(ticks[k].at - enabled, (k + 1) * step) << "tick " << k + 1;
        EXPECT_TRUE(ticks[k].onUiThread);
    }

    // Stopped by its own handler: no tick after it.
    events.clear();
    onTick = [&] { SetTimerEnabled(main_, mp::TIMER, false); };
    EXPECT_TRUE(ProcessEventsUntil([] { return !events.empty(); }, kDeadline));
    EXPECT_FALSE(ProcessEventsUntil([] { return events.size() > 1; }, 3 * interval));

    // Enabled but dimmed: its handler hears nothing.
    events.clear();
    onTick = nullptr;
    ASSERT_EQ(SetCtrlDimmed(main_, mp::TIMER, true), 0);
    ASSERT_EQ(SetTimerEnabled(main_, mp::TIMER, true), 0);
    EXPECT_FALSE(ProcessEventsUntil([] { return !events.empty(); }, 3 * interval));
    SetTimerEnabled(main_, mp::TIMER, false);
}

TEST_F(Headless, ATimerOfADiscardedPanelTicksNoMore)
{
    const int other = LoadPanel(0, LOADER_UIR_FILE, PANEL_MAIN);
    ASSERT_GT(other, 0);
    ASSERT_EQ(SetTimerEnabled(other, mp::TIMER, true), 0);
    // Discarded from its own tick handler.
    onTick = [other] { DiscardPanel(other); };
    EXPECT_TRUE(ProcessEventsUntil([] { return !events.empty(); }, kDeadline));
    double interval = 0;
    ASSERT_EQ(GetTimerInterval(main_, mp::TIMER, &interval), 0);
    EXPECT_FALSE(ProcessEventsUntil([] { return events.size() > 1; }, 3 * interval));
    EXPECT_EQ(Of(mp::TIMER, EVENT_TIMER_TICK).size(), 1u);
}

TEST_F(Headless, LoopsNestAndAQuitEndsOnlyTheInnermost)
{
    std::vector<std::string> order;
    int ticks = 0;
    bool inInner = false;
    // The outer loop's first tick runs an inner loop, which a quit posted to
    // the loop ends (posted to the loop, it is carried out once the inner loop
    // runs: a quit carried out before would end the outer one); the outer
    // loop's second tick ends the outer one.
    onTick = [&] {
        if (inInner)
            return; // ticks the inner loop delivers
        if (++ticks == 1) {
            inInner = true;
            PostToEventLoop([] { QuitUserInterface(2); });
            const int inner = RunUserInterface();
            inInner = false;
            order.push_back("inner ended with " + std::to_string(inner));
        } else if (ticks == 2) {
            order.push_back("outer ticks on");
            SetTimerEnabled(main_, mp::TIMER, false);
            QuitUserInterface(1);
        }
    };
    ASSERT_EQ(SetTimerEnabled(main_, mp::TIMER, true), 0);
    const int outer = RunUserInterface();
    order.push_back("outer ended with " + std::to_string(outer));
    EXPECT_EQ(order,
              (std::vector<std::string>{"inner ended with 2", "outer ticks on", "outer ended with 1"}));
}

// Calls posted one by the other, each holding the thread 0.1 s as a port's
// opening does with its settle pause: the loop runs one per turn, so the
// timer ticks between them rather than waiting for the whole chain.
TEST_F(Headless, EachTurnOfTheLoopRunsOnlyWhatWasQueuedWhenItBegan)
{
    constexpr int kLinks = 6;
    constexpr int kLink = -1; // a link's entry among the recorded events
    std::function<void(int)> link = [&](int k) {
        events.push_back({kLink, k, IsUiThread(), Clock::now()});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (k + 1 < kLinks)
            PostToEventLoop([&link, k] { link(k + 1); });
        else
            QuitUserInterface(0);
    };
    ASSERT_EQ(SetTimerEnabled(main_, mp::TIMER, true), 0);
    PostToEventLoop([&link] { link(0); });
    EXPECT_EQ(RunUserInterface(), 0);
    SetTimerEnabled(main_, mp::TIMER, false);

    std::vector<int> ticksAfter; // the ticks between one link and the next
    for (const Event& e : events) {
        if (e.control == kLink) {
            EXPECT_EQ(e.event, static_cast<int>(ticksAfter.size())) << "the links run in order";
            ticksAfter.push_back(0);
        } else if (e.control == mp::TIMER && e.event == EVENT_TIMER_TICK && !ticksAfter.empty()) {
            ++ticksAfter.back();
        }
    }
    ASSERT_EQ(ticksAfter.size(), static_cast<std::size_t>(kLinks));
    // Each link holds the thread as long as the timer's interval: its tick
    // is due when the link ends.
    for (int k = 0; k + 1 < kLinks; ++k)
        EXPECT_GT(ticksAfter[k], 0) << "no tick after link " << k << ": "
                                    << ::testing::PrintToString(ticksAfter);
}

TEST_F(Headless, ProcessEventsUntilHonoursItsPredicateAndDeadline)
{
    EXPECT_TRUE(ProcessEventsUntil([] { return true; }, 0.0));
    EXPECT_FALSE(ProcessEventsUntil([] { return false; }, 0.0));
    const auto before = Clock::now();
    EXPECT_FALSE(ProcessEventsUntil([] { return false; }, 0.2));
    EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(200));

    // Ended by a call another thread queues.
    bool set = false;
    std::thread poster([&] { RunOnUiThread([&] { set = true; }); });
    EXPECT_TRUE(ProcessEventsUntil([&] { return set; }, kDeadline));
    poster.join();

    // And by state another thread changes without posting anything.
    std::atomic<bool> flag{false};
    std::thread setter([&] { flag = true; });
    EXPECT_TRUE(ProcessEventsUntil([&] { return flag.load(); }, kDeadline));
    setter.join();
}

TEST_F(Headless, WhatAPersonDoesReachesTheHandlersAtOnce)
{
    const struct {
        int control;
        bool dimmed;
        std::size_t commits;
    } rows[] = {{mp::START, false, 1}, {mp::START, true, 0}, {mp::LANG_ENGLISH, false, 1}};
    for (const auto& row : rows) {
        events.clear();
        ASSERT_EQ(SetCtrlDimmed(main_, row.control, row.dimmed), 0);
        ASSERT_EQ(ClickControl(main_, row.control), 0);
        EXPECT_EQ(Of(row.control, EVENT_COMMIT).size(), row.commits)
            << "control " << row.control << (row.dimmed ? " dimmed" : "");
        SetCtrlDimmed(main_, row.control, false);
    }
    // A click turns a radio button over (the language handler makes them exclusive).
    ControlState s;
    ASSERT_EQ(GetCtrlState(main_, mp::LANG_ENGLISH, &s), 0);
    EXPECT_EQ(s.intValue, 1);

    events.clear();
    ASSERT_EQ(ClosePanelByUser(main_), 0);
    ASSERT_EQ(Of(0, EVENT_CLOSE).size(), 1u);
    EXPECT_TRUE(IsPanelDisplayed(main_)); // the handler decides; nothing closes by itself

    // Nothing is drawn.
    EXPECT_EQ(GetCtrlShownText(main_, mp::QUIT), "");
    EXPECT_NE(RenderPanelToPng(main_, "unused.png"), 0);
}

} // namespace
