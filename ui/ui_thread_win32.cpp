// The Win32 backend's side of the user-interface thread: the start, the
// message loop and the wake-up that brings the thread to the call queue.
//
// Owns: the message-only window that receives wake-ups (and destroys the
// windows the panel code hands it for later), the stack of running loops.
// The queue itself, the quit request and which thread is the user-interface
// thread are the model's (ui_thread.cpp); everything here runs on the
// user-interface thread, except PostWakeUp and PostDismissMessageBoxes.
#include "ui/panel.h"
#include "ui/renderer_win32.h"
#include "ui/ui_thread.h"

#include <commctrl.h>
#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

namespace ui {
namespace {

const wchar_t kWakeClass[] = L"LoaderWakeUp";
constexpr UINT kWakeUp = WM_APP + 1;
constexpr UINT kDismissBoxes = WM_APP + 3; // kDestroyLater is WM_APP + 2

struct Loop {
    bool done = false;
    int code = 0;
};

struct Core {
    std::atomic<HWND> wake{nullptr};
    std::vector<Loop*> loops; // the innermost last
    // A turn of the call queue left calls for the next one and posted its
    // wake-up: until that comes, input, painting and timers go first.
    bool turnPosted = false; // user-interface thread only
};

Core& core()
{
    static Core* c = new Core; // never destroyed, like the windows
    return *c;
}

LRESULT CALLBACK WakeProc(HWND hwnd, UINT message, WPARAM wp, LPARAM lp)
{
    switch (message) {
    case kWakeUp:
        core().turnPosted = false;
        // What the wake-up hands over is the queue, under the queue's lock.
        detail::DrainQueueOnWakeUp();
        return 0;
    case kDismissBoxes:
        // Dispatched by a message box's own modal loop too.
        detail::TheRenderer().DismissMessageBox();
        return 0;
    case detail::kDestroyLater: {
        HWND going = reinterpret_cast<HWND>(lp);
        if (IsWindow(going))
            DestroyWindow(going);
        return 0;
    }
    default:
        return DefWindowProcW(hwnd, message, wp, lp);
    }
}

// One message: a panel's keyboard messages go through the dialog manager
// (Tab between controls, Alt+letter presses the button of that shortcut).
void Dispatch(MSG& msg)
{
    if (msg.hwnd) {
        HWND root = GetAncestor(msg.hwnd, GA_ROOT);
        if (root && detail::IsPanelWindow(root) && IsDialogMessageW(root, &msg))
            return;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

// While a turn's wake-up waits, the input, painting and timer messages that
// wait too (Windows hands posted messages out before them, so a chain of turns
// would keep the window from being drawn, answered and ticked until it ends).
bool PeekAheadOfTheNextTurn(MSG& msg)
{
    if (!core().turnPosted)
        return false;
    return PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE | PM_QS_INPUT | PM_QS_PAINT) ||
           PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE);
}

// Handles every message waiting; false if WM_QUIT came (it is put back for
// the loop that owns it).
bool DispatchPending()
{
    MSG msg;
    while (PeekAheadOfTheNextTurn(msg) || PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        Dispatch(msg);
    }
    return true;
}

} // namespace

namespace detail {

HWND WakeWindow() { return core().wake.load(); }

int Win32Renderer::Start(int, char**)
{
    Core& c = core();
    // The manifest asks for this already; a test program without it gets the
    // same scaling as the loader.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); // WIC and the accessibility objects
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = WakeProc;
    wc.hInstance = instance;
    wc.lpszClassName = kWakeClass;
    if ((!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) ||
        !RegisterPanelClass(instance)) {
        std::fprintf(stderr, "loader: the window classes could not be registered (error %lu)\n",
                     GetLastError());
        return ERR_NOT_INITIALISED;
    }
    // Without a display no window can be made at all.
    HWND probe =
        CreateWindowExW(0, kWakeClass, L"", WS_OVERLAPPED, 0, 0, 1, 1, nullptr, nullptr, instance, nullptr);
    if (!probe) {
        std::fprintf(stderr, "loader: no display (no window can be created)\n");
        return ERR_NOT_INITIALISED;
    }
    DestroyWindow(probe);
    HWND wake = CreateWindowExW(0, kWakeClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (!wake) {
        std::fprintf(stderr, "loader: no display (no window can be created)\n");
        return ERR_NOT_INITIALISED;
    }
    c.wake.store(wake);
    return 0;
}

int Win32Renderer::RunLoop()
{
    Core& c = core();
    Loop loop;
    c.loops.push_back(&loop);
    while (!loop.done) {
        MSG msg;
        const BOOL got =
            PeekAheadOfTheNextTurn(msg) ? (msg.message == WM_QUIT ? 0 : 1) : GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            PostQuitMessage(static_cast<int>(msg.wParam)); // not ours: for the outer loops
            break;
        }
        if (got < 0)
            break;
        Dispatch(msg);
    }
    c.loops.pop_back();
    return loop.code;
}

void Win32Renderer::ExitLoop(int code)
{
    Core& c = core();
    if (c.loops.empty())
        return;
    c.loops.back()->done = true;
    c.loops.back()->code = code;
    // The loop looks at its flag when its next message comes.
    PostMessageW(c.wake.load(), WM_NULL, 0, 0);
}

bool Win32Renderer::ProcessEvents(const std::function<bool()>& check, double seconds)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(std::max(0.0, seconds)));
    for (;;) {
        const bool running = DispatchPending();
        if (check())
            return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (!running || left <= 0)
            return false;
        // A check may watch state that another thread changes without posting
        // anything; a slow wake-up bounds how late that is noticed.
        const DWORD wait = static_cast<DWORD>(std::min<long long>(left, 10));
        MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

void Win32Renderer::PostWakeUp()
{
    // Posted under the queue's lock, which DrainQueue takes before it looks at
    // the queue. From the user-interface thread it is a turn's, for what was
    // queued during it.
    if (IsUiThread())
        core().turnPosted = true;
    PostMessageW(core().wake.load(), kWakeUp, 0, 0);
}

void Win32Renderer::PostDismissMessageBoxes() { PostMessageW(core().wake.load(), kDismissBoxes, 0, 0); }

} // namespace detail

} // namespace ui
