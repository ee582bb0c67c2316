// The least a Windows program can do of what an update asks of the loader,
// for the benchmark to set the loader's CPU time under Wine against: a window
// whose digit changes at every tick of a 100 ms timer (the activity count),
// and a thread writing 256-byte chunks to a COM port with a 50 ms pause after
// each (the block's paced writes, with the same 1 ms timer resolution). No
// dialogue, no log, no gauge, no checks.
//
//   wine_floor.exe SECONDS COM_NUMBER
//
// Runs for SECONDS once its window is up, then prints one line on stdout:
//   cpu_s=... wall_s=... writes=... ticks=... failed_writes=...
// (GetProcessTimes: all the process's threads). Exit status 2 when the port
// cannot be opened.
#include <windows.h>

#include <timeapi.h>

#include <atomic>
#include <cstdio>
#include <cwchar>
#include <string>
#include <thread>

namespace {

HWND digit = nullptr;
int ticks = 0;
std::atomic<bool> stop{false};

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wp, LPARAM lp)
{
    switch (message) {
    case WM_TIMER: {
        ++ticks;
        const wchar_t text[2] = {static_cast<wchar_t>(L'0' + ticks % 10), L'\0'};
        SetWindowTextW(digit, text);
        return 0;
    }
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(hwnd, message, wp, lp);
    }
}

double Seconds(const FILETIME& t)
{
    return static_cast<double>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
}

double ProcessCpu()
{
    FILETIME created, ended, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
    return Seconds(kernel) + Seconds(user);
}

// Paced writes until `stop`; counts what went out whole and what did not.
void Write(HANDLE port, long* writes, long* failed)
{
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    char chunk[256];
    for (int i = 0; i < 256; ++i)
        chunk[i] = static_cast<char>(i);
    while (!stop.load()) {
        OVERLAPPED ov{};
        ov.hEvent = done;
        DWORD n = 0;
        if (!WriteFile(port, chunk, sizeof chunk, nullptr, &ov) && GetLastError() == ERROR_IO_PENDING &&
            WaitForSingleObject(done, 5000) != WAIT_OBJECT_0)
            CancelIoEx(port, &ov);
        if (GetOverlappedResult(port, &ov, &n, TRUE) && n == sizeof chunk)
            ++*writes;
        else
            ++*failed;
        Sleep(50);
    }
    CloseHandle(done);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: wine_floor.exe SECONDS COM_NUMBER\n");
        return 1;
    }
    const double seconds = std::wcstod(argv[1], nullptr);
    const std::wstring name = L"\\\\.\\COM" + std::wstring(argv[2]);
    HANDLE port = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "wine_floor: cannot open COM%ls (error %lu)\n", argv[2], GetLastError());
        return 2;
    }
    timeBeginPeriod(1);

    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = L"WineFloor";
    RegisterClassW(&wc);
    HWND window =
        CreateWindowW(L"WineFloor", L"wine_floor", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE, 0, 0,
                      400, 200, nullptr, nullptr, instance, nullptr);
    digit = CreateWindowExW(WS_EX_CLIENTEDGE, L"STATIC", L"0", WS_CHILD | WS_VISIBLE | SS_CENTER, 20, 20, 50,
                            24, window, nullptr, instance, nullptr);
    UpdateWindow(window);

    const double cpu0 = ProcessCpu();
    const ULONGLONG t0 = GetTickCount64();
    long writes = 0, failed = 0;
    std::thread writer(Write, port, &writes, &failed);
    SetTimer(window, 1, 100, nullptr);
    // The window's own loop, ended by a timer of the same loop at the deadline.
    SetTimer(window, 2, static_cast<UINT>(seconds * 1000), [](HWND w, UINT, UINT_PTR, DWORD) {
        KillTimer(w, 1);
        KillTimer(w, 2);
        DestroyWindow(w);
    });
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    stop = true;
    writer.join();
    const double wall = static_cast<double>(GetTickCount64() - t0) / 1000.0;
    const double cpu = ProcessCpu() - cpu0;
    CloseHandle(port);
    std::printf("cpu_s=%.3f wall_s=%.3f writes=%ld ticks=%d failed_writes=%ld\n", cpu, wall, writes, ticks,
                failed);
    std::fflush(stdout);
    return 0;
}
