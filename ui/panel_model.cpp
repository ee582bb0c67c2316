// The panel model: panels, controls, popups, message boxes, for every backend.
//
// Owns: the loaded panels (from the user-interface file) and each control's
// record, the popup stack, the handler registry, the message box record, the
// auto-dismiss flags and the wait cursor flag. Everything but the registry and
// the auto-dismiss flags is touched on the user-interface thread only: every
// public entry goes through detail::Post or detail::Call (ui_thread.h), which
// bring calls from other threads over in order.
//
// The model is the truth: each operation checks the call against the kinds'
// table, updates the control's record, then has the renderer show it, so what
// GetCtrlState reports is what a person sees.
#include "ui/panel.h"
#include "ui/panel_records.h"
#include "ui/panel_observe.h"

#include "ui/control_kinds.h"
#include "ui/renderer.h"
#include "ui/ui_thread.h"
#include "ui/uir_file.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

namespace ui {
namespace {

using detail::ControlRecord;
using detail::TheRenderer;

// Adds the handler to the record the renderer sees. ControlRecord itself has no callback, so a
// backend reports through OnCommit or OnTimerTick and the model decides whether a handler runs.
struct Control : ControlRecord {
    ControlCallback fn = nullptr;
};

struct Panel {
    int handle = 0;
    int resource = 0;
    std::string title;
    bool displayed = false; // its window is shown (DisplayPanel, InstallPopup)
    PanelCallback closeFn = nullptr;
    // A map, so a Control keeps its address while others are added or removed. Pointers from Find
    // stay good until the panel is discarded.
    std::map<int, Control> controls;
    // The control last given focus through SetActiveCtrl, or 0 before the first such call.
    int activeCtrl = 0;
};

struct State {
    std::map<int, std::unique_ptr<Panel>> panels;
    // Starts at 1 because 0 means "no panel" as a parent, from TopPanel and from GetActivePopup.
    // It only counts up, so a stale handle never names a newer panel.
    int nextHandle = 1;
    // Handles in stacking order, the popup on top last. A panel is in here at most once:
    // InstallPopup takes out an earlier entry before it pushes.
    std::vector<int> popups;
    bool waitCursor = false;
    std::vector<MessageBoxRecord> boxes;
};

State& st()
{
    static auto* s = new State; // user-interface thread only; never destroyed
    return *s;
}

// Atomic because the setter stores it directly from whatever thread calls, while MessagePopup
// reads it on the user-interface thread.
std::atomic<bool> autoDismiss{false};
// SetMessageBoxesDismissed: the loader's own, apart from the tests' flag above.
std::atomic<bool> dismissBoxes{false};

std::mutex registryMutex;
std::map<std::string, ControlCallback>& controlCallbacks()
{
    // Built on first use, so a handler can be registered from another file's static initialiser,
    // before ordinary globals of this file would be ready. Callers hold registryMutex for as long
    // as they use the map.
    static auto* m = new std::map<std::string, ControlCallback>;
    return *m;
}
std::map<std::string, PanelCallback>& panelCallbacks()
{
    static auto* m = new std::map<std::string, PanelCallback>;
    return *m;
}

Panel* FindPanel(int handle)
{
    auto it = st().panels.find(handle);
    return it == st().panels.end() ? nullptr : it->second.get();
}

// 0 and the control, or ERR_BAD_PANEL / ERR_BAD_CONTROL.
int Find(int handle, int number, Control** out)
{
    Panel* p = FindPanel(handle);
    if (!p)
        return ERR_BAD_PANEL;
    auto it = p->controls.find(number);
    if (it == p->controls.end())
        return ERR_BAD_CONTROL;
    *out = &it->second;
    return 0;
}

const KindRules& Rules(const Control& c) { return RulesOf(c.state.kind); }

// The panel a popup or message box goes over: the popup up, else the first
// panel shown.
int TopPanel()
{
    if (!st().popups.empty())
        if (FindPanel(st().popups.back()))
            return st().popups.back();
    // The map is ordered by handle and handles grow with each load, so the first hit is the panel
    // loaded earliest. With no popup and panels 2 and 5 displayed, the answer is 2.
    for (auto& [h, p] : st().panels)
        if (p->displayed)
            return h;
    return 0;
}

int LoadOnUi(int parent, const std::string& path, int resourceId)
{
    uir::HandlerNames names;
    // Each lookup takes the lock for itself, so ReadPanel must be called without it: registryMutex
    // is not recursive, and holding it here would deadlock.
    names.isControlHandler = [](const std::string& n) {
        std::lock_guard<std::mutex> lock(registryMutex);
        return controlCallbacks().count(n) > 0;
    };
    names.isPanelHandler = [](const std::string& n) {
        std::lock_guard<std::mutex> lock(registryMutex);
        return panelCallbacks().count(n) > 0;
    };
    uir::PanelDef def;
    std::string why;
    const int rc = uir::ReadPanel(path, resourceId, names, &def, &why);
    if (rc != 0) {
        std::fprintf(stderr, "loader: %s\n", why.c_str());
        return rc;
    }
    // Checked after the file is read, so a file error is reported ahead of a bad parent. Nothing
    // has been created yet, and neither failure uses up a handle.
    if (parent != 0 && !FindPanel(parent))
        return ERR_BAD_PANEL;

    auto p = std::make_unique<Panel>();
    p->handle = st().nextHandle++;
    p->resource = def.resource;
    p->title = def.title;
    {
        // Handlers are copied into the panel here, once. Registering or removing a name later
        // affects panels loaded afterwards, not those already up.
        std::lock_guard<std::mutex> lock(registryMutex);
        if (!def.closeHandler.empty())
            p->closeFn = panelCallbacks()[def.closeHandler];
        for (const auto& cd : def.controls) {
            Control c;
            c.def = cd;
            c.state = detail::InitialState(cd);
            c.hasFill = cd.fillColor.has_value();
            if (!cd.handler.empty())
                c.fn = controlCallbacks()[cd.handler];
            p->controls.emplace(cd.number, std::move(c));
        }
    }
    // Copied out because `p` is moved into the map below, before the handle is returned.
    const int handle = p->handle;
    // The panel comes before its controls because the renderer looks up the panel's window to
    // parent each widget. The panel joins the model last, so until then Find answers ERR_BAD_PANEL
    // for this handle.
    TheRenderer().CreatePanel(handle, parent, def);
    for (auto& [number, c] : p->controls)
        TheRenderer().CreateControl(handle, c);
    st().panels.emplace(handle, std::move(p));
    return handle;
}

// Takes the panel off the popup stack as well, so that neither TopPanel nor GetActivePopup can
// name it afterwards. Erasing it frees its controls, and every Control pointer into it dangles
// from then on. The panel must exist, which DiscardPanel checks.
void DiscardOnUi(int handle)
{
    auto& pops = st().popups;
    pops.erase(std::remove(pops.begin(), pops.end(), handle), pops.end());
    TheRenderer().DestroyPanel(handle);
    st().panels.erase(handle);
}

// Runs a setter on a control: `apply` changes the record and has it shown.
template <class F>
int OnControl(int panel, int control, F apply)
{
    // Captures by value, so the work needs nothing from the caller's stack when it runs. It is
    // mutable because OnPlacedControl passes in a mutable lambda, which cannot be called through a
    // const copy.
    return detail::Post([=]() mutable {
        Control* c = nullptr;
        if (const int rc = Find(panel, control, &c); rc != 0)
            return rc;
        return apply(*c);
    });
}

// A setter of a placed control's look: refused for timers.
template <class F>
int OnPlacedControl(int panel, int control, F apply)
{
    return OnControl(panel, control, [apply](Control& c) mutable {
        if (!Rules(c).placed)
            return ERR_BAD_CONTROL;
        return apply(c);
    });
}

// Runs a reader of a control on the user-interface thread; `read` fills what
// the caller waits for.
template <class F>
int ReadControl(int panel, int control, F read)
{
    // Captures by reference, unlike OnControl: this is sound only because Call keeps the caller
    // waiting until the reader has run. Moving it to Post would leave `read` writing into a dead
    // stack frame.
    return detail::Call([&] {
        Control* c = nullptr;
        if (const int rc = Find(panel, control, &c); rc != 0)
            return rc;
        return read(*c);
    });
}

} // namespace

// ---- the model's rules, and what the renderer reports ----

namespace detail {

ControlState InitialState(const uir::ControlDef& d)
{
    ControlState s;
    s.kind = d.kind;
    // Both number fields are filled whatever the kind, so a reader may use either. A real-valued
    // kind derives the integer from the real. For the others an integer of 3 also gives 3.0.
    if (RulesOf(d.kind).value == ValueRule::Real) {
        s.realValue = d.realValue;
        s.intValue = WholePart(d.realValue);
    } else {
        s.intValue = d.intValue;
        s.realValue = d.intValue;
    }
    s.text = d.text;
    s.label = d.label;
    s.textColor = d.textColor;
    // A control without a fill colour gets 0 here, the same as black. ControlRecord::hasFill tells
    // the two apart.
    s.fillColor = d.fillColor.value_or(0);
    s.bold = d.bold;
    s.dimmed = d.dimmed;
    s.visible = d.visible;
    const bool timer = RulesOf(d.kind).timer;
    // For kinds that are not timers, the file's enabled flag and interval are ignored and read
    // back as false and 0.
    s.timerEnabled = timer && d.enabled;
    s.timerInterval = timer ? d.interval : 0.0;
    return s;
}

void OnCommit(int panel, int control)
{
    Control* c = nullptr;
    if (Find(panel, control, &c) != 0 || !c->fn)
        return;
    // The handler may discard its own panel, which frees `c`, so nothing may touch the control
    // after this call. The same holds for the timer and close reports below.
    c->fn(panel, control, EVENT_COMMIT);
}

void OnTimerTick(int panel, int control)
{
    Control* c = nullptr;
    // Dimming a timer does not stop it in the renderer; its ticks are dropped here. Once undimmed,
    // it reports again at the next tick of the interval already running.
    if (Find(panel, control, &c) != 0 || !c->fn || !c->state.timerEnabled || c->state.dimmed)
        return;
    c->fn(panel, control, EVENT_TIMER_TICK);
}

void OnCloseRequest(int panel)
{
    Panel* p = FindPanel(panel);
    if (!p || !p->closeFn)
        return;
    p->closeFn(panel, EVENT_CLOSE);
}

// Only the record changes, as the widget already shows the new state. In Qt a click emits toggled
// before clicked, so the commit handler already reads the new value through GetCtrlState.
void OnToggled(int panel, int control, bool on)
{
    Control* c = nullptr;
    if (Find(panel, control, &c) == 0)
        c->state.intValue = on ? 1 : 0;
}

} // namespace detail

// ---- registry ----

void RegisterControlCallback(const std::string& name, ControlCallback fn)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    // A null function removes the name, so the maps hold no null entry from registration and a
    // count above 0 means a handler is there.
    if (fn)
        controlCallbacks()[name] = fn;
    else
        controlCallbacks().erase(name);
}

void RegisterPanelCallback(const std::string& name, PanelCallback fn)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    if (fn)
        panelCallbacks()[name] = fn;
    else
        panelCallbacks().erase(name);
}

// ---- panels ----

int LoadPanel(int parent, const std::string& path, int resourceId)
{
    return detail::Call([=] { return LoadOnUi(parent, path, resourceId); });
}

int DiscardPanel(int panel)
{
    return detail::Post([panel] {
        if (!FindPanel(panel))
            return ERR_BAD_PANEL;
        DiscardOnUi(panel);
        return 0;
    });
}

int DisplayPanel(int panel)
{
    return detail::Post([panel] {
        Panel* p = FindPanel(panel);
        if (!p)
            return ERR_BAD_PANEL;
        // From now on TopPanel may choose this panel to put a popup or message box over. The flag
        // goes back to false only in RemovePopup.
        p->displayed = true;
        TheRenderer().ShowPanel(panel);
        return 0;
    });
}

int SetPanelTitle(int panel, const std::string& title)
{
    return detail::Post([panel, title] {
        Panel* p = FindPanel(panel);
        if (!p)
            return ERR_BAD_PANEL;
        p->title = title;
        TheRenderer().ShowTitle(panel, title);
        return 0;
    });
}

int InstallPopup(int panel)
{
    return detail::Post([panel] {
        Panel* p = FindPanel(panel);
        if (!p)
            return ERR_BAD_PANEL;
        // Taken before this panel goes on the stack; afterwards TopPanel would return the panel
        // itself.
        const int over = TopPanel();
        auto& pops = st().popups;
        // Installing a popup again moves it to the top: with 2, 5, 7 on the stack, installing 5
        // gives 2, 7, 5.
        pops.erase(std::remove(pops.begin(), pops.end(), panel), pops.end());
        pops.push_back(panel);
        p->displayed = true;
        TheRenderer().ShowPopup(panel, over);
        return 0;
    });
}

// Hides the top popup but keeps it loaded, with its controls as they are, so it can be installed
// again. The popup beneath, if there is one, becomes the active one.
int RemovePopup()
{
    return detail::Post([] {
        auto& pops = st().popups;
        if (pops.empty())
            return ERR_NO_POPUP;
        const int top = pops.back();
        pops.pop_back();
        if (Panel* p = FindPanel(top)) {
            p->displayed = false;
            TheRenderer().HidePopup(top);
        }
        return 0;
    });
}

void ProcessDrawEvents()
{
    detail::Post([] {
        TheRenderer().Redraw();
        return 0;
    });
}

// ---- controls ----

int SetCtrlInt(int panel, int control, int value)
{
    return OnControl(panel, control, [panel, value](Control& c) {
        if (!HasValue(c.state.kind))
            return ERR_BAD_CONTROL;
        // What the kind can hold may differ from what was passed. Both fields take the held value,
        // so GetCtrlState agrees with the widget.
        const int v = HeldInt(c.state.kind, value);
        c.state.intValue = v;
        c.state.realValue = v;
        TheRenderer().ShowValue(panel, c);
        return 0;
    });
}

int SetCtrlReal(int panel, int control, double value)
{
    return OnControl(panel, control, [panel, value](Control& c) {
        // NaN and infinities are refused because they have no whole part, and converting them to
        // int is undefined.
        if (!HasValue(c.state.kind) || !std::isfinite(value))
            return ERR_BAD_CONTROL;
        if (Rules(c).value == ValueRule::Real) {
            c.state.realValue = value;
            c.state.intValue = WholePart(value);
        } else {
            // The real value is read back from the held integer, so a kind that holds integers
            // never reports a fraction its widget does not show.
            c.state.intValue = HeldIntOfReal(c.state.kind, value);
            c.state.realValue = c.state.intValue;
        }
        TheRenderer().ShowValue(panel, c);
        return 0;
    });
}

int SetCtrlString(int panel, int control, const std::string& text)
{
    return OnControl(panel, control, [panel, text](Control& c) {
        switch (Rules(c).text) {
        case TextRule::Append: {
            // The second half of a "\r\n" split across two appends is no
            // second line break on screen.
            std::string piece = text;
            // Must look at the old text, so it comes before the append below. With "ab\r" held and
            // "\ncd" added, the screen gets "cd" while the record becomes "ab\r\ncd", every byte
            // kept.
            if (!c.state.text.empty() && c.state.text.back() == '\r' && !piece.empty() &&
                piece.front() == '\n')
                piece.erase(0, 1);
            c.state.text += text;
            TheRenderer().AppendText(panel, c, piece);
            return 0;
        }
        case TextRule::Replace:
            c.state.text = text;
            TheRenderer().ShowValue(panel, c);
            return 0;
        default:
            return ERR_BAD_CONTROL;
        }
    });
}

int ResetTextBox(int panel, int control, const std::string& text)
{
    return OnControl(panel, control, [panel, text](Control& c) {
        // Only kinds that append are accepted; those that replace their text use SetCtrlString.
        // The next append checks for a split line break against the text set here.
        if (Rules(c).text != TextRule::Append)
            return ERR_BAD_CONTROL;
        c.state.text = text;
        TheRenderer().ReplaceText(panel, c);
        return 0;
    });
}

int SetCtrlLabel(int panel, int control, const std::string& label)
{
    return OnControl(panel, control, [panel, label](Control& c) {
        c.state.label = label;
        TheRenderer().ShowLabel(panel, c);
        return 0;
    });
}

// Open to timers too, unlike the setters of a control's look, because a dimmed timer drops its
// ticks in OnTimerTick.
int SetCtrlDimmed(int panel, int control, bool dimmed)
{
    return OnControl(panel, control, [panel, dimmed](Control& c) {
        c.state.dimmed = dimmed;
        TheRenderer().ShowDimmedVisible(panel, c);
        return 0;
    });
}

int SetCtrlVisible(int panel, int control, bool visible)
{
    return OnPlacedControl(panel, control, [panel, visible](Control& c) {
        c.state.visible = visible;
        TheRenderer().ShowDimmedVisible(panel, c);
        return 0;
    });
}

int SetCtrlTextColor(int panel, int control, std::uint32_t rgb)
{
    return OnPlacedControl(panel, control, [panel, rgb](Control& c) {
        // Keeps the low 24 bits, red, green and blue: 0xFF3C8DDE becomes 0x3C8DDE.
        c.state.textColor = rgb & 0xFFFFFF;
        TheRenderer().ShowLook(panel, c);
        return 0;
    });
}

int SetCtrlTextBold(int panel, int control, bool bold)
{
    return OnPlacedControl(panel, control, [panel, bold](Control& c) {
        c.state.bold = bold;
        TheRenderer().ShowLook(panel, c);
        return 0;
    });
}

int SetCtrlFillColor(int panel, int control, std::uint32_t rgb)
{
    return OnPlacedControl(panel, control, [panel, rgb](Control& c) {
        c.state.fillColor = rgb & 0xFFFFFF;
        // From now on the renderer uses the given colour instead of its own, even when that colour
        // is black (0). No setter turns this off again.
        c.hasFill = true;
        TheRenderer().ShowLook(panel, c);
        return 0;
    });
}

int SetActiveCtrl(int panel, int control)
{
    return detail::Post([panel, control] {
        Control* c = nullptr;
        if (const int rc = Find(panel, control, &c); rc != 0)
            return rc;
        if (!Rules(*c).placed)
            return ERR_BAD_CONTROL;
        // FindPanel cannot return null here, since Find has just succeeded for the same panel.
        FindPanel(panel)->activeCtrl = control;
        TheRenderer().Focus(panel, *c);
        return 0;
    });
}

// ---- timers ----

int GetTimerInterval(int panel, int control, double* seconds)
{
    double value = 0.0;
    const int rc = ReadControl(panel, control, [&](Control& c) {
        if (!Rules(c).timer)
            return ERR_BAD_CONTROL;
        value = c.state.timerInterval;
        return 0;
    });
    // The result is written only on success, so a failed call leaves the caller's variable as it
    // was. Passing null just asks whether the control is a timer.
    if (rc == 0 && seconds)
        *seconds = value;
    return rc;
}

int SetTimerEnabled(int panel, int control, bool enabled)
{
    return OnControl(panel, control, [panel, enabled](Control& c) {
        if (!Rules(c).timer)
            return ERR_BAD_CONTROL;
        // A timer that runs already keeps counting its interval.
        const bool wasEnabled = c.state.timerEnabled;
        c.state.timerEnabled = enabled;
        // Off to on starts the timer, and a call to disable stops it. On to on is skipped because
        // RunTimer would restart the interval, and a caller enabling it more often than it ticks
        // would keep it from ever ticking.
        if (!enabled || !wasEnabled)
            TheRenderer().RunTimer(panel, c, enabled);
        return 0;
    });
}

// Restarts enabled timers on all panels together: one with a 10 s interval that is 7 s in ticks 10
// s from now, not 3. Disabled timers are skipped because RunTimer would start them.
int ResetTimers()
{
    return detail::Post([] {
        for (auto& [h, p] : st().panels)
            for (auto& [n, c] : p->controls)
                if (Rules(c).timer && c.state.timerEnabled)
                    TheRenderer().RunTimer(h, c, true); // counts the interval from now
        return 0;
    });
}

// ---- message boxes and cursor ----

int MessagePopup(const std::string& title, const std::string& message)
{
    return detail::Call([title, message] {
        // Recorded before it is shown, because the Qt renderer's ShowMessageBox returns only when
        // the box is closed. The box is thus already in the record while it is up.
        st().boxes.push_back({title, message});
        TheRenderer().ShowMessageBox(TopPanel(), title, message, autoDismiss.load() || dismissBoxes.load());
        return 0;
    });
}

void SetMessageBoxesDismissed(bool on)
{
    // Set before the boxes up are told: a box shown while they are being
    // dismissed is then dismissed by its own showing.
    dismissBoxes.store(on);
    // Before the toolkit starts there is no box to dismiss, and the flag alone covers later ones.
    // Turning it off only clears the flag.
    if (on && detail::Initialised())
        TheRenderer().PostDismissMessageBoxes();
}

void SetWaitCursor(bool on)
{
    detail::Post([on] {
        // Qt keeps override cursors on a stack, where each set needs its own restore. Passing on
        // changes only keeps them paired: on, on, off still brings back the normal cursor.
        if (on != st().waitCursor) {
            st().waitCursor = on;
            TheRenderer().ShowWaitCursor(on);
        }
        return 0;
    });
}

// ---- observing ----

int GetCtrlState(int panel, int control, ControlState* out)
{
    ControlState s;
    const int rc = ReadControl(panel, control, [&](Control& c) {
        s = c.state;
        return 0;
    });
    if (rc == 0 && out)
        *out = s;
    return rc;
}

// An unknown panel gives "", the same as a panel with an empty title; use another call to tell
// them apart.
std::string GetPanelTitle(int panel)
{
    std::string title;
    detail::Call([&] {
        if (Panel* p = FindPanel(panel))
            title = p->title;
        return 0;
    });
    return title;
}

bool IsPanelDisplayed(int panel)
{
    bool shown = false;
    detail::Call([&] {
        if (Panel* p = FindPanel(panel))
            shown = p->displayed;
        return 0;
    });
    return shown;
}

int GetActivePopup()
{
    return detail::Call([] { return st().popups.empty() ? 0 : st().popups.back(); });
}

int GetActiveCtrl(int panel)
{
    int active = 0;
    detail::Call([&] {
        if (Panel* p = FindPanel(panel))
            active = p->activeCtrl;
        return 0;
    });
    return active;
}

bool WaitCursorShown()
{
    bool shown = false;
    detail::Call([&] {
        shown = st().waitCursor;
        return 0;
    });
    return shown;
}

std::vector<MessageBoxRecord> MessageBoxesShown()
{
    std::vector<MessageBoxRecord> boxes;
    detail::Call([&] {
        // Copied on the user-interface thread, so boxes shown later do not alter the caller's
        // list.
        boxes = st().boxes;
        return 0;
    });
    return boxes;
}

void ClearMessageBoxes()
{
    detail::Post([] {
        st().boxes.clear();
        return 0;
    });
}

void SetAutoDismissMessageBoxes(bool on)
{
    // Read when a box is shown, so a box already up is not affected.
    autoDismiss.store(on); // may be set before the toolkit starts
}

std::string GetCtrlShownText(int panel, int control)
{
    std::string shown;
    ReadControl(panel, control, [&](Control& c) {
        // Asks the widget, not the record, so a test can compare what is on screen with
        // GetCtrlState. For an unknown panel or control the string stays empty.
        shown = TheRenderer().ShownText(panel, c);
        return 0;
    });
    return shown;
}

std::string GetCtrlShownLabel(int panel, int control)
{
    std::string shown;
    ReadControl(panel, control, [&](Control& c) {
        shown = TheRenderer().ShownLabel(panel, c);
        return 0;
    });
    return shown;
}

int GetCtrlAccessibleInfo(int panel, int control, std::string* role, bool* checked)
{
    // Both pointers must be non-null, since the Qt renderer writes through them untested. A timer
    // has no widget to ask about, so it gives ERR_BAD_CONTROL there.
    return ReadControl(panel, control,
                       [&](Control& c) { return TheRenderer().AccessibleInfo(panel, c, role, checked); });
}

int RenderPanelToPng(int panel, const std::string& path)
{
    return detail::Call([&] {
        if (!FindPanel(panel))
            return ERR_BAD_PANEL;
        return TheRenderer().RenderToPng(panel, path);
    });
}

// ---- acting as the user ----

int ClickControl(int panel, int control)
{
    return ReadControl(panel, control, [&](Control& c) {
        if (!Rules(c).clickable)
            return ERR_BAD_CONTROL;
        // In Qt the commit handler runs inside this call and may discard the panel, so `c` must
        // not be used after it. A dimmed button ignores the click, and the result is still 0.
        TheRenderer().Click(panel, c);
        return 0;
    });
}

int ClosePanelByUser(int panel)
{
    return detail::Call([panel] {
        if (!FindPanel(panel))
            return ERR_BAD_PANEL;
        // The panel's close handler decides what happens, so 0 means the request was made, not
        // that the panel is gone.
        TheRenderer().RequestClose(panel);
        return 0;
    });
}

int DismissMessageBox()
{
    // Ends the modal loop in which the box's MessagePopup is still waiting, so it has to come from
    // another thread or from code run inside that loop.
    return detail::Call([] { return TheRenderer().DismissMessageBox() ? 0 : ERR_NO_POPUP; });
}

} // namespace ui
