// Quit requests on Windows: the console's Ctrl+C, Ctrl+Break and close (when
// the loader was started from a console), and the end of the user's session
// (log off, shut down, restart), which Windows announces to every top-level
// window with WM_QUERYENDSESSION and WM_ENDSESSION.
//
// Owns: a listening thread with a hidden top-level window of its own (never
// shown; the panel's windows are the panel layer's) and its message loop, and
// the console handler. Both hand each request to the user-interface thread,
// which answers it with the core's quit rule and the front end's answer
// (update/loader_core.h).
//
// While an instrument is connected the session's end is refused (the loader
// quits once the update has ended, and an instrument abandoned while it erases
// or programs its flash is left without firmware): WM_QUERYENDSESSION answers
// FALSE and gives Windows a reason to show. When the session ends anyway, the
// listening thread holds WM_ENDSESSION until the loader has saved its settings
// (RemoveQuitSignals), for at most half a minute: once it returns, Windows may
// end the process.
#include "update/quit_signals.h"
#include "update/quit_signals_win32.h"

#include "base/paths.h"
#include "ui/panel.h"
#include "update/update_record.h"

#include <atomic>
#include <cstdio>
#include <system_error>
#include <thread>

#include <windows.h>

namespace {

constexpr wchar_t kWindowClass[] = L"loaderRV2207-KD818.QuitRequests";
// What Windows shows beside the program's name when the session's end waits for it.
constexpr wchar_t kBlockReason[] =
    L"A firmware update is running: the instrument must not be left half-written.";
// How long the session's end waits for the settings to be saved. Saving flushes
// the file to the disk, which on a busy machine can take seconds; Windows shows
// the user which program holds the shutdown, with a choice to end it anyway.
constexpr DWORD kEndSessionWaitMs = 30000;

// Never deleted while it runs: a joinable thread destroyed by an exit's static
// destructors would abort the process. RemoveQuitSignals joins and deletes it.
std::thread* listener = nullptr;
DWORD listenerThreadId = 0;
HWND window = nullptr;
std::atomic<HANDLE> quitDone{nullptr}; // set by RemoveQuitSignals
// Requests handed to the user-interface thread after RemoveQuitSignals are not answered.
std::atomic<bool> listening{false};
std::atomic<int> endsHeld{0};

void HandOver()
{
    // From here, not from the answer: a box shown by a queued call holds the
    // queue the answer waits in.
    ui::SetMessageBoxesDismissed(true);
    ui::RunOnUiThread([] {
        if (listening)
            AnswerQuitRequest();
    });
}

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        HandOver();
        if (event == CTRL_CLOSE_EVENT) // Windows ends the process when this returns
            WaitForSingleObject(quitDone, kEndSessionWaitMs);
        return TRUE;
    default:
        return FALSE; // the session's end comes to the window
    }
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_QUERYENDSESSION:
        HandOver();
        if (Update.BootPort.load() != 0) {
            ShutdownBlockReasonCreate(hwnd, kBlockReason);
            return FALSE;
        }
        ShutdownBlockReasonDestroy(hwnd);
        return TRUE;
    case WM_ENDSESSION:
        if (wParam) {
            ++endsHeld;
            WaitForSingleObject(quitDone, kEndSessionWaitMs);
            --endsHeld;
        }
        return 0;
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

void Listen(HANDLE ready, bool* made)
{
    listenerThreadId = GetCurrentThreadId();
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.lpszClassName = kWindowClass;
    RegisterClassW(&wc); // fails harmlessly when already registered by an earlier install
    // A top-level window (not message-only): only those hear of the session's end.
    window = CreateWindowExW(0, kWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
    *made = window != nullptr;
    SetEvent(ready);
    if (!window)
        return;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0)
        DispatchMessageW(&msg);
    DestroyWindow(window);
    window = nullptr;
}

void Report(const char* what)
{
    std::fprintf(stderr, "%s: cannot listen for quit requests: %s (error %lu)\n", PROGRAM_NAME, what,
                 static_cast<unsigned long>(GetLastError()));
}

} // namespace

int SessionEndsHeld() { return endsHeld; }

int InstallQuitSignals()
{
    if (listener) // installed
        return 0;
    quitDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!quitDone || !ready) {
        Report("no event");
        if (quitDone)
            CloseHandle(quitDone);
        if (ready)
            CloseHandle(ready);
        quitDone = nullptr;
        return -1;
    }
    listening = true;
    bool made = false;
    try {
        listener = new std::thread(Listen, ready, &made);
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "%s: cannot listen for quit requests: %s\n", PROGRAM_NAME, e.what());
        listening = false;
        CloseHandle(ready);
        CloseHandle(quitDone);
        quitDone = nullptr;
        return -1;
    }
    WaitForSingleObject(ready, INFINITE);
    CloseHandle(ready);
    if (!made) {
        Report("no window for the session's end");
        listener->join();
        delete listener;
        listener = nullptr;
        listening = false;
        CloseHandle(quitDone);
        quitDone = nullptr;
        return -1;
    }
    if (!SetConsoleCtrlHandler(OnConsoleEvent, TRUE))
        Report("no console handler"); // the session's end is still heard
    return 0;
}

void RemoveQuitSignals()
{
    if (!listener)
        return;
    listening = false;
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    SetEvent(quitDone); // a WM_ENDSESSION or console close being held may return now
    PostThreadMessageW(listenerThreadId, WM_QUIT, 0, 0);
    listener->join();
    delete listener;
    listener = nullptr;
    CloseHandle(quitDone);
    quitDone = nullptr;
}
