// Starts a program as a scheduled task or a service would, without a console,
// and reports every console window opened while it runs: the command-line
// loader opens none, not even for the children it starts for several ports
// (tests/windows/cli_update.sh, mode "detached"). Any program's console
// window counts, so nothing else may run beside it.
//
//   console_watch WINDOWS_FILE PROGRAM [ARGUMENTS...]
//
// PROGRAM runs with this program's standard handles; its exit code is this
// program's. WINDOWS_FILE gets one line per console window ("class
// PROCESS_ID"), nothing when none opened. The windows are told of by the
// system's window events (out of context), nothing here looks for them at
// intervals; a console window lives as long as its console, so its class can
// still be read when the event is handled.
#include "base/quote_argument.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::wstring> opened;

// The console window's class: Windows's, and Wine's console host's.
bool IsConsoleWindowClass(const std::wstring& name)
{
    return name == L"ConsoleWindowClass" || name == L"WineConsoleClass";
}

void CALLBACK OnWinEvent(HWINEVENTHOOK, DWORD, HWND window, LONG object, LONG child, DWORD, DWORD)
{
    if (object != OBJID_WINDOW || child != CHILDID_SELF || !window)
        return;
    wchar_t name[256] = L"";
    if (GetClassNameW(window, name, 256) == 0 || !IsConsoleWindowClass(name))
        return;
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    opened.push_back(std::wstring(name) + L" " + std::to_wstring(process));
}

HANDLE InheritableCopy(DWORD which)
{
    const HANDLE handle = GetStdHandle(which);
    HANDLE copy = nullptr;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3) {
        std::fputs("usage: console_watch WINDOWS_FILE PROGRAM [ARGUMENTS...]\n", stderr);
        return 2;
    }
    HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_CREATE, EVENT_OBJECT_CREATE, nullptr, OnWinEvent, 0, 0,
                                         WINEVENT_OUTOFCONTEXT);
    if (!hook) {
        std::fprintf(stderr, "console_watch: no window events: error %lu\n", GetLastError());
        return 2;
    }
    std::wstring line;
    for (int i = 2; i < argc; ++i) {
        if (i > 2)
            line += L' ';
        line += QuoteArgument(argv[i]);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = InheritableCopy(STD_INPUT_HANDLE);
    startup.hStdOutput = InheritableCopy(STD_OUTPUT_HANDLE);
    startup.hStdError = InheritableCopy(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(argv[2], line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr, nullptr,
                        &startup, &process)) {
        std::fprintf(stderr, "console_watch: cannot start the program: error %lu\n", GetLastError());
        return 2;
    }
    CloseHandle(process.hThread);
    // The window events come as messages of this thread.
    while (MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, INFINITE, QS_ALLINPUT) ==
           WAIT_OBJECT_0 + 1) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    }
    // Events sent just before the end.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
    UnhookWinEvent(hook);
    DWORD code = 2;
    GetExitCodeProcess(process.hProcess, &code);
    FILE* out = _wfopen(argv[1], L"w");
    if (!out) {
        std::fputs("console_watch: cannot write the windows' file\n", stderr);
        return 2;
    }
    for (const std::wstring& w : opened)
        std::fprintf(out, "%ls\n", w.c_str());
    std::fclose(out);
    return static_cast<int>(code);
}
