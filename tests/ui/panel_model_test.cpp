// The panel model without a toolkit: the kinds' rules as the setters apply
// them, the state a control starts with, what the renderer is told (and that
// it is told nothing of a refused call), the popup stack, timers, the message
// box record and the call queue's wake-up, over a renderer that records what
// it is told and runs a small event loop of its own.
#include "tests/support/temp_dir.h"
#include "ui/panel.h"
#include "ui/panel_observe.h"
#include "ui/renderer.h"
#include "ui/ui_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ui;

// One thing the renderer was told.
struct Told {
    // The name of the renderer method, such as "ShowValue". Of() compares it as text, so a
    // misspelt name in a test finds nothing and does not fail to compile.
    std::string what;
    int panel = 0;
    int control = 0;
    int other = 0; // ShowPopup, ShowMessageBox: the panel it goes over
    bool flag = false; // RunTimer: run; ShowWaitCursor: on; ShowMessageBox: auto-dismiss
    std::string text; // AppendText: the piece; ShowMessageBox: the message
    // A copy taken at the time of the call, so later changes to the control do not alter what an
    // earlier entry shows.
    ControlState state;
};

// Writes down what the panel layer tells it instead of drawing, and supplies an event loop built
// on a condition variable. Other threads reach it through PostWakeUp and PostDismissMessageBoxes,
// which touch only members guarded by `mutex_`; the record `told` has no lock and must stay on the
// user-interface thread.
class RecordingRenderer final : public detail::Renderer {
public:
    std::vector<Told> told; // user-interface thread only
    int wakeUps = 0; // under `mutex_`
    int dismissalsPosted = 0; // under `mutex_`
    // Set by a test to choose what DismissMessageBox answers; nothing in the recorder changes it.
    bool messageBoxUp = false;

    int WakeUps()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return wakeUps;
    }
    int DismissalsPosted()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return dismissalsPosted;
    }
    // Returns copies in the order of the calls, so a result stays valid when `told` grows or is
    // cleared. A negative control matches all entries of that name, including those about a whole
    // panel, whose control is 0.
    std::vector<Told> Of(const std::string& what, int control = -1) const
    {
        std::vector<Told> found;
        for (const auto& t : told)
            if (t.what == what && (control < 0 || t.control == control))
                found.push_back(t);
        return found;
    }

    int Start(int, char**) override { return 0; }
    int RunLoop() override
    {
        // Cleared on entry, so an ExitLoop from an earlier run does not end this one. If none
        // comes within 60 seconds the loop gives up and returns the last code stored, which keeps
        // a failing test from hanging.
        exit_ = false;
        ProcessEvents([this] { return exit_; }, 60.0);
        return exitCode_;
    }
    void ExitLoop(int code) override
    {
        exit_ = true;
        exitCode_ = code;
    }
    // Waits for a wake-up (or the deadline), carries out what it brings, then
    // asks `check`.
    bool ProcessEvents(const std::function<bool()>& check, double seconds) override
    {
        // The steady clock is used so that a change of the system's time neither shortens nor
        // lengthens the wait. The deadline is fixed once, before the loop, so wake-ups do not
        // extend it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            bool woken = false;
            {
                // The lock covers this block only and is gone before the queue is drained. A
                // drained call that led to PostWakeUp would otherwise lock `mutex_` a second time
                // on the same thread, which std::mutex does not allow.
                std::unique_lock<std::mutex> lock(mutex_);
                // The predicate makes a wake-up posted before the wait count, as the wait then
                // returns at once, and it sends a spurious return back to waiting.
                woken_.wait_until(lock, deadline, [this] { return awake_; });
                woken = awake_;
                // Cleared under the same lock as it was read and before the drain: a wake-up
                // posted during the drain sets it again and gets a turn of its own.
                awake_ = false;
            }
            if (woken)
                detail::DrainQueueOnWakeUp();
            // Asked before the deadline is looked at, so a condition met by the last drain gives
            // true even when the time has run out.
            if (check())
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
        }
    }
    // May be called from any thread. Posts made before the loop looks merge into one turn, because
    // `awake_` is a flag, while `wakeUps` counts each of them for the tests.
    void PostWakeUp() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++wakeUps;
        awake_ = true;
        woken_.notify_one();
    }

    void CreatePanel(int panel, int, const uir::PanelDef&) override { Note("CreatePanel", panel); }
    void CreateControl(int panel, const detail::ControlRecord& c) override
    {
        Note("CreateControl", panel, &c);
        // The fill mark belongs to the control's record and not to its state, so Note does not
        // copy it. It goes into the entry Note has just added at the end.
        told.back().flag = c.hasFill;
    }
    void DestroyPanel(int panel) override { Note("DestroyPanel", panel); }
    void ShowPanel(int panel) override { Note("ShowPanel", panel); }
    void ShowTitle(int panel, const std::string& title) override
    {
        Note("ShowTitle", panel);
        told.back().text = title;
    }
    void ShowPopup(int panel, int over) override
    {
        Note("ShowPopup", panel);
        told.back().other = over;
    }
    void HidePopup(int panel) override { Note("HidePopup", panel); }
    void Redraw() override { Note("Redraw", 0); }
    void ShowValue(int panel, const detail::ControlRecord& c) override { Note("ShowValue", panel, &c); }
    void ShowLabel(int panel, const detail::ControlRecord& c) override { Note("ShowLabel", panel, &c); }
    void ShowLook(int panel, const detail::ControlRecord& c) override { Note("ShowLook", panel, &c); }
    void ShowDimmedVisible(int panel, const detail::ControlRecord& c) override
    {
        Note("ShowDimmedVisible", panel, &c);
    }
    void AppendText(int panel, const detail::ControlRecord& c, const std::string& piece) override
    {
        Note("AppendText", panel, &c);
        told.back().text = piece;
    }
    void ReplaceText(int panel, const detail::ControlRecord& c) override { Note("ReplaceText", panel, &c); }
    void Focus(int panel, const detail::ControlRecord& c) override { Note("Focus", panel, &c); }
    void RunTimer(int panel, const detail::ControlRecord& c, bool run) override
    {
        Note("RunTimer", panel, &c);
        told.back().flag = run;
    }
    void ShowMessageBox(int over, const std::string&, const std::string& message, bool autoDismiss) override
    {
        Note("ShowMessageBox", 0);
        told.back().other = over;
        told.back().text = message;
        told.back().flag = autoDismiss;
    }
    bool DismissMessageBox() override { return messageBoxUp; }
    // Only counted, not noted in `told`, because it is called on the thread that asks for the
    // dismissal, and `told` has no lock.
    void PostDismissMessageBoxes() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++dismissalsPosted;
    }
    void ShowWaitCursor(bool on) override
    {
        Note("ShowWaitCursor", 0);
        told.back().flag = on;
    }
    void Click(int panel, const detail::ControlRecord& c) override { Note("Click", panel, &c); }
    void RequestClose(int panel) override { Note("RequestClose", panel); }
    // This and the three methods after it give fixed answers and leave no entry in the record.
    std::string ShownText(int, const detail::ControlRecord&) override { return ""; }
    std::string ShownLabel(int, const detail::ControlRecord&) override { return ""; }
    int AccessibleInfo(int, const detail::ControlRecord&, std::string*, bool*) override { return 0; }
    int RenderToPng(int, const std::string&) override { return 0; }

private:
    // Adds one entry for a call. Without a control, the entry keeps control 0 and a default state.
    // The callers fill in further members through told.back(), which relies on the entry being
    // added at the end.
    void Note(const char* what, int panel, const detail::ControlRecord* c = nullptr)
    {
        Told t;
        t.what = what;
        t.panel = panel;
        if (c) {
            t.control = c->def.number;
            t.state = c->state;
        }
        told.push_back(std::move(t));
    }

    // Guards `awake_` and the two counters, which other threads change.
    std::mutex mutex_;
    std::condition_variable woken_;
    bool awake_ = false;
    bool exit_ = false;
    int exitCode_ = 0;
};

// Made on first use and never deleted, so it can still be reached while static objects are being
// destroyed. The whole process shares it: what one test leaves in it is there for the next.
RecordingRenderer& Recorder()
{
    static auto* r = new RecordingRenderer;
    return *r;
}

} // namespace

namespace ui::detail {
// The panel layer asks for its renderer through this function, so defining it here puts the
// recorder behind the layer's calls in this program.
Renderer& TheRenderer() { return Recorder(); }
} // namespace ui::detail

namespace {

// The controls of the test panel, one of each kind.
enum : int {
    // These values are the "number" entries of panel 1 in kFile and have to change together with
    // them.
    BUTTON = 2,
    TIMER = 3,
    TEXT = 4,
    LOG = 5,
    GAUGE = 6,
    REAL = 7,
    INTEGER = 8,
    LAMP = 9,
    ELEMENT = 10,
    RADIO = 11,
    RUNNING_TIMER = 12,
};
// Kept in number order. The start-state test compares its length with the number of controls
// created, so a control added to panel 1 has to be added here too.
constexpr int kAllControls[] = {BUTTON,  TIMER, TEXT,    LOG,   GAUGE,        REAL,
                                INTEGER, LAMP,  ELEMENT, RADIO, RUNNING_TIMER};

// A raw string, so the "\r" in control 5's text is an escape for the JSON reader and becomes a
// carriage return there. Panel 2 has no "close" entry and the lamp no "handler"; the handler test
// relies on both. The starting values 40 and -12.7 are expected again wherever a call is refused.
const char* const kFile = R"({"panels":[
 {"resource":1,"title":"Model","width":300,"height":200,"close":"Close","controls":[
  {"number":2,"kind":"button","x":1,"y":1,"width":9,"height":9,"label":"__Go","handler":"Press"},
  {"number":3,"kind":"timer","interval":0.25,"handler":"Press"},
  {"number":4,"kind":"text indicator","x":1,"y":1,"width":9,"height":9,"text":"00:00"},
  {"number":5,"kind":"text box","x":1,"y":1,"width":9,"height":9,"text":"start\r"},
  {"number":6,"kind":"gauge","x":1,"y":1,"width":9,"height":9,"value":40,"fillColor":"#00FF00"},
  {"number":7,"kind":"real indicator","x":1,"y":1,"width":9,"height":9,"value":-12.7},
  {"number":8,"kind":"integer indicator","x":1,"y":1,"width":9,"height":9,"value":-3,"visible":false},
  {"number":9,"kind":"lamp","x":1,"y":1,"width":9,"height":9,"value":1,"textColor":"#FF0000"},
  {"number":10,"kind":"text element","x":1,"y":1,"width":9,"height":9,"label":"__Note","bold":true},
  {"number":11,"kind":"radio button","x":1,"y":1,"width":9,"height":9,"handler":"Press","dimmed":true},
  {"number":12,"kind":"timer","interval":2,"enabled":true,"handler":"Press"}]},
 {"resource":2,"title":"Popup","width":100,"height":50,"controls":[
  {"number":2,"kind":"text box","x":1,"y":1,"width":9,"height":9}]}]})";

struct Event {
    int panel;
    int control;
    int event;
};
std::vector<Event> events;

int Press(int panel, int control, int event)
{
    events.push_back({panel, control, event});
    return 0;
}

// Stored with control 0, since a close request concerns the panel and no control.
int Close(int panel, int event)
{
    events.push_back({panel, 0, event});
    return 0;
}

class Model : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A folder of this process's own: CTest runs the cases side by side.
        dir_ = std::make_unique<TempDir>();
        path_ = dir_->file("model.uir");
        WriteFile(path_, kFile);
        // The names have to match the "handler" and "close" entries of kFile, which is how a
        // loaded control or panel gets its function.
        RegisterControlCallback("Press", Press);
        RegisterPanelCallback("Close", Close);
        ASSERT_EQ(InitUserInterface(0, nullptr), 0);
    }
    static void TearDownTestSuite() { dir_.reset(); }
    void SetUp() override
    {
        // The layer's switches, its popup stack and the recorder outlive a single test, so each
        // test starts by putting them back to a known state.
        SetAutoDismissMessageBoxes(false);
        ClearMessageBoxes();
        SetWaitCursor(false);
        // Takes down whatever popups an earlier test left; the loop ends when RemovePopup reports
        // an error because the stack is empty.
        while (RemovePopup() == 0) {
        }
        panel_ = LoadPanel(0, path_, 1);
        ASSERT_GT(panel_, 0);
        events.clear();
        // Cleared after the load, so that a test finds only what its own calls caused and not the
        // creation of `panel_`.
        Recorder().told.clear();
    }
    void TearDown() override { DiscardPanel(panel_); }

    static ControlState State(int panel, int control)
    {
        ControlState s;
        // EXPECT and not ASSERT, because ASSERT can be used only in functions returning void. On
        // failure the test is marked as failed and the caller gets a default state.
        EXPECT_EQ(GetCtrlState(panel, control, &s), 0) << "control " << control;
        return s;
    }
    ControlState State(int control) const { return State(panel_, control); }
    static std::size_t ToldCount() { return Recorder().told.size(); }

    static std::unique_ptr<TempDir> dir_;
    static std::string path_;
    int panel_ = 0;
};

std::unique_ptr<TempDir> Model::dir_;
std::string Model::path_;

TEST_F(Model, ControlsStartAsTheFileSaysAndTheRendererIsToldOfEach)
{
    // A second panel from the same resource, because SetUp has already wiped the record of the
    // first one's creation. The two have separate handles and separate states.
    const int panel = LoadPanel(0, path_, 1);
    ASSERT_GT(panel, 0);
    const auto created = Recorder().Of("CreateControl");
    ASSERT_EQ(Recorder().told.front().what, "CreatePanel");
    ASSERT_EQ(created.size(), std::size(kAllControls));

    // In the order of kAllControls, since row i is compared with the i-th creation. The real
    // indicator's -12.7 has the integer value -12, cut towards zero, while the gauge holds 40 in
    // both forms.
    const struct {
        int control;
        ControlKind kind;
        int intValue;
        double realValue;
        const char* text;
        bool hasFill;
    } expected[] = {
        {BUTTON, ControlKind::Button, 0, 0, "", false},
        {TIMER, ControlKind::Timer, 0, 0, "", false},
        {TEXT, ControlKind::TextIndicator, 0, 0, "00:00", false},
        {LOG, ControlKind::TextBox, 0, 0, "start\r", false},
        {GAUGE, ControlKind::Gauge, 40, 40, "", true},
        {REAL, ControlKind::RealIndicator, -12, -12.7, "", false},
        {INTEGER, ControlKind::IntIndicator, -3, -3, "", false},
        {LAMP, ControlKind::Lamp, 1, 1, "", false},
        {ELEMENT, ControlKind::TextElement, 0, 0, "", false},
        {RADIO, ControlKind::RadioButton, 0, 0, "", false},
        {RUNNING_TIMER, ControlKind::Timer, 0, 0, "", false},
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& e = expected[i];
        SCOPED_TRACE("control " + std::to_string(e.control));
        const ControlState s = State(panel, e.control);
        EXPECT_EQ(s.kind, e.kind);
        EXPECT_EQ(s.intValue, e.intValue);
        EXPECT_DOUBLE_EQ(s.realValue, e.realValue);
        EXPECT_EQ(s.text, e.text);
        // The renderer builds each control from the same record, in number order.
        EXPECT_EQ(created[i].panel, panel);
        EXPECT_EQ(created[i].control, e.control);
        EXPECT_EQ(created[i].state.intValue, e.intValue);
        EXPECT_EQ(created[i].flag, e.hasFill);
    }
    EXPECT_EQ(State(panel, BUTTON).label, "__Go");
    EXPECT_EQ(State(panel, GAUGE).fillColor, 0x00FF00u);
    EXPECT_EQ(State(panel, LAMP).textColor, 0xFF0000u);
    EXPECT_TRUE(State(panel, ELEMENT).bold);
    EXPECT_TRUE(State(panel, RADIO).dimmed);
    EXPECT_FALSE(State(panel, INTEGER).visible);
    EXPECT_FALSE(State(panel, TIMER).timerEnabled);
    EXPECT_DOUBLE_EQ(State(panel, TIMER).timerInterval, 0.25);
    EXPECT_TRUE(State(panel, RUNNING_TIMER).timerEnabled);
    EXPECT_DOUBLE_EQ(State(panel, RUNNING_TIMER).timerInterval, 2.0);
    // A control that is no timer reports an interval of 0.
    EXPECT_DOUBLE_EQ(State(panel, GAUGE).timerInterval, 0.0);
    EXPECT_EQ(GetPanelTitle(panel), "Model");
    EXPECT_FALSE(IsPanelDisplayed(panel));
    DiscardPanel(panel);
}

TEST_F(Model, NumbersAreHeldByTheKindsRules)
{
    enum class Set { Int, Real };
    const double nan = std::nan("");
    // A gauge rounds and is held within 0 to 100: 42.5 gives 43 and 1e300 gives 100. Lamps and
    // radio buttons hold 0 or 1, after rounding: 0.4 gives 0, but -0.6 rounds to -1 and so gives
    // 1. The integer indicator rounds 2.5 to 3 and limits -3e9 to -2147483647, although INT_MIN
    // set as an int is kept. The real indicator keeps its real value and cuts the integer one,
    // -7.9 giving -7. NaN and infinity are refused.
    const struct {
        int control;
        Set set;
        // A double holds every int exactly, so INT_MIN survives the trip through this column and
        // the cast back.
        double value;
        int rc;
        int intValue;
        double realValue;
    } cases[] = {
        {GAUGE, Set::Int, 150, 0, 100, 100},
        {GAUGE, Set::Int, -5, 0, 0, 0},
        {GAUGE, Set::Real, 42.5, 0, 43, 43},
        {GAUGE, Set::Real, 1e300, 0, 100, 100},
        {LAMP, Set::Int, 7, 0, 1, 1},
        {LAMP, Set::Int, 0, 0, 0, 0},
        {LAMP, Set::Real, 0.4, 0, 0, 0},
        {LAMP, Set::Real, -0.6, 0, 1, 1},
        {RADIO, Set::Int, -1, 0, 1, 1},
        {INTEGER, Set::Int, INT_MIN, 0, INT_MIN, INT_MIN},
        {INTEGER, Set::Real, -3e9, 0, -2147483647, -2147483647},
        {INTEGER, Set::Real, 2.5, 0, 3, 3},
        {REAL, Set::Real, 96.04, 0, 96, 96.04},
        {REAL, Set::Real, -7.9, 0, -7, -7.9},
        {REAL, Set::Real, 3e9, 0, 2147483647, 3e9},
        {REAL, Set::Int, 12, 0, 12, 12},
        {GAUGE, Set::Real, nan, ERR_BAD_CONTROL, 40, 40},
        {REAL, Set::Real, INFINITY, ERR_BAD_CONTROL, -12, -12.7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("control " + std::to_string(c.control) + (c.set == Set::Int ? " int " : " real ") +
                     std::to_string(c.value));
        // A fresh panel for each row, so a refused value is checked against the file's own 40 or
        // -12.7 and not against what the row before has set.
        const int panel = LoadPanel(0, path_, 1);
        ASSERT_GT(panel, 0);
        Recorder().told.clear();
        const int rc = c.set == Set::Int ? SetCtrlInt(panel, c.control, static_cast<int>(c.value))
                                         : SetCtrlReal(panel, c.control, c.value);
        EXPECT_EQ(rc, c.rc);
        const ControlState s = State(panel, c.control);
        EXPECT_EQ(s.intValue, c.intValue);
        EXPECT_DOUBLE_EQ(s.realValue, c.realValue);
        const auto shown = Recorder().Of("ShowValue", c.control);
        // An accepted value is shown exactly once, already in its held form: for 150 on the gauge
        // the renderer hears 100. A refused one is not shown at all.
        if (c.rc == 0) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].state.intValue, c.intValue);
            EXPECT_DOUBLE_EQ(shown[0].state.realValue, c.realValue);
        } else {
            EXPECT_TRUE(shown.empty());
        }
        DiscardPanel(panel);
    }
}

// Each call against each kind: the kinds it applies to succeed, the others are
// refused before the renderer hears anything of them.
TEST_F(Model, EachCallTakesOnlyTheKindsItAppliesTo)
{
    const std::vector<int> all(std::begin(kAllControls), std::end(kAllControls));
    // The controls with a place on the panel, which is all of them except the two timers. Calls
    // about looks, visibility and focus apply to these alone.
    const std::vector<int> placed = {BUTTON, TEXT, LOG, GAUGE, REAL, INTEGER, LAMP, ELEMENT, RADIO};
    const struct {
        const char* name;
        std::function<int(int panel, int control)> call;
        // The controls that must accept the call. Those of kAllControls that are not listed must
        // refuse it, so a new control has to be weighed against each row.
        std::vector<int> takes;
    } calls[] = {
        {"SetCtrlInt", [](int p, int c) { return SetCtrlInt(p, c, 1); }, {GAUGE, REAL, INTEGER, LAMP, RADIO}},
        {"SetCtrlReal",
         [](int p, int c) { return SetCtrlReal(p, c, 1.0); },
         {GAUGE, REAL, INTEGER, LAMP, RADIO}},
        {"SetCtrlString", [](int p, int c) { return SetCtrlString(p, c, "x"); }, {TEXT, LOG}},
        {"ResetTextBox", [](int p, int c) { return ResetTextBox(p, c, "x"); }, {LOG}},
        {"SetCtrlLabel", [](int p, int c) { return SetCtrlLabel(p, c, "x"); }, all},
        {"SetCtrlDimmed", [](int p, int c) { return SetCtrlDimmed(p, c, true); }, all},
        {"SetCtrlVisible", [](int p, int c) { return SetCtrlVisible(p, c, false); }, placed},
        {"SetCtrlTextColor", [](int p, int c) { return SetCtrlTextColor(p, c, COLOR_RED); }, placed},
        {"SetCtrlTextBold", [](int p, int c) { return SetCtrlTextBold(p, c, true); }, placed},
        {"SetCtrlFillColor", [](int p, int c) { return SetCtrlFillColor(p, c, COLOR_GREEN); }, placed},
        {"SetActiveCtrl", [](int p, int c) { return SetActiveCtrl(p, c); }, placed},
        {"SetTimerEnabled",
         [](int p, int c) { return SetTimerEnabled(p, c, false); },
         {TIMER, RUNNING_TIMER}},
        {"GetTimerInterval",
         [](int p, int c) {
             double s = -1;
             const int rc = GetTimerInterval(p, c, &s);
             // The 1 stands for a success that gave no usable interval. It equals neither 0 nor
             // the expected error, so the check in the loop fails. Starting `s` at -1 also exposes
             // a call that succeeds without writing it.
             return rc == 0 && s <= 0 ? 1 : rc; // an interval is always > 0
         },
         {TIMER, RUNNING_TIMER}},
        {"ClickControl", [](int p, int c) { return ClickControl(p, c); }, {BUTTON, RADIO}},
    };
    // The rows run in order on one panel and their effects add up. By the time of ClickControl,
    // the button and the radio button have been dimmed and hidden by earlier rows, and the call
    // must still return 0.
    for (const auto& call : calls) {
        for (int control : kAllControls) {
            const bool takes = std::find(call.takes.begin(), call.takes.end(), control) != call.takes.end();
            // Read just before the call, because earlier rows have already moved the state away
            // from what the file says.
            const ControlState before = State(control);
            const std::size_t told = ToldCount();
            EXPECT_EQ(call.call(panel_, control), takes ? 0 : ERR_BAD_CONTROL)
                << call.name << " on control " << control;
            if (!takes) {
                EXPECT_EQ(ToldCount(), told)
                    << call.name << " on control " << control << " reached the renderer";
                const ControlState after = State(control);
                EXPECT_TRUE(after.intValue == before.intValue && after.text == before.text &&
                            after.label == before.label && after.visible == before.visible &&
                            after.textColor == before.textColor && after.fillColor == before.fillColor &&
                            after.bold == before.bold && after.dimmed == before.dimmed)
                    << call.name << " on control " << control << " changed its record";
            }
        }
        // Control 99 is in no panel and 4242 is no panel's handle. The second call uses a valid
        // control number, so only the panel can be the reason for the refusal.
        EXPECT_EQ(call.call(panel_, 99), ERR_BAD_CONTROL) << call.name;
        EXPECT_EQ(call.call(4242, BUTTON), ERR_BAD_PANEL) << call.name;
    }
    EXPECT_EQ(GetActiveCtrl(panel_), RADIO); // the last control that took the focus
}

TEST_F(Model, TextBoxKeepsItsBytesAndShowsALineBreakSplitAcrossAppendsOnce)
{
    // The stored text keeps all the bytes, but the piece for the renderer loses a leading '\n'
    // when the stored text ends in '\r', because that '\r' was already shown as the break. After
    // "start\r", the append "\nLOAD CRC\r" is shown as "LOAD CRC\r". The next "\n" is shown as
    // nothing, and the one after it in full, since the text then ends in '\n'.
    const struct {
        const char* append;
        const char* piece; // what the renderer adds to what it shows
    } appends[] = {
        {"\nLOAD CRC\r", "LOAD CRC\r"}, // the file's text ended with '\r'
        {"\n", ""},
        {"\n", "\n"}, // after '\n', a '\n' is a line break of its own
        {"", ""},
        {"\r", "\r"},
        {"", ""},
        {"\nd\xE9tect\xE9", "d\xE9tect\xE9"}, // an empty append leaves the '\r' last
    };
    // Built up beside the control from the file's text, to check that the '\n' left out of a piece
    // is still stored.
    std::string text = "start\r";
    for (const auto& a : appends) {
        ASSERT_EQ(SetCtrlString(panel_, LOG, a.append), 0);
        text += a.append;
        const auto told = Recorder().Of("AppendText", LOG);
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.back().text, a.piece) << "after appending \"" << a.append << "\"";
        EXPECT_EQ(State(LOG).text, text);
    }
    // A reset replaces the text, and the rule then follows the new ending: "again\r" ends in '\r',
    // so the '\n' of the next append is again left out of the piece.
    ASSERT_EQ(ResetTextBox(panel_, LOG, "again\r"), 0);
    EXPECT_EQ(Recorder().Of("ReplaceText", LOG).back().state.text, "again\r");
    ASSERT_EQ(SetCtrlString(panel_, LOG, "\nnext"), 0);
    EXPECT_EQ(Recorder().Of("AppendText", LOG).back().text, "next");
    EXPECT_EQ(State(LOG).text, "again\r\nnext");

    // A text indicator shows the last text it was given, with no such rule.
    ASSERT_EQ(SetCtrlString(panel_, TEXT, "12:0\r"), 0);
    ASSERT_EQ(SetCtrlString(panel_, TEXT, "\n"), 0);
    EXPECT_EQ(State(TEXT).text, "\n");
    EXPECT_EQ(Recorder().Of("ShowValue", TEXT).back().state.text, "\n");
}

TEST_F(Model, PopupsStackAndGoOverTheTopPanel)
{
    // Displayed first, so the first popup has a panel to go over; the second then goes over the
    // first popup.
    ASSERT_EQ(DisplayPanel(panel_), 0);
    // Two panels from one resource, told apart by their handles alone.
    const int first = LoadPanel(0, path_, 2);
    const int second = LoadPanel(0, path_, 2);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);

    ASSERT_EQ(InstallPopup(first), 0);
    EXPECT_EQ(Recorder().Of("ShowPopup").back().other, panel_);
    ASSERT_EQ(InstallPopup(second), 0);
    EXPECT_EQ(Recorder().Of("ShowPopup").back().other, first);
    EXPECT_EQ(GetActivePopup(), second);
    EXPECT_TRUE(IsPanelDisplayed(second));
    SetAutoDismissMessageBoxes(true);
    // A message box goes over the top popup when there is one, here `second`. The same call
    // further down, with the stack empty, goes over the displayed panel.
    ASSERT_EQ(MessagePopup("Erreur", "Fichier introuvable."), 0);
    EXPECT_EQ(Recorder().Of("ShowMessageBox").back().other, second);

    ASSERT_EQ(RemovePopup(), 0);
    EXPECT_EQ(Recorder().Of("HidePopup").back().panel, second);
    EXPECT_EQ(GetActivePopup(), first);
    EXPECT_FALSE(IsPanelDisplayed(second));
    EXPECT_TRUE(IsPanelDisplayed(first));

    // A popup discarded while up leaves the stack.
    ASSERT_EQ(DiscardPanel(first), 0);
    EXPECT_EQ(Recorder().Of("DestroyPanel").back().panel, first);
    EXPECT_EQ(GetActivePopup(), 0);
    EXPECT_EQ(RemovePopup(), ERR_NO_POPUP);
    ASSERT_EQ(MessagePopup("Erreur", "Fichier introuvable."), 0);
    EXPECT_EQ(Recorder().Of("ShowMessageBox").back().other, panel_); // the first panel shown

    // A panel installed again moves to the top once, not twice.
    ASSERT_EQ(InstallPopup(second), 0);
    ASSERT_EQ(InstallPopup(panel_), 0);
    ASSERT_EQ(InstallPopup(second), 0);
    ASSERT_EQ(RemovePopup(), 0);
    EXPECT_EQ(GetActivePopup(), panel_);
    ASSERT_EQ(RemovePopup(), 0);
    EXPECT_EQ(GetActivePopup(), 0);
    DiscardPanel(second);
    // A discarded panel's handle is refused, just like one that never existed.
    EXPECT_EQ(InstallPopup(second), ERR_BAD_PANEL);
}

TEST_F(Model, ARunningTimerKeepsCountingAndOnlyEnabledTimersTick)
{
    auto runs = [](int control) { return Recorder().Of("RunTimer", control); };
    // Only the first of the two calls may reach the renderer: telling it to run a timer that is
    // already running could start the interval over.
    ASSERT_EQ(SetTimerEnabled(panel_, TIMER, true), 0);
    ASSERT_EQ(SetTimerEnabled(panel_, TIMER, true), 0);
    ASSERT_EQ(SetTimerEnabled(panel_, RUNNING_TIMER, true), 0);
    ASSERT_EQ(runs(TIMER).size(), 1u);
    EXPECT_TRUE(runs(TIMER)[0].flag);
    EXPECT_TRUE(runs(RUNNING_TIMER).empty()); // enabled in the file, so running since then
    ASSERT_EQ(SetTimerEnabled(panel_, TIMER, false), 0);
    ASSERT_EQ(runs(TIMER).size(), 2u);
    EXPECT_FALSE(runs(TIMER)[1].flag);

    // ResetTimers restarts the interval of every enabled timer, and only those.
    ASSERT_EQ(ResetTimers(), 0);
    // Still the two entries from before: the timer was stopped, so the reset passes it by.
    EXPECT_EQ(runs(TIMER).size(), 2u);
    ASSERT_EQ(runs(RUNNING_TIMER).size(), 1u);
    EXPECT_TRUE(runs(RUNNING_TIMER)[0].flag);

    // The ticks are delivered by hand, as a renderer would. Of the three, only the second arrives:
    // the first finds its timer stopped and the third finds it dimmed.
    detail::OnTimerTick(panel_, TIMER); // a tick already on its way when the timer stopped
    detail::OnTimerTick(panel_, RUNNING_TIMER);
    ASSERT_EQ(SetCtrlDimmed(panel_, RUNNING_TIMER, true), 0);
    detail::OnTimerTick(panel_, RUNNING_TIMER);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].control, RUNNING_TIMER);
    EXPECT_EQ(events[0].event, EVENT_TIMER_TICK);
}

TEST_F(Model, WhatAPersonDoesReachesTheBoundHandlers)
{
    // Six reports lead to three events. The lamp has no handler, the toggle only records a value,
    // and 4242 is no panel. The radio button is dimmed in the file, yet its commit is expected to
    // arrive: this path does not filter on dimming as a timer's tick does.
    detail::OnCommit(panel_, BUTTON);
    detail::OnCommit(panel_, LAMP); // no handler
    detail::OnCloseRequest(panel_);
    detail::OnToggled(panel_, RADIO, true);
    detail::OnCommit(panel_, RADIO);
    detail::OnCommit(4242, BUTTON);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].control, BUTTON);
    EXPECT_EQ(events[0].event, EVENT_COMMIT);
    EXPECT_EQ(events[1].control, 0);
    EXPECT_EQ(events[1].event, EVENT_CLOSE);
    EXPECT_EQ(events[2].control, RADIO);
    EXPECT_EQ(events[2].panel, panel_);
    // The toggle is recorded; the widget that reported it shows it already.
    EXPECT_EQ(State(RADIO).intValue, 1);
    EXPECT_TRUE(Recorder().Of("ShowValue", RADIO).empty());
    // The panel with no close handler: nothing happens.
    const int popup = LoadPanel(0, path_, 2);
    detail::OnCloseRequest(popup);
    EXPECT_EQ(events.size(), 3u);
    DiscardPanel(popup);
}

TEST_F(Model, MessageBoxesAreRecordedAndTheCursorChangesOnlyWhenItMust)
{
    // The switch is read for each box as it is shown, so the first entry carries the flag and the
    // second does not.
    SetAutoDismissMessageBoxes(true);
    ASSERT_EQ(MessagePopup("Fehler", "File nicht gefunden."), 0);
    SetAutoDismissMessageBoxes(false);
    ASSERT_EQ(MessagePopup("Erreur", "Fichier introuvable."), 0);
    const auto boxes = MessageBoxesShown();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].title, "Fehler");
    EXPECT_EQ(boxes[1].message, "Fichier introuvable.");
    const auto shown = Recorder().Of("ShowMessageBox");
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_TRUE(shown[0].flag);
    EXPECT_FALSE(shown[1].flag);
    EXPECT_EQ(shown[0].other, 0); // no panel shown to go over
    ClearMessageBoxes();
    EXPECT_TRUE(MessageBoxesShown().empty());

    Recorder().messageBoxUp = false;
    EXPECT_EQ(DismissMessageBox(), ERR_NO_POPUP);
    Recorder().messageBoxUp = true;
    EXPECT_EQ(DismissMessageBox(), 0);
    Recorder().messageBoxUp = false;

    SetWaitCursor(true);
    SetWaitCursor(true);
    EXPECT_TRUE(WaitCursorShown());
    SetWaitCursor(false);
    SetWaitCursor(false);
    EXPECT_FALSE(WaitCursorShown());
    const auto cursor = Recorder().Of("ShowWaitCursor");
    // Four calls, two changes: repeating the current setting tells the renderer nothing. The reset
    // in SetUp does not count, as the record is cleared after it.
    ASSERT_EQ(cursor.size(), 2u);
    EXPECT_TRUE(cursor[0].flag);
    EXPECT_FALSE(cursor[1].flag);
}

// A quit request dismisses the box that is up from another thread, past the
// call queue (a box shown by a queued call holds it), and every box after it.
TEST_F(Model, DismissedMessageBoxesAreToldAtOnceAndStayDismissedUntilTurnedOff)
{
    // The counter belongs to the shared recorder and is not reset between tests, so the test
    // compares with its value at the start.
    const int posted = Recorder().DismissalsPosted();
    std::thread other([] { SetMessageBoxesDismissed(true); });
    // Joined before the count is read, so the request has been made in full and no waiting is
    // needed.
    other.join();
    // Told without this thread draining the queue.
    EXPECT_EQ(Recorder().DismissalsPosted(), posted + 1);
    ASSERT_EQ(MessagePopup("Error", "File not found."), 0);
    ASSERT_EQ(MessagePopup("Error", "Transfer error.\n.Repeat the operation.\n"), 0);
    SetMessageBoxesDismissed(false);
    EXPECT_EQ(Recorder().DismissalsPosted(), posted + 1); // nothing to tell when turned off
    ASSERT_EQ(MessagePopup("Erreur", "Fichier introuvable."), 0);

    const auto shown = Recorder().Of("ShowMessageBox");
    ASSERT_GE(shown.size(), 3u);
    // Counted from the end: the two boxes shown while dismissal was on carry the flag, and the
    // last, shown after it was turned off, does not.
    EXPECT_TRUE(shown[shown.size() - 3].flag);
    EXPECT_TRUE(shown[shown.size() - 2].flag);
    EXPECT_FALSE(shown.back().flag);
}

TEST_F(Model, CallsFromAnotherThreadWakeTheUserInterfaceThreadOncePerBatch)
{
    const int before = Recorder().WakeUps();
    // This thread runs no loop meanwhile, so all hundred calls pile up in the queue. The first one
    // posts the wake-up and the other 99 rely on it.
    std::thread first([this] {
        for (int i = 0; i < 100; ++i)
            SetCtrlInt(panel_, INTEGER, i);
    });
    first.join();
    EXPECT_EQ(Recorder().WakeUps(), before + 1);
    // The reading applies the queued values without using up the wake-up: the recorder's flag
    // stays set until its loop runs, which is why the next batch adds no further one.
    EXPECT_EQ(State(INTEGER).intValue, 99); // the reader brings the queue over first

    // While that wake-up is on its way, it serves what comes next too.
    std::thread second([this] { SetCtrlInt(panel_, INTEGER, 100); });
    second.join();
    EXPECT_EQ(Recorder().WakeUps(), before + 1);
    EXPECT_EQ(State(INTEGER).intValue, 100);

    // Once it has come, the next call from another thread wakes the thread again.
    ProcessEventsUntil([] { return false; }, 0.05);
    std::thread third([this] { SetCtrlInt(panel_, INTEGER, 101); });
    third.join();
    EXPECT_EQ(Recorder().WakeUps(), before + 2);
    EXPECT_EQ(State(INTEGER).intValue, 101);
}

TEST_F(Model, AQueuedCallThatCallsTheLayerDoesNotOvertakeLaterCalls)
{
    int seenInside = 0;
    std::thread worker([&] {
        // Two calls are queued: this one and the later setting of 2. Reading the state inside the
        // first must not bring the second forward, or `seenInside` would be 2 and the 1 would not
        // be seen.
        RunOnUiThread([&] {
            SetCtrlInt(panel_, INTEGER, 1); // on the user-interface thread: runs at once
            seenInside = State(INTEGER).intValue;
        });
        SetCtrlInt(panel_, INTEGER, 2);
    });
    // Joined before the loop runs, so both calls are already waiting when the first is carried
    // out; otherwise there might be nothing to overtake.
    worker.join();
    // The queued call refers to this test's local variables, so it has to have run before the test
    // returns.
    EXPECT_TRUE(ProcessEventsUntil([&] { return State(INTEGER).intValue == 2; }, 30.0));
    EXPECT_EQ(seenInside, 1);
    EXPECT_EQ(State(INTEGER).intValue, 2);
}

TEST_F(Model, QuitFromAnotherThreadEndsTheLoopAndAQuitBeforeItRunsIsKept)
{
    // The quit may come before or after the loop starts, and both must end with 7: one made early
    // is kept until the loop runs.
    std::thread worker([] { QuitUserInterface(7); });
    EXPECT_EQ(RunUserInterface(), 7);
    worker.join();
    QuitUserInterface(3);
    EXPECT_TRUE(QuitRequested());
    EXPECT_EQ(RunUserInterface(), 3);
    // The loop uses up the request it ends on, so the next loop would not end at once because of
    // it.
    EXPECT_FALSE(QuitRequested());
}

TEST_F(Model, AFailedLoadTellsTheRendererNothing)
{
    // Three ways to fail: a parent that does not exist, a resource number the file does not have,
    // and a file that is not there. Each has its own error code, and none leaves a trace of a
    // half-made panel in the record.
    EXPECT_EQ(LoadPanel(4242, path_, 1), ERR_BAD_PANEL);
    EXPECT_EQ(LoadPanel(0, path_, 9), ERR_NO_RESOURCE);
    EXPECT_EQ(LoadPanel(0, "/nonexistent/x.uir", 1), ERR_NO_FILE);
    EXPECT_TRUE(Recorder().told.empty());
    EXPECT_EQ(DiscardPanel(4242), ERR_BAD_PANEL);
    EXPECT_EQ(DisplayPanel(4242), ERR_BAD_PANEL);
    EXPECT_EQ(SetPanelTitle(4242, "x"), ERR_BAD_PANEL);
    EXPECT_EQ(ClosePanelByUser(4242), ERR_BAD_PANEL);
    EXPECT_EQ(RenderPanelToPng(4242, "/nonexistent/x.png"), ERR_BAD_PANEL);
    // Checked again because each call since the first check named a panel that does not exist, and
    // none of them may reach the renderer.
    EXPECT_TRUE(Recorder().told.empty());
}

} // namespace
