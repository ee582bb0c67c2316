// NameThisThread on Windows: the thread's description (Windows 10 1607 and
// later, and Wine), looked up at run time so that a system without it starts
// all the same.
#include "base/thread_name.h"

#include <string>

#include <windows.h>

void NameThisThread(const char* name)
{
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto set = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (!set)
        return;
    const std::string ascii(name);
    const std::wstring wide(ascii.begin(), ascii.end());
    set(GetCurrentThread(), wide.c_str());
}
