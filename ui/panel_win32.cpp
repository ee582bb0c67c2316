// The Win32 backend of the panel layer: the windows that show the panel model.
//
// Owns: each panel's top-level window and each control's child windows, the
// windows a popup has disabled, the depth of reports from window messages and
// the wait cursor. The model (panel_model.cpp) has checked every call and
// updated its records before it calls in here; this file only makes the
// windows show a record, and passes on what a person does. Everything here
// runs on the user-interface thread.
#include "ui/renderer_win32.h"

#include "ui/labels.h"
#include "ui/panel_records.h"

#include <commctrl.h>
#include <oleacc.h>
#include <uxtheme.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <vector>

namespace ui::detail {
namespace {

const wchar_t kPanelClass[] = L"LoaderPanel";
const wchar_t kLampClass[] = L"LoaderLamp";
// Child window identifiers: a control's body and its caption. Above IDOK and
// IDCANCEL, which the dialog manager sends for Enter and Escape.
constexpr int kBodyId = 1000;
constexpr int kCaptionId = 5000;
constexpr COLORREF kGaugeDefault = RGB(0x3C, 0x8D, 0xDE);
constexpr COLORREF kLampDefault = RGB(0x00, 0xC8, 0x00);

// A control's windows; which are set depends on its kind.
struct Widgets {
    ControlKind kind{};
    uir::ControlDef def; // place and label position, for the layout
    HWND body = nullptr; // button, field, log, gauge, lamp or text element; none for timers
    HWND caption = nullptr; // label beside or above the body
    bool captionShown = false; // it has a label to show
    bool visible = true;
    COLORREF text = 0;
    bool hasFill = false;
    COLORREF fill = 0;
    HBRUSH fillBrush = nullptr;
    bool bold = false;
    bool timerRunning = false;
};

struct Window {
    HWND hwnd = nullptr;
    UINT dpi = 96;
    std::vector<std::pair<HWND, uir::FrameDef>> frames;
    std::map<int, Widgets> controls;
    std::vector<HWND> disabledByPopup; // what this panel, as a popup, has disabled
};

struct State {
    std::map<int, Window> panels;
    std::map<HWND, int> byWindow;
    // Depth of reports from window messages: while > 0 a window of the panel
    // being discarded may be on the stack, so it is destroyed later.
    int reportDepth = 0;
    bool waitCursor = false;
    UINT_PTR dismissTimer = 0;
};

State& st()
{
    static auto* s = new State; // user-interface thread only; outlives every window
    return *s;
}

template <class F>
void Report(F report)
{
    struct Depth {
        Depth() { ++st().reportDepth; }
        ~Depth() { --st().reportDepth; }
    } depth;
    report();
}

COLORREF Colour(std::uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// The model names only panels and controls it has created here.
Window& WindowOf(int panel) { return st().panels.at(panel); }
Widgets& WidgetsOf(int panel, const ControlRecord& c) { return WindowOf(panel).controls.at(c.def.number); }
HWND WindowOrNull(int panel)
{
    auto it = st().panels.find(panel);
    return it == st().panels.end() ? nullptr : it->second.hwnd;
}

int Scale(int v, UINT dpi) { return MulDiv(v, static_cast<int>(dpi), 96); }

std::wstring TextOf(HWND w)
{
    const int n = GetWindowTextLengthW(w);
    std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(w, text.data(), n + 1)));
    return text;
}

// A window repaints only when what it shows changes (the kilobytes are set
// again every second, mostly to the same figure).
void SetText(HWND w, const std::wstring& text)
{
    if (TextOf(w) != text)
        SetWindowTextW(w, text.c_str());
}

// The log's line breaks: "\n" in the model's normalised text, "\r\n" in an
// edit control.
std::wstring ToEdit(const std::string& cp1252Text)
{
    const std::wstring in = Wide1252(labels::NormaliseLineBreaks(cp1252Text));
    std::wstring out;
    out.reserve(in.size() + in.size() / 16);
    for (wchar_t ch : in) {
        if (ch == L'\n')
            out += L'\r';
        out += ch;
    }
    return out;
}

std::wstring FromEdit(const std::wstring& in)
{
    std::wstring out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i)
        if (!(in[i] == L'\r' && i + 1 < in.size() && in[i + 1] == L'\n'))
            out += in[i];
    return out;
}

bool IsField(const Widgets& w)
{
    return w.kind == ControlKind::TextIndicator || w.kind == ControlKind::IntIndicator ||
           w.kind == ControlKind::RealIndicator;
}

bool IsButton(const Widgets& w)
{
    return w.kind == ControlKind::Button || w.kind == ControlKind::RadioButton;
}

// The window whose text takes the control's colour, bold and size.
HWND TextTarget(const Widgets& w)
{
    if (w.kind == ControlKind::Gauge || w.kind == ControlKind::Lamp)
        return w.caption;
    return w.body;
}

uir::LabelPosition PositionOf(const Widgets& w)
{
    if (w.def.labelPosition != uir::LabelPosition::Default)
        return w.def.labelPosition;
    switch (w.kind) {
    case ControlKind::RealIndicator:
    case ControlKind::Gauge:
    case ControlKind::Lamp:
        return uir::LabelPosition::Right;
    default:
        return uir::LabelPosition::Top;
    }
}

SIZE TextSize(HWND w, const std::wstring& text)
{
    SIZE size{0, 0};
    HDC dc = GetDC(w);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(w, WM_GETFONT, 0, 0)));
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    if (!text.empty())
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    size.cy = tm.tmHeight;
    SelectObject(dc, old);
    ReleaseDC(w, dc);
    return size;
}

void Place(HWND w, int x, int y, int width, int height)
{
    SetWindowPos(w, nullptr, x, y, std::max(0, width), std::max(0, height),
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
}

// The body and its caption at the control's place, at the panel's DPI: the
// caption above, left or right of the body, as wide as its text (the real
// indicator's and the gauge's as wide as their longest text, so the body does
// not move when the label changes); the body takes the rest.
void Layout(const Window& win, const Widgets& w)
{
    if (!w.body)
        return;
    const UINT dpi = win.dpi;
    const int x = Scale(w.def.x, dpi), y = Scale(w.def.y, dpi);
    const int width = Scale(w.def.width, dpi), height = Scale(w.def.height, dpi);
    if (!w.caption || !w.captionShown) {
        if (w.kind == ControlKind::Lamp) {
            const int d = Scale(18, dpi);
            Place(w.body, x, y + (height - d) / 2, d, d);
        } else {
            Place(w.body, x, y, width, height);
        }
        return;
    }
    const uir::LabelPosition pos = PositionOf(w);
    const SIZE text = TextSize(w.caption, TextOf(w.caption));
    if (pos == uir::LabelPosition::Top || pos == uir::LabelPosition::None) {
        const int ch = text.cy, gap = Scale(2, dpi);
        Place(w.caption, x, y, width, ch);
        Place(w.body, x, y + ch + gap, width, height - ch - gap);
        return;
    }
    const int gap = Scale(6, dpi);
    if (w.kind == ControlKind::Lamp) {
        const int d = Scale(18, dpi);
        const int bodyX = pos == uir::LabelPosition::Left ? x + width - d : x;
        Place(w.body, bodyX, y + (height - d) / 2, d, d);
        const int captionX = pos == uir::LabelPosition::Left ? x : x + d + gap;
        Place(w.caption, captionX, y, width - d - gap, height);
        return;
    }
    int cw = text.cx;
    if (w.kind == ControlKind::RealIndicator && pos == uir::LabelPosition::Right)
        cw = std::max(cw, static_cast<int>(TextSize(w.caption, L"/ 0000.0 Ko").cx));
    if (w.kind == ControlKind::Gauge && pos == uir::LabelPosition::Right)
        cw = std::max(cw, static_cast<int>(TextSize(w.caption, L"100 %").cx) + Scale(4, dpi));
    cw = std::min(cw, width);
    const int bodyWidth = width - cw - gap;
    if (pos == uir::LabelPosition::Left) {
        Place(w.caption, x, y, cw, height);
        Place(w.body, x + cw + gap, y, bodyWidth, height);
    } else {
        Place(w.body, x, y, bodyWidth, height);
        Place(w.caption, x + bodyWidth + gap, y, cw, height);
    }
}

// ---- showing a record ----

void ShowVisibility(const Widgets& w)
{
    if (w.body)
        ShowWindow(w.body, w.visible ? SW_SHOWNA : SW_HIDE);
    if (w.caption)
        ShowWindow(w.caption, w.visible && w.captionShown ? SW_SHOWNA : SW_HIDE);
}

void ShowLabelOf(const Window& win, Widgets& w, const ControlRecord& c)
{
    const std::string& label = c.state.label;
    if (IsButton(w)) {
        SetText(w.body, Wide1252(labels::ToMnemonic(label)));
    } else if (w.kind == ControlKind::TextElement) {
        SetText(w.body, Wide1252(labels::StripMarker(label)));
    } else if (w.caption) {
        SetText(w.caption, Wide1252(labels::StripMarker(label)));
        const bool shown = !label.empty() && c.def.labelPosition != uir::LabelPosition::None;
        const bool relayout = shown != w.captionShown || PositionOf(w) != uir::LabelPosition::Top;
        w.captionShown = shown;
        if (relayout)
            Layout(win, w);
        ShowVisibility(w);
    }
}

std::wstring Fixed1(double v)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
    return std::wstring(buf, r.ptr);
}

void ShowValueOf(Widgets& w, const ControlRecord& c)
{
    switch (c.state.kind) {
    case ControlKind::TextIndicator:
        SetText(w.body, Wide1252(c.state.text));
        break;
    case ControlKind::Gauge:
        if (SendMessageW(w.body, PBM_GETPOS, 0, 0) != c.state.intValue)
            SendMessageW(w.body, PBM_SETPOS, static_cast<WPARAM>(c.state.intValue), 0);
        break;
    case ControlKind::RealIndicator:
        SetText(w.body, Fixed1(c.state.realValue));
        break;
    case ControlKind::IntIndicator:
        SetText(w.body, std::to_wstring(c.state.intValue));
        break;
    case ControlKind::Lamp:
        LampSet(w.body, c.state.intValue != 0, w.hasFill ? w.fill : kLampDefault);
        break;
    case ControlKind::RadioButton:
        SendMessageW(w.body, BM_SETCHECK, c.state.intValue != 0 ? BST_CHECKED : BST_UNCHECKED, 0);
        break;
    default:
        break;
    }
}

// The system's dialog font at the panel's DPI; the control's own size and
// bold for the window that shows its text.
void ApplyFonts(const Window& win, const Widgets& w)
{
    const bool fixed = w.kind == ControlKind::TextBox && w.def.fixedPitch;
    HWND target = TextTarget(w);
    for (HWND part : {w.body, w.caption}) {
        if (!part)
            continue;
        HFONT font = part == target ? FontFor(win.dpi, w.bold, w.def.fontSize, fixed)
                                    : FontFor(win.dpi, false, 0, false);
        SendMessageW(part, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    }
}

void ShowLookOf(const Window& win, Widgets& w, const ControlRecord& c)
{
    w.text = Colour(c.state.textColor);
    w.hasFill = c.hasFill;
    w.fill = Colour(c.state.fillColor);
    w.bold = c.state.bold;
    if (w.fillBrush)
        DeleteObject(w.fillBrush);
    w.fillBrush = w.hasFill ? CreateSolidBrush(w.fill) : nullptr;
    ApplyFonts(win, w);
    if (w.kind == ControlKind::Gauge) {
        SendMessageW(w.body, PBM_SETBARCOLOR, 0, static_cast<LPARAM>(w.hasFill ? w.fill : kGaugeDefault));
        SendMessageW(w.body, PBM_SETBKCOLOR, 0, static_cast<LPARAM>(RGB(0xFF, 0xFF, 0xFF)));
    }
    if (w.kind == ControlKind::Lamp)
        LampSet(w.body, c.state.intValue != 0, w.hasFill ? w.fill : kLampDefault);
    if (HWND t = TextTarget(w))
        InvalidateRect(t, nullptr, TRUE);
}

void ShowDimmedVisibleOf(Widgets& w, const ControlRecord& c)
{
    if (!w.body)
        return;
    EnableWindow(w.body, !c.state.dimmed);
    if (w.caption)
        EnableWindow(w.caption, !c.state.dimmed);
    w.visible = c.state.visible;
    ShowVisibility(w);
}

// ---- the panel window ----

Widgets* WidgetsOfChild(Window& win, HWND child, bool* isCaption)
{
    const int id = GetDlgCtrlID(child);
    const bool caption = id >= kCaptionId;
    auto it = win.controls.find(id - (caption ? kCaptionId : kBodyId));
    if (it == win.controls.end())
        return nullptr;
    *isCaption = caption;
    return &it->second;
}

// Colours of the static-like children (captions, text elements, read-only
// fields, the log, radio buttons, frames): the control's text colour, the
// grey of a dimmed control, its fill where it has a background of its own.
LRESULT ColourChild(Window& win, HDC dc, HWND child)
{
    bool isCaption = false;
    Widgets* w = WidgetsOfChild(win, child, &isCaption);
    const bool ownBackground = w && !isCaption && (IsField(*w) || w->kind == ControlKind::TextBox);
    if (w && child == TextTarget(*w))
        SetTextColor(dc, IsWindowEnabled(child) ? w->text : GetSysColor(COLOR_GRAYTEXT));
    if (ownBackground) {
        SetBkColor(dc, w->hasFill ? w->fill : GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(w->fillBrush ? w->fillBrush : GetSysColorBrush(COLOR_WINDOW));
    }
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
}

void Relayout(Window& win)
{
    for (auto& [h, f] : win.frames) {
        SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(FontFor(win.dpi, false, 0, false)), TRUE);
        Place(h, Scale(f.x, win.dpi), Scale(f.y, win.dpi), Scale(f.width, win.dpi), Scale(f.height, win.dpi));
    }
}

LRESULT CALLBACK PanelProc(HWND hwnd, UINT message, WPARAM wp, LPARAM lp)
{
    auto found = st().byWindow.find(hwnd);
    if (found == st().byWindow.end())
        return DefWindowProcW(hwnd, message, wp, lp);
    const int panel = found->second;
    Window& win = st().panels.at(panel);
    switch (message) {
    case WM_COMMAND: {
        const int id = LOWORD(wp) - kBodyId;
        if (HIWORD(wp) != BN_CLICKED || !lp)
            break;
        auto it = win.controls.find(id);
        if (it == win.controls.end() || !IsButton(it->second))
            break;
        HWND button = it->second.body;
        if (it->second.kind == ControlKind::RadioButton) {
            // The handler decides which language is on; a click turns the
            // button over, as for a person.
            const bool on = SendMessageW(button, BM_GETCHECK, 0, 0) != BST_CHECKED;
            SendMessageW(button, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
            OnToggled(panel, id, on);
        }
        Report([=] { OnCommit(panel, id); });
        return 0;
    }
    case WM_TIMER:
        if (static_cast<int>(wp) >= kBodyId) {
            const int id = static_cast<int>(wp) - kBodyId;
            Report([=] { OnTimerTick(panel, id); });
            return 0;
        }
        break;
    case WM_CLOSE:
        // The loader refuses to close while a bootloader is connected, so the
        // handler, not the system, decides whether anything closes.
        Report([=] { OnCloseRequest(panel); });
        return 0;
    case WM_CTLCOLORSTATIC:
        return ColourChild(win, reinterpret_cast<HDC>(wp), reinterpret_cast<HWND>(lp));
    case WM_SETCURSOR:
        if (st().waitCursor) {
            SetCursor(LoadCursorW(nullptr, IDC_WAIT));
            return TRUE;
        }
        break;
    case WM_DPICHANGED: {
        // Another monitor's scaling: the same panel, laid out for it.
        win.dpi = HIWORD(wp);
        const RECT* r = reinterpret_cast<const RECT*>(lp);
        SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        Relayout(win);
        for (auto& [n, w] : win.controls) {
            ApplyFonts(win, w);
            Layout(win, w);
        }
        return 0;
    }
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wp, lp);
}

HWND Child(HWND parent, const wchar_t* cls, const std::wstring& text, DWORD style, DWORD exStyle, int id)
{
    HWND w = CreateWindowExW(exStyle, cls, text.c_str(), WS_CHILD | WS_CLIPSIBLINGS | style, 0, 0, 0, 0,
                             parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                             GetModuleHandleW(nullptr), nullptr);
    // Above the frames, whatever the order the file gives.
    SetWindowPos(w, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    return w;
}

DWORD EditAlign(const uir::ControlDef& d, DWORD fallback)
{
    switch (d.align) {
    case uir::Align::Left:
        return ES_LEFT;
    case uir::Align::Center:
        return ES_CENTER;
    case uir::Align::Right:
        return ES_RIGHT;
    default:
        return fallback;
    }
}

DWORD StaticAlign(const uir::ControlDef& d)
{
    switch (d.align) {
    case uir::Align::Left:
        return SS_LEFT;
    case uir::Align::Right:
        return SS_RIGHT;
    default:
        return SS_CENTER;
    }
}

void SetClientSize(HWND hwnd, int width, int height, UINT dpi)
{
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
    const DWORD exStyle = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
    RECT r{0, 0, Scale(width, dpi), Scale(height, dpi)};
    AdjustWindowRectExForDpi(&r, style, FALSE, exStyle, dpi);
    SetWindowPos(hwnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The message box of this thread that is up, if any.
HWND ThreadMessageBox()
{
    HWND found = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND w, LPARAM out) -> BOOL {
            wchar_t cls[16] = {};
            GetClassNameW(w, cls, 16);
            if (lstrcmpW(cls, L"#32770") == 0 && IsWindowVisible(w)) {
                *reinterpret_cast<HWND*>(out) = w;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

void PressOk(HWND box) { PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); }

// A thread timer set before the box: it runs inside the box's modal loop and
// presses OK as soon as the box is up.
void CALLBACK DismissWhenShown(HWND, UINT, UINT_PTR id, DWORD)
{
    if (HWND box = ThreadMessageBox()) {
        KillTimer(nullptr, id);
        if (st().dismissTimer == id)
            st().dismissTimer = 0;
        PressOk(box);
    }
}

void Unown(HWND going)
{
    for (auto& [h, p] : st().panels)
        if (p.hwnd != going && GetWindow(p.hwnd, GW_OWNER) == going)
            SetWindowLongPtrW(p.hwnd, GWLP_HWNDPARENT, 0);
}

void Reenable(Window& w)
{
    for (HWND other : w.disabledByPopup)
        if (IsWindow(other))
            EnableWindow(other, TRUE);
    w.disabledByPopup.clear();
}

} // namespace

Renderer& TheRenderer()
{
    static auto* r = new Win32Renderer; // never destroyed, like the windows
    return *r;
}

bool RegisterPanelClass(HINSTANCE instance)
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = PanelProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    wc.lpszClassName = kPanelClass;
    return (RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS) &&
           RegisterLampClass(instance);
}

bool IsPanelWindow(HWND window) { return st().byWindow.count(window) > 0; }

HWND PanelWindowForTesting(int panel) { return WindowOrNull(panel); }

HWND ControlWindowForTesting(int panel, int control)
{
    auto it = st().panels.find(panel);
    if (it == st().panels.end())
        return nullptr;
    auto c = it->second.controls.find(control);
    return c == it->second.controls.end() ? nullptr : c->second.body;
}

// ---- panels ----

void Win32Renderer::CreatePanel(int panel, int parent, const uir::PanelDef& def)
{
    HWND owner = parent != 0 ? WindowOrNull(parent) : nullptr;
    const DWORD style =
        WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN | (owner ? 0 : WS_MINIMIZEBOX);
    const DWORD exStyle = WS_EX_CONTROLPARENT | (owner ? WS_EX_DLGMODALFRAME : 0);
    HWND hwnd = CreateWindowExW(exStyle, kPanelClass, Wide1252(def.title).c_str(), style, CW_USEDEFAULT,
                                CW_USEDEFAULT, 100, 100, owner, nullptr, GetModuleHandleW(nullptr), nullptr);
    Window& win = st().panels[panel];
    win.hwnd = hwnd;
    st().byWindow[hwnd] = panel;
    const UINT dpi = GetDpiForWindow(hwnd);
    win.dpi = dpi ? dpi : 96;
    SetClientSize(hwnd, def.width, def.height, win.dpi);
    for (const auto& f : def.frames) {
        HWND g = Child(hwnd, L"BUTTON", Wide1252(f.label), BS_GROUPBOX | WS_VISIBLE, WS_EX_TRANSPARENT, -1);
        win.frames.emplace_back(g, f);
    }
    Relayout(win);
}

void Win32Renderer::CreateControl(int panel, const ControlRecord& c)
{
    const int number = c.def.number;
    Window& win = WindowOf(panel);
    HWND parent = win.hwnd;
    Widgets& w = win.controls[number];
    w.kind = c.state.kind;
    w.def = c.def;
    const int id = kBodyId + number;
    auto caption = [&] {
        return Child(parent, L"STATIC", L"", SS_LEFT | SS_NOPREFIX, 0, kCaptionId + number);
    };
    switch (c.state.kind) {
    case ControlKind::Button:
        w.body = Child(parent, L"BUTTON", L"", BS_PUSHBUTTON | WS_TABSTOP, 0, id);
        TellAssistiveTechnology(w.body);
        break;
    case ControlKind::RadioButton:
        // Not automatic: the language handler makes the buttons exclusive itself.
        w.body = Child(parent, L"BUTTON", L"", BS_RADIOBUTTON | WS_TABSTOP, 0, id);
        TellAssistiveTechnology(w.body);
        break;
    case ControlKind::Timer:
        if (c.state.timerEnabled) {
            SetTimer(parent, static_cast<UINT_PTR>(id),
                     std::max(1U, static_cast<UINT>(std::lround(c.state.timerInterval * 1000.0))), nullptr);
            w.timerRunning = true;
        }
        break;
    case ControlKind::TextElement:
        w.body = Child(parent, L"STATIC", L"", StaticAlign(c.def) | SS_NOPREFIX, 0, id);
        break;
    case ControlKind::IntIndicator:
        // A count that may change ten times a second: a static text in the
        // same sunken box, since an edit control measures and lays out its
        // line again at every change (under Wine twice the processor time of
        // a static text).
        w.body = Child(parent, L"STATIC", L"", StaticAlign(c.def) | SS_CENTERIMAGE | SS_NOPREFIX,
                       WS_EX_CLIENTEDGE, id);
        w.caption = caption();
        break;
    case ControlKind::TextIndicator:
    case ControlKind::RealIndicator: {
        // Read-only edits: their text can be selected and copied (the support address).
        const DWORD align = c.state.kind == ControlKind::TextIndicator ? ES_LEFT : ES_RIGHT;
        w.body = Child(parent, L"EDIT", L"", ES_READONLY | ES_AUTOHSCROLL | EditAlign(c.def, align),
                       WS_EX_CLIENTEDGE, id);
        w.caption = caption();
        break;
    }
    case ControlKind::TextBox:
        w.body =
            Child(parent, L"EDIT", L"", ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_TABSTOP,
                  WS_EX_CLIENTEDGE, id);
        SendMessageW(w.body, EM_SETLIMITTEXT, 0, 0);
        SetWindowTextW(w.body, ToEdit(c.state.text).c_str());
        w.caption = caption();
        break;
    case ControlKind::Gauge:
        w.body = Child(parent, PROGRESS_CLASSW, L"", 0, 0, id);
        // The system's style draws its own colour; the gauge shows the one set.
        SetWindowTheme(w.body, L" ", L" ");
        SendMessageW(w.body, PBM_SETRANGE32, 0, 100);
        w.caption = caption();
        break;
    case ControlKind::Lamp:
        w.body = Child(parent, kLampClass, L"", 0, 0, id);
        w.caption = caption();
        break;
    }
    if (w.caption && w.kind == ControlKind::Gauge && PositionOf(w) == uir::LabelPosition::Right)
        SetWindowLongPtrW(w.caption, GWL_STYLE,
                          (GetWindowLongPtrW(w.caption, GWL_STYLE) & ~SS_LEFT) | SS_RIGHT);
    if (w.caption)
        SetWindowLongPtrW(w.caption, GWL_STYLE, GetWindowLongPtrW(w.caption, GWL_STYLE) | SS_CENTERIMAGE);
    if (!w.body)
        return;
    ShowLookOf(win, w, c);
    ShowLabelOf(win, w, c);
    Layout(win, w);
    ShowValueOf(w, c);
    ShowDimmedVisibleOf(w, c);
}

void Win32Renderer::DestroyPanel(int panel)
{
    auto it = st().panels.find(panel);
    if (it == st().panels.end())
        return;
    Window& win = it->second;
    for (auto& [number, w] : win.controls) {
        if (w.timerRunning)
            KillTimer(win.hwnd, static_cast<UINT_PTR>(kBodyId + number));
        if (w.fillBrush)
            DeleteObject(w.fillBrush);
    }
    Reenable(win);
    HWND hwnd = win.hwnd;
    Unown(hwnd);
    st().byWindow.erase(hwnd);
    st().panels.erase(it);
    ShowWindow(hwnd, SW_HIDE);
    if (st().reportDepth > 0)
        PostMessageW(WakeWindow(), kDestroyLater, 0, reinterpret_cast<LPARAM>(hwnd));
    else
        DestroyWindow(hwnd);
}

void Win32Renderer::ShowPanel(int panel)
{
    HWND w = WindowOf(panel).hwnd;
    ShowWindow(w, SW_SHOW);
    SetForegroundWindow(w);
    UpdateWindow(w);
}

void Win32Renderer::ShowTitle(int panel, const std::string& title)
{
    SetWindowTextW(WindowOf(panel).hwnd, Wide1252(title).c_str());
}

void Win32Renderer::ShowPopup(int panel, int over)
{
    Window& win = WindowOf(panel);
    HWND w = win.hwnd;
    HWND overWindow = over != 0 ? WindowOrNull(over) : nullptr;
    if (overWindow && overWindow != w) {
        SetWindowLongPtrW(w, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(overWindow));
        RECT o, r;
        GetWindowRect(overWindow, &o);
        GetWindowRect(w, &r);
        const int x = (o.left + o.right) / 2 - (r.right - r.left) / 2;
        const int y = (o.top + o.bottom) / 2 - (r.bottom - r.top) / 2;
        SetWindowPos(w, nullptr, std::max(0, x), std::max(0, y), 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // Modal for the whole program: every other panel waits for it.
    Reenable(win);
    for (auto& [h, p] : st().panels)
        if (p.hwnd != w && IsWindowVisible(p.hwnd) && IsWindowEnabled(p.hwnd)) {
            EnableWindow(p.hwnd, FALSE);
            win.disabledByPopup.push_back(p.hwnd);
        }
    ShowWindow(w, SW_SHOW);
    SetForegroundWindow(w);
    UpdateWindow(w);
}

void Win32Renderer::HidePopup(int panel)
{
    Window& win = WindowOf(panel);
    Reenable(win); // first, so the owner takes the activation back
    ShowWindow(win.hwnd, SW_HIDE);
}

void Win32Renderer::Redraw()
{
    for (auto& [h, p] : st().panels)
        if (IsWindowVisible(p.hwnd))
            RedrawWindow(p.hwnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
}

// ---- controls ----

void Win32Renderer::ShowValue(int panel, const ControlRecord& c) { ShowValueOf(WidgetsOf(panel, c), c); }

void Win32Renderer::ShowLabel(int panel, const ControlRecord& c)
{
    ShowLabelOf(WindowOf(panel), WidgetsOf(panel, c), c);
}

void Win32Renderer::ShowLook(int panel, const ControlRecord& c)
{
    Widgets& w = WidgetsOf(panel, c);
    ShowLookOf(WindowOf(panel), w, c);
    Layout(WindowOf(panel), w); // a bold or larger font needs its room
}

void Win32Renderer::ShowDimmedVisible(int panel, const ControlRecord& c)
{
    ShowDimmedVisibleOf(WidgetsOf(panel, c), c);
}

// The log shows line breaks of every convention; the model keeps the bytes.
void Win32Renderer::AppendText(int panel, const ControlRecord& c, const std::string& piece)
{
    HWND log = WidgetsOf(panel, c).body;
    const int end = GetWindowTextLengthW(log);
    SendMessageW(log, EM_SETSEL, static_cast<WPARAM>(end), static_cast<LPARAM>(end));
    SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(ToEdit(piece).c_str()));
    SendMessageW(log, EM_SCROLLCARET, 0, 0);
    SendMessageW(log, WM_VSCROLL, SB_BOTTOM, 0);
}

void Win32Renderer::ReplaceText(int panel, const ControlRecord& c)
{
    HWND log = WidgetsOf(panel, c).body;
    SetWindowTextW(log, ToEdit(c.state.text).c_str());
    const int end = GetWindowTextLengthW(log);
    SendMessageW(log, EM_SETSEL, static_cast<WPARAM>(end), static_cast<LPARAM>(end));
    SendMessageW(log, EM_SCROLLCARET, 0, 0);
}

void Win32Renderer::Focus(int panel, const ControlRecord& c)
{
    if (HWND w = WidgetsOf(panel, c).body)
        SetFocus(w);
}

void Win32Renderer::RunTimer(int panel, const ControlRecord& c, bool run)
{
    Window& win = WindowOf(panel);
    Widgets& w = WidgetsOf(panel, c);
    const auto id = static_cast<UINT_PTR>(kBodyId + c.def.number);
    if (run) {
        // Set again, a timer counts its interval from now.
        SetTimer(win.hwnd, id, std::max(1U, static_cast<UINT>(std::lround(c.state.timerInterval * 1000.0))),
                 nullptr);
        w.timerRunning = true;
    } else {
        KillTimer(win.hwnd, id);
        w.timerRunning = false;
    }
}

// ---- message boxes and cursor ----

void Win32Renderer::ShowMessageBox(int over, const std::string& title, const std::string& message,
                                   bool autoDismiss)
{
    HWND owner = over != 0 ? WindowOrNull(over) : nullptr;
    if (autoDismiss) {
        if (st().dismissTimer)
            KillTimer(nullptr, st().dismissTimer);
        st().dismissTimer = SetTimer(nullptr, 0, USER_TIMER_MINIMUM, DismissWhenShown);
    }
    MessageBoxW(owner, Wide1252(message).c_str(), Wide1252(title).c_str(), MB_OK | MB_SETFOREGROUND);
    if (autoDismiss && st().dismissTimer) {
        KillTimer(nullptr, st().dismissTimer);
        st().dismissTimer = 0;
    }
}

bool Win32Renderer::DismissMessageBox()
{
    HWND box = ThreadMessageBox();
    if (!box)
        return false;
    PressOk(box);
    return true;
}

void Win32Renderer::ShowWaitCursor(bool on)
{
    st().waitCursor = on;
    SetCursor(LoadCursorW(nullptr, on ? IDC_WAIT : IDC_ARROW));
}

// ---- acting as a person, observing ----

void Win32Renderer::Click(int panel, const ControlRecord& c)
{
    HWND b = WidgetsOf(panel, c).body;
    if (IsWindowEnabled(b)) // a dimmed button does nothing, as for a person
        SendMessageW(b, BM_CLICK, 0, 0);
}

void Win32Renderer::RequestClose(int panel) { SendMessageW(WindowOf(panel).hwnd, WM_CLOSE, 0, 0); }

std::string Win32Renderer::ShownText(int panel, const ControlRecord& c)
{
    Widgets& w = WidgetsOf(panel, c);
    if (w.kind == ControlKind::TextBox)
        return Utf8(FromEdit(TextOf(w.body)));
    if (w.body && (IsButton(w) || IsField(w) || w.kind == ControlKind::TextElement))
        return Utf8(TextOf(w.body));
    if (w.caption)
        return Utf8(TextOf(w.caption));
    return {};
}

std::string Win32Renderer::ShownLabel(int panel, const ControlRecord& c)
{
    Widgets& w = WidgetsOf(panel, c);
    if (w.caption)
        return w.captionShown ? Utf8(TextOf(w.caption)) : std::string();
    if (w.body && (IsButton(w) || w.kind == ControlKind::TextElement))
        return Utf8(TextOf(w.body));
    return {};
}

int Win32Renderer::AccessibleInfo(int panel, const ControlRecord& c, std::string* role, bool* checked)
{
    HWND w = WidgetsOf(panel, c).body;
    IAccessible* a = nullptr;
    if (!w ||
        FAILED(AccessibleObjectFromWindow(w, OBJID_CLIENT, kIidAccessible, reinterpret_cast<void**>(&a))) ||
        !a)
        return ERR_BAD_CONTROL;
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    VARIANT r, s;
    VariantInit(&r);
    VariantInit(&s);
    const bool ok = SUCCEEDED(a->get_accRole(self, &r)) && r.vt == VT_I4 &&
                    SUCCEEDED(a->get_accState(self, &s)) && s.vt == VT_I4;
    a->Release();
    if (!ok)
        return ERR_BAD_CONTROL;
    switch (r.lVal) {
    case ROLE_SYSTEM_RADIOBUTTON:
        *role = "radio button";
        break;
    case ROLE_SYSTEM_CHECKBUTTON:
        *role = "check box";
        break;
    case ROLE_SYSTEM_PUSHBUTTON:
        *role = "button";
        break;
    default:
        *role = "other (" + std::to_string(r.lVal) + ")";
        break;
    }
    *checked = (s.lVal & STATE_SYSTEM_CHECKED) != 0;
    return 0;
}

int Win32Renderer::RenderToPng(int panel, const std::string& path)
{
    HWND w = WindowOf(panel).hwnd;
    RedrawWindow(w, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    return WriteWindowPng(w, WideUtf8(path)) ? 0 : ERR_NO_FILE;
}

} // namespace ui::detail
