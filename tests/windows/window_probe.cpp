// Looks at the loader's window from outside its process, as an observer on the
// same desktop would: the end-to-end tests run it under Wine beside the real
// loaderRV2207-KD818.exe (tools/wine/loader_e2e.sh). It only reads what the
// windows show (WM_GETTEXT, PBM_GETPOS, PBM_GETBARCOLOR, BM_GETCHECK, window
// styles and places); what a person does - key presses, clicks - comes from X
// (xdotool), never from here.
//
//   window_probe EXE show                 what the window shows, one line per item
//   window_probe EXE wait SECONDS COND... until every condition holds (exit 0),
//                                         or SECONDS pass (exit 1, what was shown
//                                         and the unmet conditions on stderr)
//   window_probe EXE point TARGET         the screen point a click on TARGET goes
//                                         to and the X window of TARGET's
//                                         top-level window, "X Y XWINDOW"; the
//                                         window is first brought
//                                         to the top of the stacking order (as a
//                                         window manager would), and the point
//                                         must then show TARGET (exit 1 if not)
//   window_probe EXE under X Y TARGET     exit 0 when the screen point shows TARGET
//   window_probe EXE xwindow              the X window of the main window (for
//                                         xdotool's keyboard focus)
//
// EXE names the process: the full path of the loader's executable (a Unix
// path is taken as Wine's Z: drive), so several loaders can run side by side.
// The main window is its unowned "LoaderPanel" window, the prompt the owned
// one; message boxes are its "#32770" windows.
//
// TARGET: a control number (its body, child id 1000 + number), "box-ok" (the
// OK button of the message box), "close" (the main window's close box),
// "prompt-close" (the prompt's close box), "caption" (the main window's title
// bar, where a click makes it the window the keyboard goes to).
//
// COND: KEY OP VALUE, OP "=" (equal), "~" (contains) or "!" (does not
// contain; also true when KEY names no window); "\n" in VALUE is a line break. Keys: text:N (control N's body
// text; the log's CR LF read as LF), label:N (its caption, child id 5000 + N), pos:N, bar:N (#RRGGBB),
// enabled:N, visible:N, checked:N, window (1 while the main window is up),
// foreground (1 while it is the window the keyboard goes to),
// title, prompt (1 while the prompt is up), prompt-text, boxes (how many
// message boxes are up), box-title, box-text (the first box's).
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kBodyId = 1000;
constexpr int kCaptionId = 5000;
constexpr int kMessageBoxTextId = 0xFFFF; // the static that holds a message box's text
// A window that does not answer within this is reported as such, not waited on.
constexpr UINT kAnswerMs = 2000;

std::string Utf8(const std::wstring& w)
{
    if (w.empty())
        return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring Wide(const std::string& s)
{
    if (s.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

// WM_GETTEXT across processes, with CR LF read as LF.
std::string TextOf(HWND w)
{
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(w, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kAnswerMs, &length))
        return "<no answer>";
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutW(w, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                             SMTO_ABORTIFHUNG, kAnswerMs, &got))
        return "<no answer>";
    text.resize(static_cast<std::size_t>(got));
    std::wstring lf;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n'))
            lf += text[i];
    return Utf8(lf);
}

std::string ClassOf(HWND w)
{
    wchar_t cls[64] = {};
    GetClassNameW(w, cls, 64);
    return Utf8(cls);
}

LRESULT Ask(HWND w, UINT message)
{
    DWORD_PTR result = 0;
    SendMessageTimeoutW(w, message, 0, 0, SMTO_ABORTIFHUNG, kAnswerMs, &result);
    return static_cast<LRESULT>(result);
}

std::string Hex(COLORREF c)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", GetRValue(c), GetGValue(c), GetBValue(c));
    return buf;
}

std::string Escaped(const std::string& s)
{
    std::string out = "\"";
    for (char ch : s) {
        if (ch == '\n')
            out += "\\n";
        else if (ch == '\r')
            out += "\\r";
        else if (ch == '"' || ch == '\\')
            out += std::string("\\") + ch;
        else
            out += ch;
    }
    return out + "\"";
}

// The full path of a process's executable, "" when it cannot be read.
std::wstring ImageOf(DWORD pid)
{
    HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!p)
        return {};
    wchar_t path[MAX_PATH * 2] = {};
    DWORD size = static_cast<DWORD>(std::size(path));
    const bool ok = QueryFullProcessImageNameW(p, 0, path, &size);
    CloseHandle(p);
    return ok ? std::wstring(path, size) : std::wstring();
}

// The loader's windows, found afresh at every look.
struct Windows {
    DWORD pid = 0;
    HWND main = nullptr;
    HWND prompt = nullptr;
    std::vector<HWND> boxes;
};

struct Finder {
    std::wstring exe;
    DWORD pid = 0; // once known
    Windows found;
};

BOOL CALLBACK Visit(HWND w, LPARAM param)
{
    auto* f = reinterpret_cast<Finder*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (f->pid == 0) {
        if (lstrcmpiW(ImageOf(pid).c_str(), f->exe.c_str()) != 0)
            return TRUE;
        f->pid = pid;
    } else if (pid != f->pid) {
        return TRUE;
    }
    f->found.pid = pid;
    if (!IsWindowVisible(w))
        return TRUE;
    const std::string cls = ClassOf(w);
    if (cls == "#32770")
        f->found.boxes.push_back(w);
    else if (cls == "LoaderPanel")
        (GetWindow(w, GW_OWNER) ? f->found.prompt : f->found.main) = w;
    return TRUE;
}

Windows Look(Finder& f)
{
    f.found = Windows{};
    EnumWindows(Visit, reinterpret_cast<LPARAM>(&f));
    return f.found;
}

HWND Body(HWND main, int number) { return main ? GetDlgItem(main, kBodyId + number) : nullptr; }
HWND Caption(HWND main, int number) { return main ? GetDlgItem(main, kCaptionId + number) : nullptr; }

std::string BoxText(HWND box)
{
    HWND text = GetDlgItem(box, kMessageBoxTextId);
    return text ? TextOf(text) : "";
}

// What the windows show, one line per window or control.
std::string Describe(const Windows& w)
{
    std::string out;
    auto rect = [](HWND h) {
        RECT r{};
        GetWindowRect(h, &r);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%ld,%ld,%ld,%ld", r.left, r.top, r.right, r.bottom);
        return std::string(buf);
    };
    if (!w.main) {
        out += "window none\n";
    } else {
        out += "window " + Escaped(TextOf(w.main)) + " rect=" + rect(w.main) +
               " enabled=" + std::to_string(IsWindowEnabled(w.main) ? 1 : 0) + "\n";
        for (HWND c = GetWindow(w.main, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
            const int id = GetDlgCtrlID(c);
            const bool caption = id >= kCaptionId;
            if (id < kBodyId)
                continue;
            const std::string cls = ClassOf(c);
            out += std::string(caption ? "caption " : "control ") +
                   std::to_string(id - (caption ? kCaptionId : kBodyId)) + " " + cls + " " +
                   Escaped(TextOf(c)) + " enabled=" + std::to_string(IsWindowEnabled(c) ? 1 : 0) +
                   " visible=" + std::to_string(IsWindowVisible(c) ? 1 : 0);
            if (cls == "Button")
                out += " checked=" + std::to_string(Ask(c, BM_GETCHECK) == BST_CHECKED ? 1 : 0);
            if (cls == "msctls_progress32")
                out += " pos=" + std::to_string(Ask(c, PBM_GETPOS)) +
                       " bar=" + Hex(static_cast<COLORREF>(Ask(c, PBM_GETBARCOLOR)));
            out += " rect=" + rect(c) + "\n";
        }
    }
    if (w.prompt) {
        HWND text = GetDlgItem(w.prompt, kBodyId + 2);
        out += "prompt " + Escaped(TextOf(w.prompt)) + " text=" + Escaped(text ? TextOf(text) : "") + "\n";
    }
    for (HWND b : w.boxes)
        out += "box " + Escaped(TextOf(b)) + " text=" + Escaped(BoxText(b)) + "\n";
    return out;
}

std::string Unescape(const std::string& s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The value a condition's key names, or nothing when it names no window.
std::optional<std::string> ValueOf(const Windows& w, const std::string& key)
{
    if (key == "window")
        return std::string(w.main ? "1" : "0");
    if (key == "prompt")
        return std::string(w.prompt ? "1" : "0");
    if (key == "foreground")
        return std::string(w.main && GetForegroundWindow() == w.main ? "1" : "0");
    if (key == "boxes")
        return std::to_string(w.boxes.size());
    if (key == "title")
        return w.main ? std::optional(TextOf(w.main)) : std::nullopt;
    if (key == "prompt-text") {
        HWND text = w.prompt ? GetDlgItem(w.prompt, kBodyId + 2) : nullptr;
        return text ? std::optional(TextOf(text)) : std::nullopt;
    }
    if (key == "box-title" || key == "box-text") {
        if (w.boxes.empty())
            return std::nullopt;
        return key == "box-title" ? TextOf(w.boxes.front()) : BoxText(w.boxes.front());
    }
    const std::size_t colon = key.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    const std::string field = key.substr(0, colon);
    const int number = std::atoi(key.c_str() + colon + 1);
    HWND c = field == "label" ? Caption(w.main, number) : Body(w.main, number);
    if (!c)
        return std::nullopt;
    if (field == "text" || field == "label")
        return TextOf(c);
    if (field == "pos")
        return std::to_string(Ask(c, PBM_GETPOS));
    if (field == "bar")
        return Hex(static_cast<COLORREF>(Ask(c, PBM_GETBARCOLOR)));
    if (field == "enabled")
        return std::string(IsWindowEnabled(c) ? "1" : "0");
    if (field == "visible")
        return std::string(IsWindowVisible(c) ? "1" : "0");
    if (field == "checked")
        return std::string(Ask(c, BM_GETCHECK) == BST_CHECKED ? "1" : "0");
    return std::nullopt;
}

struct Condition {
    std::string text, key, value;
    char op = '=';
};

std::optional<Condition> Parse(const std::string& text)
{
    const std::size_t op = text.find_first_of("=~!");
    if (op == std::string::npos || op == 0)
        return std::nullopt;
    return Condition{text, text.substr(0, op), Unescape(text.substr(op + 1)), text[op]};
}

bool Holds(const Windows& w, const Condition& c)
{
    const auto v = ValueOf(w, c.key);
    if (c.op == '!')
        return !v || v->find(c.value) == std::string::npos;
    if (!v)
        return false;
    return c.op == '~' ? v->find(c.value) != std::string::npos : *v == c.value;
}

// Anything the loader's windows report (a window shown, a text changed, a
// value changed) wakes the wait at once where the system reports it across
// processes; so that a change it does not report is seen too, the conditions
// are also looked at again every kLookAgainMs.
constexpr DWORD kLookAgainMs = 100;

void CALLBACK OnWinEvent(HWINEVENTHOOK, DWORD, HWND, LONG, LONG, DWORD, DWORD) {}

int Wait(Finder& f, double seconds, const std::vector<Condition>& conditions)
{
    HWINEVENTHOOK hook =
        SetWinEventHook(EVENT_MIN, EVENT_MAX, nullptr, OnWinEvent, 0, 0, WINEVENT_OUTOFCONTEXT);
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000.0);
    Windows w;
    for (;;) {
        w = Look(f);
        bool all = true;
        for (const auto& c : conditions)
            all = all && Holds(w, c);
        if (all) {
            if (hook)
                UnhookWinEvent(hook);
            std::fputs(Describe(w).c_str(), stdout);
            return 0;
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            break;
        MsgWaitForMultipleObjects(0, nullptr, FALSE,
                                  static_cast<DWORD>(std::min<ULONGLONG>(kLookAgainMs, deadline - now)),
                                  QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    }
    if (hook)
        UnhookWinEvent(hook);
    std::fprintf(stderr, "window_probe: after %.0f s, not met:", seconds);
    for (const auto& c : conditions)
        if (!Holds(w, c)) {
            const auto v = ValueOf(w, c.key);
            std::fprintf(stderr, " [%s] (is %s)", c.text.c_str(), v ? Escaped(*v).c_str() : "absent");
        }
    std::fprintf(stderr, "\nwhat the window shows:\n%s", Describe(w).c_str());
    return 1;
}

// The close box of a top-level window in screen coordinates: where the
// system's own hit test says "close".
std::optional<POINT> CloseBox(HWND top)
{
    RECT r{};
    GetWindowRect(top, &r);
    const int captionBottom = r.top + GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYFRAME) * 2;
    for (int y = r.top; y < captionBottom; ++y)
        for (int x = r.right - 1; x > r.right - 80 && x > r.left; --x) {
            DWORD_PTR hit = 0;
            if (SendMessageTimeoutW(top, WM_NCHITTEST, 0, MAKELPARAM(x, y), SMTO_ABORTIFHUNG, kAnswerMs,
                                    &hit) &&
                hit == HTCLOSE) {
                // The middle of the run of close-box points on this row.
                int left = x;
                while (left > r.left) {
                    DWORD_PTR h2 = 0;
                    SendMessageTimeoutW(top, WM_NCHITTEST, 0, MAKELPARAM(left - 1, y), SMTO_ABORTIFHUNG,
                                        kAnswerMs, &h2);
                    if (h2 != HTCLOSE)
                        break;
                    --left;
                }
                return POINT{(left + x) / 2, y + 4};
            }
        }
    return std::nullopt;
}

// A point of a top-level window's title bar, left of its buttons, where the
// system's own hit test says "caption".
std::optional<POINT> CaptionPoint(HWND top)
{
    RECT r{};
    GetWindowRect(top, &r);
    const POINT p{r.left + (r.right - r.left) / 3,
                  r.top + GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION) / 2};
    DWORD_PTR hit = 0;
    if (SendMessageTimeoutW(top, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y), SMTO_ABORTIFHUNG, kAnswerMs, &hit) &&
        hit == HTCAPTION)
        return p;
    return std::nullopt;
}

struct Target {
    HWND top = nullptr; // the top-level window it belongs to
    HWND window = nullptr; // the window a click there must reach
    std::optional<POINT> point;
};

Target Resolve(const Windows& w, const std::string& name)
{
    Target t;
    auto middle = [](HWND h) {
        RECT r{};
        GetWindowRect(h, &r);
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    };
    if (name == "box-ok") {
        if (w.boxes.empty())
            return t;
        t.top = w.boxes.front();
        t.window = GetDlgItem(t.top, IDOK);
        if (t.window)
            t.point = middle(t.window);
    } else if (name == "caption") {
        t.top = w.main;
        t.window = t.top;
        if (t.top)
            t.point = CaptionPoint(t.top);
    } else if (name == "close" || name == "prompt-close") {
        t.top = name == "close" ? w.main : w.prompt;
        t.window = t.top;
        if (t.top)
            t.point = CloseBox(t.top);
    } else {
        t.top = w.main;
        t.window = Body(w.main, std::atoi(name.c_str()));
        if (t.window)
            t.point = middle(t.window);
    }
    return t;
}

bool Shows(const Target& t, POINT p)
{
    HWND at = WindowFromPoint(p);
    return at && (at == t.window || (t.window == t.top && GetAncestor(at, GA_ROOT) == t.top));
}

// Wine's X11 driver keeps each top-level window's X window in this property.
unsigned long XWindowOf(HWND top)
{
    return static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(GetPropW(top, L"__wine_x11_whole_window")));
}

int Usage()
{
    std::fputs(
        "usage: window_probe EXE show | wait SECONDS COND... | point TARGET | under X Y TARGET | xwindow\n",
        stderr);
    return 2;
}

} // namespace

int wmain(int argc, wchar_t** wargv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(Utf8(wargv[i]));
    if (args.size() < 2)
        return Usage();
    Finder f;
    f.exe = Wide(args[0]);
    if (!f.exe.empty() && f.exe[0] == L'/') {
        for (auto& ch : f.exe)
            if (ch == L'/')
                ch = L'\\';
        f.exe = L"Z:" + f.exe;
    }
    const std::string& command = args[1];

    if (command == "show" && args.size() == 2) {
        std::fputs(Describe(Look(f)).c_str(), stdout);
        return 0;
    }
    if (command == "wait" && args.size() >= 3) {
        std::vector<Condition> conditions;
        for (std::size_t i = 3; i < args.size(); ++i) {
            auto c = Parse(args[i]);
            if (!c) {
                std::fprintf(stderr, "window_probe: not a condition: %s\n", args[i].c_str());
                return 2;
            }
            conditions.push_back(*c);
        }
        return Wait(f, std::atof(args[2].c_str()), conditions);
    }
    if (command == "point" && args.size() == 3) {
        const Windows w = Look(f);
        Target t = Resolve(w, args[2]);
        if (!t.point) {
            std::fprintf(stderr, "window_probe: no %s to click; what the window shows:\n%s", args[2].c_str(),
                         Describe(w).c_str());
            return 1;
        }
        // Above every window of the desktop, as a person brings a window forward
        // before clicking in it; its own popups and boxes stay above it.
        SetWindowPos(t.top, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        if (!Shows(t, *t.point)) {
            std::fprintf(stderr, "window_probe: %s is covered at %ld,%ld\n", args[2].c_str(), t.point->x,
                         t.point->y);
            return 1;
        }
        std::printf("%ld %ld %lu\n", t.point->x, t.point->y, XWindowOf(t.top));
        return 0;
    }
    if (command == "under" && args.size() == 5) {
        const Target t = Resolve(Look(f), args[4]);
        return t.window && Shows(t, POINT{std::atol(args[2].c_str()), std::atol(args[3].c_str())}) ? 0 : 1;
    }
    if (command == "xwindow" && args.size() == 2) {
        const Windows w = Look(f);
        const unsigned long x = w.main ? XWindowOf(w.main) : 0;
        if (!x)
            return 1;
        std::printf("%lu\n", x);
        return 0;
    }
    return Usage();
}
