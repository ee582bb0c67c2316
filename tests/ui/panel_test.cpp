// The panel layer on a real Qt window (offscreen): the product's panels, the
// control model and what the widgets show, the cross-thread call queue, the
// descriptor watch, message boxes, popups, and events delivered through the
// real widgets.
#include "app/controls.h"
#include "ui/panel.h"
#include "ui/panel_observe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ui;
namespace mp = ui::main_panel;

// Tests drive the panels through the public calls and then check three things: the control model,
// the text the widgets show, and a shared list of the events that reached the registered
// callbacks. The interface and its callbacks are set up once for the suite, while each test gets a
// freshly loaded main panel and an empty event list. Calls made from worker threads are queued for
// the interface thread, so a test must read a control, process events or run the loop before it
// can judge their effect.
struct Event {
    int panel;
    int control;
    int event;
    bool onUiThread;
};

// Has no lock. The tests read it on the thread that runs the interface, and handlers are expected
// there too, which is why each entry records the thread it came from.
std::vector<Event> events;
// Makes RecordClose discard the panel being closed. SetUp puts it back to false so that one test's
// choice cannot leak into the next.
bool discardOnClose = false;

int RecordControl(int panel, int control, int event)
{
    events.push_back({panel, control, event, IsUiThread()});
    return 0;
}

// A close event belongs to no control, so 0 is stored in that field. The entry is added before any
// discard and so outlives the panel it names.
int RecordClose(int panel, int event)
{
    events.push_back({panel, 0, event, IsUiThread()});
    // Discarding here destroys the panel while its own close event is still being delivered, which
    // ClosePanelByUser has to survive.
    if (discardOnClose)
        DiscardPanel(panel);
    return 0;
}

// Compares control and event but not the panel, so equal control numbers on two panels would be
// counted together. Each comparison adds 0 or 1.
int CountOf(int control, int event)
{
    int n = 0;
    for (const auto& e : events)
        n += e.control == control && e.event == event;
    return n;
}

class Panels : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(InitUserInterface(0, nullptr), 0);
        RegisterControlCallback("Transfert", RecordControl);
        RegisterControlCallback("Langue", RecordControl);
        RegisterPanelCallback("Sortir", RecordClose);
        // Nobody is there to press a button, so message boxes must go away by themselves for
        // MessagePopup to return.
        SetAutoDismissMessageBoxes(true);
    }
    void SetUp() override
    {
        // The events, the close flag and the record of message boxes outlive a single test, so
        // they are emptied before the new panel can add to them.
        events.clear();
        discardOnClose = false;
        ClearMessageBoxes();
        main_ = LoadPanel(0, LOADER_UIR_FILE, PANEL_MAIN);
        ASSERT_GT(main_, 0);
        ASSERT_EQ(DisplayPanel(main_), 0);
    }
    void TearDown() override { DiscardPanel(main_); }

    // Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value. After
    // a failed read the caller still gets a state, so the control number in the message tells
    // which read went wrong.
    ControlState State(int control)
    {
        ControlState s;
        EXPECT_EQ(GetCtrlState(main_, control, &s), 0) << "control " << control;
        return s;
    }

    int main_ = 0;
};

TEST_F(Panels, MainPanelLoadsWithItsInitialState)
{
    EXPECT_EQ(GetPanelTitle(main_), "Loader");
    EXPECT_TRUE(IsPanelDisplayed(main_));
    const struct {
        int control;
        ControlKind kind;
    } kinds[] = {{mp::START, ControlKind::Button},
                 {mp::QUIT, ControlKind::Button},
                 {mp::STOP, ControlKind::Button},
                 {mp::TIMER, ControlKind::Timer},
                 {mp::ELAPSED, ControlKind::TextIndicator},
                 {mp::LOG, ControlKind::TextBox},
                 {mp::GAUGE, ControlKind::Gauge},
                 {mp::KILOBYTES, ControlKind::RealIndicator},
                 {mp::LAMP_ERASE, ControlKind::Lamp},
                 {mp::LAMP_PROGRAM, ControlKind::Lamp},
                 {mp::BATTERY, ControlKind::TextElement},
                 {mp::LAMP_BOOT, ControlKind::Lamp},
                 {mp::ACTIVITY, ControlKind::IntIndicator},
                 {mp::DURATION, ControlKind::TextIndicator},
                 {mp::REMAINING, ControlKind::TextIndicator},
                 {mp::LANG_FRENCH, ControlKind::RadioButton},
                 {mp::LANG_ITALIAN, ControlKind::RadioButton},
                 {mp::SUPPORT, ControlKind::TextIndicator}};
    // The control number in the message identifies the failing row, since all the rows share one
    // line of code.
    for (const auto& k : kinds)
        EXPECT_EQ(State(k.control).kind, k.kind) << "control " << k.control;

    // The interval is in seconds. The timer tests below depend on 0.1 when they choose how long to
    // wait.
    double interval = 0;
    ASSERT_EQ(GetTimerInterval(main_, mp::TIMER, &interval), 0);
    EXPECT_DOUBLE_EQ(interval, 0.1);
    EXPECT_FALSE(State(mp::TIMER).timerEnabled);
    EXPECT_EQ(State(mp::LANG_FRENCH).intValue, 1);
    EXPECT_EQ(State(mp::LANG_ENGLISH).intValue, 0);
    // The model keeps the label as written, with a double underscore before the shortcut letter.
    // The widget gets the toolkit's form, so "__Quitter" is shown as "&Quitter".
    EXPECT_EQ(State(mp::QUIT).label, "__Quitter");
    EXPECT_EQ(GetCtrlShownText(main_, mp::QUIT), "&Quitter");
    EXPECT_EQ(GetCtrlShownText(main_, mp::BATTERY),
              "Les batteries doivent être chargées pour effectuer la mise à jour");
    EXPECT_EQ(GetCtrlShownText(main_, mp::LANG_SPANISH), "Español");
    EXPECT_EQ(GetCtrlShownText(main_, mp::DURATION), "Durée : 4 minutes");
    EXPECT_EQ(GetCtrlShownText(main_, mp::REMAINING), "--:--");
    EXPECT_EQ(GetCtrlShownLabel(main_, mp::REMAINING), "Temps restant");
    // Hidden at first, so the later test that makes it visible sees a real change.
    EXPECT_FALSE(State(mp::ACTIVITY).visible);
}

TEST_F(Panels, UnknownControlsWrongKindsAndDiscardedPanelsAreRefused)
{
    // A control that does not exist and a control of the wrong kind give the same code: 99 is on
    // no panel, while the gauge exists but takes no string.
    EXPECT_EQ(SetCtrlInt(main_, 99, 1), ERR_BAD_CONTROL);
    EXPECT_EQ(SetCtrlString(main_, mp::GAUGE, "x"), ERR_BAD_CONTROL);
    EXPECT_EQ(ResetTextBox(main_, mp::ELAPSED, "x"), ERR_BAD_CONTROL);
    EXPECT_EQ(SetCtrlInt(main_, mp::LOG, 3), ERR_BAD_CONTROL);
    EXPECT_EQ(ClickControl(main_, mp::LAMP_BOOT), ERR_BAD_CONTROL);
    double seconds = 0;
    EXPECT_EQ(GetTimerInterval(main_, mp::START, &seconds), ERR_BAD_CONTROL);
    EXPECT_EQ(SetTimerEnabled(main_, mp::GAUGE, true), ERR_BAD_CONTROL);
    EXPECT_EQ(SetCtrlInt(12345, mp::GAUGE, 1), ERR_BAD_PANEL);

    // An id must stop working once its panel is discarded. Setting, displaying and discarding
    // again all have to report a bad panel.
    const int prompt = LoadPanel(0, LOADER_UIR_FILE, PANEL_PROMPT);
    ASSERT_GT(prompt, 0);
    ASSERT_EQ(DiscardPanel(prompt), 0);
    EXPECT_EQ(SetCtrlString(prompt, prompt_panel::INSTRUCTIONS, "x"), ERR_BAD_PANEL);
    EXPECT_EQ(DisplayPanel(prompt), ERR_BAD_PANEL);
    EXPECT_EQ(DiscardPanel(prompt), ERR_BAD_PANEL);

    EXPECT_EQ(LoadPanel(0, "/nonexistent/x.uir", PANEL_MAIN), ERR_NO_FILE);
    // SetUp has already loaded a panel from this file, so the failure can only concern panel
    // number 7. That is why the code differs from the one for a missing file.
    EXPECT_EQ(LoadPanel(0, LOADER_UIR_FILE, 7), ERR_NO_RESOURCE);
    EXPECT_EQ(RemovePopup(), ERR_NO_POPUP);
}

TEST_F(Panels, LogAppendsInOrderAndOnlyResetClears)
{
    ASSERT_EQ(SetCtrlString(main_, mp::LOG, "Erasing FLASH ...\n"), 0);
    ASSERT_EQ(SetCtrlString(main_, mp::LOG, "START OK\r"), 0);
    // This append opens with the line feed that completes the carriage return ending the previous
    // one. It also holds a lone carriage return and two single-byte accented letters.
    ASSERT_EQ(SetCtrlString(main_, mp::LOG, "\nLOAD CRC\rd\xE9tect\xE9"), 0);
    // The model keeps the bytes exactly as appended. Only the shown text is converted: the lone
    // carriage return after CRC becomes a line break and byte E9 becomes é.
    EXPECT_EQ(State(mp::LOG).text, "Erasing FLASH ...\nSTART OK\r\nLOAD CRC\rd\xE9tect\xE9");
    // "\r\n" split over two appends is still one line break on screen.
    EXPECT_EQ(GetCtrlShownText(main_, mp::LOG), "Erasing FLASH ...\nSTART OK\nLOAD CRC\ndétecté");

    ASSERT_EQ(ResetTextBox(main_, mp::LOG, ""), 0);
    EXPECT_EQ(State(mp::LOG).text, "");
    EXPECT_EQ(GetCtrlShownText(main_, mp::LOG), "");
    // Text is put in first so that the reset has something to replace: the result must be "b", not
    // "ab".
    ASSERT_EQ(SetCtrlString(main_, mp::LOG, "a"), 0);
    ASSERT_EQ(ResetTextBox(main_, mp::LOG, "b"), 0);
    EXPECT_EQ(State(mp::LOG).text, "b");
}

TEST_F(Panels, SettersChangeTheModelAndTheWidgets)
{
    // A plain ampersand has to be doubled for the widget, or it would be taken as a shortcut mark.
    // "Save & __Quit" therefore becomes "Save && &Quit", while the model returns the original.
    ASSERT_EQ(SetCtrlLabel(main_, mp::QUIT, "Save & __Quit"), 0);
    EXPECT_EQ(State(mp::QUIT).label, "Save & __Quit");
    EXPECT_EQ(GetCtrlShownText(main_, mp::QUIT), "Save && &Quit");

    // The model holds the full value 96.04 and the widget rounds it to one decimal, "96.0". The
    // unit and total are a separate label.
    ASSERT_EQ(SetCtrlReal(main_, mp::KILOBYTES, 96.04), 0);
    ASSERT_EQ(SetCtrlLabel(main_, mp::KILOBYTES, "/ 96.0 Ko"), 0);
    EXPECT_DOUBLE_EQ(State(mp::KILOBYTES).realValue, 96.04);
    EXPECT_EQ(GetCtrlShownText(main_, mp::KILOBYTES), "96.0");
    EXPECT_EQ(GetCtrlShownLabel(main_, mp::KILOBYTES), "/ 96.0 Ko");

    // The number that fills the gauge and the percentage beside it are set by separate calls, so a
    // caller has to keep the two in step.
    ASSERT_EQ(SetCtrlInt(main_, mp::GAUGE, 42), 0);
    ASSERT_EQ(SetCtrlLabel(main_, mp::GAUGE, "42 %"), 0);
    ASSERT_EQ(SetCtrlFillColor(main_, mp::GAUGE, COLOR_GREEN), 0);
    EXPECT_EQ(State(mp::GAUGE).intValue, 42);
    EXPECT_EQ(State(mp::GAUGE).fillColor, COLOR_GREEN);
    EXPECT_EQ(GetCtrlShownLabel(main_, mp::GAUGE), "42 %");

    ASSERT_EQ(SetCtrlString(main_, mp::ELAPSED, "01:05"), 0);
    ASSERT_EQ(SetCtrlTextColor(main_, mp::ELAPSED, COLOR_RED), 0);
    ASSERT_EQ(SetCtrlTextBold(main_, mp::ELAPSED, true), 0);
    const ControlState t = State(mp::ELAPSED);
    EXPECT_EQ(t.text, "01:05");
    EXPECT_EQ(t.textColor, COLOR_RED);
    EXPECT_TRUE(t.bold);
    EXPECT_EQ(GetCtrlShownText(main_, mp::ELAPSED), "01:05");

    ASSERT_EQ(SetCtrlInt(main_, mp::LAMP_BOOT, 1), 0);
    ASSERT_EQ(SetCtrlLabel(main_, mp::LAMP_BOOT, "Boot : On - COM3 d\xE9tect\xE9"), 0);
    EXPECT_EQ(State(mp::LAMP_BOOT).intValue, 1);
    EXPECT_EQ(GetCtrlShownLabel(main_, mp::LAMP_BOOT), "Boot : On - COM3 détecté");

    ASSERT_EQ(SetCtrlDimmed(main_, mp::STOP, true), 0);
    ASSERT_EQ(SetCtrlVisible(main_, mp::ACTIVITY, true), 0);
    EXPECT_TRUE(State(mp::STOP).dimmed);
    EXPECT_TRUE(State(mp::ACTIVITY).visible);

    ASSERT_EQ(SetActiveCtrl(main_, mp::START), 0);
    EXPECT_EQ(GetActiveCtrl(main_), mp::START);

    // The wait cursor belongs to no panel, so discarding the main panel would not be a way to
    // restore it. It is turned off again before the test ends.
    SetWaitCursor(true);
    EXPECT_TRUE(WaitCursorShown());
    SetWaitCursor(false);
    EXPECT_FALSE(WaitCursorShown());

    ASSERT_EQ(SetPanelTitle(main_, "Loader for RV2207/RV2209/KD818 version 1.08"), 0);
    EXPECT_EQ(GetPanelTitle(main_), "Loader for RV2207/RV2209/KD818 version 1.08");
}

TEST_F(Panels, SettersFromAnotherThreadAreAppliedInOrder)
{
    std::string expected;
    for (int i = 0; i < 1000; ++i)
        expected += std::to_string(i) + ",";
    // The interface thread sits in join while these calls are made. They must queue and return 0
    // without waiting for it, or both threads would block for good.
    std::thread worker([this] {
        for (int i = 0; i < 1000; ++i) {
            EXPECT_EQ(SetCtrlInt(main_, mp::ACTIVITY, i), 0);
            SetCtrlString(main_, mp::LOG, std::to_string(i) + ",");
        }
    });
    worker.join();
    // No event loop ran: the reader itself brings the queued calls over first.
    EXPECT_EQ(State(mp::ACTIVITY).intValue, 999);
    // The counter shows only the last value, so it could hide lost calls. The log gathers "0,1,2,"
    // up to "999,", so a missing or swapped call changes the text.
    EXPECT_EQ(State(mp::LOG).text, expected);
}

TEST_F(Panels, AUserInterfaceCallAfterWorkerCallsIsNotOverwritten)
{
    std::thread worker([this] {
        SetCtrlString(main_, mp::ELAPSED, "12:34");
        SetCtrlInt(main_, mp::GAUGE, 30);
    });
    worker.join();
    // This call comes after the worker's "12:34", so it has to win. Queued calls must be applied
    // before it, otherwise the old time would overwrite "00:00" when events are next processed.
    ASSERT_EQ(SetCtrlString(main_, mp::ELAPSED, "00:00"), 0);
    // The predicate is never true, so this processes events for the whole 0.05 s and gives a late
    // queued call its chance to do damage.
    ProcessEventsUntil([] { return false; }, 0.05);
    EXPECT_EQ(State(mp::ELAPSED).text, "00:00");
    EXPECT_EQ(State(mp::GAUGE).intValue, 30);
}

TEST_F(Panels, ReadersAndMessageBoxesFromAnotherThreadWaitForTheUserInterface)
{
    ASSERT_EQ(SetCtrlInt(main_, mp::GAUGE, 77), 0);
    std::atomic<bool> done{false};
    ControlState seen;
    // The starting values are the opposite of what is expected, so a call that never ran cannot
    // pass the checks below.
    int readResult = 1, boxResult = 1;
    bool workerOnUi = true;
    std::thread worker([&] {
        workerOnUi = IsUiThread();
        // Unlike a setter, a reader has to bring back an answer, so the worker waits here until
        // the interface thread serves it.
        readResult = GetCtrlState(main_, mp::GAUGE, &seen);
        boxResult = MessagePopup("Erreur", "Erreur de transfert.\nRecommencer l'op\xE9ration.\n");
        done = true;
    });
    // Events must be processed before the join. Joining first would leave the worker waiting for a
    // thread that is itself waiting for the worker. The 30 s is a ceiling, as the wait ends once
    // the flag is set.
    EXPECT_TRUE(ProcessEventsUntil([&] { return done.load(); }, 30.0));
    worker.join();
    EXPECT_FALSE(workerOnUi);
    EXPECT_EQ(readResult, 0);
    EXPECT_EQ(seen.intValue, 77);
    EXPECT_EQ(boxResult, 0);
    const auto boxes = MessageBoxesShown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].message, "Erreur de transfert.\nRecommencer l'op\xE9ration.\n");
}

TEST_F(Panels, MessageBoxIsDismissedAndRecorded)
{
    EXPECT_EQ(MessagePopup("Fehler", "File nicht gefunden."), 0);
    EXPECT_EQ(MessagePopup("Erreur", "Fichier introuvable."), 0);
    const auto boxes = MessageBoxesShown();
    // A fatal check, because the lines below index the list.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].title, "Fehler");
    EXPECT_EQ(boxes[0].message, "File nicht gefunden.");
    EXPECT_EQ(boxes[1].title, "Erreur");
    ClearMessageBoxes();
    EXPECT_TRUE(MessageBoxesShown().empty());
}

TEST_F(Panels, ClickDeliversCommitThroughTheWidget)
{
    // The handler has run by the time this returns, so the event can be checked without processing
    // events. The size check also shows that one click gives one event.
    ASSERT_EQ(ClickControl(main_, mp::START), 0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].panel, main_);
    EXPECT_EQ(events[0].control, mp::START);
    EXPECT_EQ(events[0].event, EVENT_COMMIT);
    EXPECT_TRUE(events[0].onUiThread);

    // A dimmed button cannot be pressed.
    ASSERT_EQ(SetCtrlDimmed(main_, mp::STOP, true), 0);
    // A click on a dimmed button still returns 0; it just has no effect. That differs from
    // clicking a lamp, which is refused as a bad control.
    ASSERT_EQ(ClickControl(main_, mp::STOP), 0);
    EXPECT_EQ(CountOf(mp::STOP, EVENT_COMMIT), 0);

    // Radio buttons are not exclusive by themselves: the handler decides.
    ASSERT_EQ(ClickControl(main_, mp::LANG_GERMAN), 0);
    EXPECT_EQ(CountOf(mp::LANG_GERMAN, EVENT_COMMIT), 1);
    EXPECT_EQ(State(mp::LANG_GERMAN).intValue, 1);
    // French was chosen when the panel loaded and RecordControl clears nothing, so both buttons
    // are now on.
    EXPECT_EQ(State(mp::LANG_FRENCH).intValue, 1);
}

TEST_F(Panels, ClickFromAnotherThreadRunsTheHandlerOnTheUserInterfaceThread)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        ClickControl(main_, mp::QUIT);
        done = true;
    });
    EXPECT_TRUE(ProcessEventsUntil([&] { return done.load(); }, 30.0));
    worker.join();
    // Fatal, since calling back() on an empty list would be undefined.
    ASSERT_EQ(CountOf(mp::QUIT, EVENT_COMMIT), 1);
    EXPECT_TRUE(events.back().onUiThread);
}

TEST_F(Panels, CloseBoxGoesToTheHandlerAndClosesNothingByItself)
{
    // The close flag is false here, so RecordClose only records the event and the panel must stay
    // on screen.
    ASSERT_EQ(ClosePanelByUser(main_), 0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].panel, main_);
    EXPECT_EQ(events[0].event, EVENT_CLOSE);
    EXPECT_TRUE(IsPanelDisplayed(main_));
}

TEST_F(Panels, PromptIsAModalPopupItsCloseHandlerMayDiscard)
{
    const int prompt = LoadPanel(0, LOADER_UIR_FILE, PANEL_PROMPT);
    ASSERT_GT(prompt, 0);
    ASSERT_EQ(ResetTextBox(prompt, prompt_panel::INSTRUCTIONS, "- Connect USB cable.\n"), 0);
    ASSERT_EQ(InstallPopup(prompt), 0);
    EXPECT_EQ(GetActivePopup(), prompt);
    EXPECT_TRUE(IsPanelDisplayed(prompt));
    EXPECT_EQ(GetCtrlShownText(prompt, prompt_panel::INSTRUCTIONS), "- Connect USB cable.\n");

    // Removing a popup hides it but keeps the panel, which is why the same id can be installed
    // again below.
    ASSERT_EQ(RemovePopup(), 0);
    EXPECT_EQ(GetActivePopup(), 0);
    EXPECT_FALSE(IsPanelDisplayed(prompt));

    ASSERT_EQ(InstallPopup(prompt), 0);
    discardOnClose = true;
    // Must return 0 even though the handler discards the panel before this call is finished.
    ASSERT_EQ(ClosePanelByUser(prompt), 0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].panel, prompt);
    EXPECT_EQ(events[0].event, EVENT_CLOSE);
    // Discarding the panel also ends its popup, with no RemovePopup call.
    EXPECT_EQ(GetActivePopup(), 0);
    EXPECT_EQ(DisplayPanel(prompt), ERR_BAD_PANEL);
    ProcessEventsUntil([] { return false; }, 0.05); // lets the discarded window go
}

TEST_F(Panels, TimerTicksOnlyWhileEnabled)
{
    // Three intervals of 0.1 s pass, enough for a running timer to show itself.
    ProcessEventsUntil([] { return false; }, 0.3);
    EXPECT_EQ(CountOf(mp::TIMER, EVENT_TIMER_TICK), 0);

    ASSERT_EQ(SetTimerEnabled(main_, mp::TIMER, true), 0);
    ASSERT_EQ(ResetTimers(), 0);
    EXPECT_TRUE(State(mp::TIMER).timerEnabled);
    // Waits for three ticks, so a timer that fires just once would not pass. The long limit only
    // keeps a slow machine from failing the test.
    EXPECT_TRUE(ProcessEventsUntil([] { return CountOf(mp::TIMER, EVENT_TIMER_TICK) >= 3; }, 30.0));
    EXPECT_EQ(events.back().panel, main_);
    EXPECT_TRUE(events.back().onUiThread);

    ASSERT_EQ(SetTimerEnabled(main_, mp::TIMER, false), 0);
    // Counted after the timer is turned off. A tick delivered during the following 0.3 s would
    // raise the count and fail the comparison.
    const int ticks = CountOf(mp::TIMER, EVENT_TIMER_TICK);
    ProcessEventsUntil([] { return false; }, 0.3);
    EXPECT_EQ(CountOf(mp::TIMER, EVENT_TIMER_TICK), ticks);
}

TEST_F(Panels, QuitFromAnotherThreadEndsTheEventLoopWithItsCode)
{
    // The request may arrive before or after the loop starts. Either way the loop has to end with
    // 7.
    std::thread worker([] { QuitUserInterface(7); });
    EXPECT_EQ(RunUserInterface(), 7);
    worker.join();
    // Asked while no loop runs: the next run returns at once.
    QuitUserInterface(3);
    EXPECT_TRUE(QuitRequested());
    EXPECT_EQ(RunUserInterface(), 3);
    // The run uses up the request. If it stayed set, the next test to run the loop would see it
    // end at once.
    EXPECT_FALSE(QuitRequested());
}

TEST_F(Panels, RunOnUiThreadKeepsTheOrderOfQueuedCalls)
{
    std::vector<int> order;
    std::thread worker([&] {
        SetCtrlInt(main_, mp::ACTIVITY, 5);
        // By the time this function runs, the later value 6 may already be queued. The read inside
        // it must still give 5, so reading must not bring forward calls queued after this one.
        RunOnUiThread([&] {
            ControlState s;
            GetCtrlState(main_, mp::ACTIVITY, &s);
            order.push_back(s.intValue);
        });
        SetCtrlInt(main_, mp::ACTIVITY, 6);
        RunOnUiThread([&] { order.push_back(-1); });
    });
    worker.join();
    // The list needs no lock, as the queued functions run on the thread that waits here.
    EXPECT_TRUE(ProcessEventsUntil([&] { return order.size() == 2; }, 30.0));
    EXPECT_EQ(order, (std::vector<int>{5, -1}));
}

// Calls posted one by the other, each holding the thread 0.1 s as a port's
// opening does with its settle pause: the loop runs one per turn, so the
// update timer ticks between them rather than waiting for the whole chain.
TEST_F(Panels, EachTurnOfTheLoopRunsOnlyWhatWasQueuedWhenItBegan)
{
    constexpr int kLinks = 6;
    constexpr int kLink = -1; // a link's entry among the recorded events
    // A named std::function lets the lambda call itself. The posted calls hold only a reference to
    // it, so it has to outlive the loop, and it does because the last link is what ends the loop.
    std::function<void(int)> link = [&](int k) {
        // Each link records itself in the same list as the ticks, with its index in the event
        // field, so the list shows how links and ticks interleave.
        events.push_back({main_, kLink, k, IsUiThread()});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Links 0 to 4 each post the next one, and link 5 posts nothing and ends the loop, which
        // makes six runs.
        if (k + 1 < kLinks)
            PostToEventLoop([&link, k] { link(k + 1); });
        else
            QuitUserInterface(0);
    };
    ASSERT_EQ(SetTimerEnabled(main_, mp::TIMER, true), 0);
    ASSERT_EQ(ResetTimers(), 0);
    // One tick is awaited first, so the timer is known to be running before the chain starts to
    // hold the thread.
    ASSERT_TRUE(ProcessEventsUntil([] { return CountOf(mp::TIMER, EVENT_TIMER_TICK) >= 1; }, 30.0));
    PostToEventLoop([&link] { link(0); });
    EXPECT_EQ(RunUserInterface(), 0);
    SetTimerEnabled(main_, mp::TIMER, false);

    // The ticks between one link and the next, in the order of the links.
    std::vector<int> ticksAfter;
    for (const Event& e : events) {
        if (e.control == kLink) {
            // The size is the number of links seen so far, which is the index the next link must
            // carry.
            EXPECT_EQ(e.event, static_cast<int>(ticksAfter.size())) << "the links run in order";
            EXPECT_TRUE(e.onUiThread);
            ticksAfter.push_back(0);
        } else if (e.control == mp::TIMER && e.event == EVENT_TIMER_TICK && !ticksAfter.empty()) {
            ++ticksAfter.back();
        }
    }
    ASSERT_EQ(ticksAfter.size(), static_cast<std::size_t>(kLinks));
    // The chain holds the thread 0.6 s, six times the timer's interval, but
    // never longer than one link at a time: the timer ticks between links
    // (how soon a due timer goes before the next posted call is the
    // toolkit's choice; the loop without a window ticks after every link).
    int ticksBetween = 0;
    // Stops before the last entry, because ticks after link 5 do not lie between two links.
    for (int k = 0; k + 1 < kLinks; ++k)
        ticksBetween += ticksAfter[k];
    EXPECT_GT(ticksBetween, 0) << ::testing::PrintToString(ticksAfter);
}

TEST_F(Panels, ProcessEventsUntilHonoursItsPredicateAndDeadline)
{
    // With no time allowed the predicate is still tested, so a condition that already holds gives
    // true.
    EXPECT_TRUE(ProcessEventsUntil([] { return true; }, 0.0));
    EXPECT_FALSE(ProcessEventsUntil([] { return false; }, 0.05));
    std::atomic<bool> flag{false};
    std::thread worker([&] { flag = true; }); // changes state without posting anything
    // No event announces the change, so the wait has to test the predicate again by itself rather
    // than only after handling an event.
    EXPECT_TRUE(ProcessEventsUntil([&] { return flag.load(); }, 30.0));
    worker.join();
}

// Writes the panels as a person sees them (idle, during an update, the German
// prompt) beside the test binary, for a look at the layout.
TEST_F(Panels, LanguageChoicesAreRadioButtonsToAssistiveTechnology)
{
    // Walks the language controls by number, which relies on their ids being consecutive from
    // French to Italian.
    for (int chosen = mp::LANG_FRENCH; chosen <= mp::LANG_ITALIAN; ++chosen) {
        // All the choices are written each time, because setting one radio button does not clear
        // the others.
        for (int c = mp::LANG_FRENCH; c <= mp::LANG_ITALIAN; ++c)
            SetCtrlInt(main_, c, c == chosen ? 1 : 0);
        for (int c = mp::LANG_FRENCH; c <= mp::LANG_ITALIAN; ++c) {
            std::string role;
            bool checked = false;
            ASSERT_EQ(GetCtrlAccessibleInfo(main_, c, &role, &checked), 0);
            EXPECT_EQ(role, "radio button") << "control " << c;
            EXPECT_EQ(checked, c == chosen) << "control " << c << " with " << chosen << " chosen";
        }
    }
    std::string role;
    // Starts as true so that the false expected for a plain button has to come from the call.
    bool checked = true;
    ASSERT_EQ(GetCtrlAccessibleInfo(main_, mp::QUIT, &role, &checked), 0);
    EXPECT_EQ(role, "button");
    EXPECT_FALSE(checked);
}

TEST_F(Panels, RendersThePanels)
{
    const std::string dir = UI_TEST_OUTPUT_DIR;
    // Checks only the signature: the letters PNG follow its first byte. If the file is missing the
    // buffer stays zero and the comparison fails.
    auto isPng = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        char magic[8] = {};
        in.read(magic, 8);
        return std::string(magic + 1, 3) == "PNG";
    };
    // Removes the picture left by an earlier run, which could otherwise pass the check below.
    std::remove((dir + "/main_panel_idle.png").c_str());
    ASSERT_EQ(RenderPanelToPng(main_, dir + "/main_panel_idle.png"), 0);
    EXPECT_TRUE(isPng(dir + "/main_panel_idle.png"));

    SetPanelTitle(main_, "Loader for RV2207/RV2209/KD818 version 1.08");
    SetCtrlDimmed(main_, mp::STOP, true);
    SetCtrlString(main_, mp::ELAPSED, "01:42");
    SetCtrlTextColor(main_, mp::ELAPSED, COLOR_RED);
    SetCtrlTextBold(main_, mp::ELAPSED, true);
    // The figures agree with each other: 60.5 of 96.0 is about 63 %.
    SetCtrlInt(main_, mp::GAUGE, 63);
    SetCtrlLabel(main_, mp::GAUGE, "63 %");
    SetCtrlReal(main_, mp::KILOBYTES, 60.5);
    SetCtrlLabel(main_, mp::KILOBYTES, "/ 96.0 Ko");
    SetCtrlInt(main_, mp::LAMP_ERASE, 1);
    SetCtrlInt(main_, mp::LAMP_PROGRAM, 1);
    SetCtrlInt(main_, mp::LAMP_BOOT, 1);
    SetCtrlLabel(main_, mp::LAMP_BOOT, "Boot : On - COM3 d\xE9tect\xE9");
    SetCtrlVisible(main_, mp::ACTIVITY, true);
    SetCtrlInt(main_, mp::ACTIVITY, 7);
    SetCtrlString(main_, mp::LOG,
                  "RV2207 bootloader V1.2\r\nSTART OK\r\nErasing FLASH ...\n"
                  "Number of blocks to transfer: 3\nFile transfert ...\n"
                  "LOAD CRC\r\nLOAD DATA\r\nProgramming FLASH ...\n");
    ASSERT_EQ(RenderPanelToPng(main_, dir + "/main_panel_update.png"), 0);
    EXPECT_TRUE(isPng(dir + "/main_panel_update.png"));

    const int prompt = LoadPanel(0, LOADER_UIR_FILE, PANEL_PROMPT);
    ASSERT_GT(prompt, 0);
    // The literal is split after the byte DF because a hex escape takes in every hex digit that
    // follows. Joined up, the "e" of "en" would become part of the escape.
    ResetTextBox(prompt, prompt_panel::INSTRUCTIONS,
                 "- Schlie\xDF"
                 "en Sie das USB-Kabel.\n    Die USB-Treiber stehen im Verzeichnis "
                 "'loaderRV2207-KD818\\DriverUSB' zur Verf\xFCgung.\n- Starten Sie dann mit der 'MEM' "
                 "Taste 5 Sekunden lang.");
    ASSERT_EQ(InstallPopup(prompt), 0);
    ProcessEventsUntil([] { return false; }, 0.1); // the window settles as on screen
    ASSERT_EQ(RenderPanelToPng(prompt, dir + "/prompt_panel_de.png"), 0);
    EXPECT_TRUE(isPng(dir + "/prompt_panel_de.png"));
    RemovePopup();
    DiscardPanel(prompt);
    // Rendering also needs the id of a live panel and reports a bad one with the same code as the
    // setters.
    EXPECT_EQ(RenderPanelToPng(4242, dir + "/none.png"), ERR_BAD_PANEL);
}

} // namespace
