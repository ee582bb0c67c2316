// The executable's directory and the user's own folders on Windows.
//
// Both come from the system as UTF-16 and are handed on in UTF-8, so a folder
// with spaces or any letters (Zoë, Łódź, 東京) reaches the rest of the loader
// whole. The loader opens files through the C and C++ runtimes' narrow
// functions, which take UTF-8 because the executable's manifest makes UTF-8
// the process's code page (resources/windows/loaderRV2207-KD818.manifest).
// Separators: the directory comes with the system's "\", and paths.cpp
// joins names with it too.
#include "base/paths.h"

#include "base/text_win32.h"

#include <windows.h>

#include <string>

const char* const PATH_SEPARATOR = "\\";

namespace {

// Long-path form ("\\?\C:\...") included, a path is at most 32767 characters.
constexpr DWORD MAX_WIDE_PATH = 32768;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// "C:\..." or "C:/...", or a UNC path "\\server\share\...": a relative one, or
// "C:" alone (the drive's current directory), would depend on the working
// directory, which the loader never uses.
bool IsAbsolute(const std::wstring& path)
{
    if (path.size() >= 3 && path[1] == L':' && IsSeparator(path[2]))
        return (path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z');
    return path.size() >= 3 && IsSeparator(path[0]) && IsSeparator(path[1]);
}

std::wstring Environment(const wchar_t* name)
{
    std::wstring value(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (n == 0)
            return {};
        if (n < value.size()) {
            value.resize(n);
            return value;
        }
        value.resize(n); // n counts the terminating null when the buffer was short
    }
}

} // namespace

std::string ReadExecutableDir()
{
    // The buffer grows until the whole name fits: a truncated name is
    // returned with the buffer's length and ERROR_INSUFFICIENT_BUFFER.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return ".";
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        if (path.size() >= MAX_WIDE_PATH)
            return ".";
        path.resize(path.size() * 2);
    }
    const size_t sep = path.find_last_of(L"\\/");
    if (sep == std::wstring::npos)
        return ".";
    std::wstring dir = path.substr(0, sep);
    // A drive's root keeps its separator: "C:" alone is the drive's current directory.
    if (dir.size() == 2 && dir[1] == L':')
        dir += L'\\';
    return Utf8FromWide(dir);
}

namespace {

// The loader's folder in the folder the variable `variable` names; "" unless
// that is an absolute path.
std::string FolderIn(const wchar_t* variable)
{
    std::wstring base = Environment(variable);
    if (!IsAbsolute(base))
        return "";
    while (base.size() > 3 && IsSeparator(base.back()))
        base.pop_back();
    if (!IsSeparator(base.back()))
        base += L'\\';
    return Utf8FromWide(base) + PROGRAM_NAME;
}

} // namespace

// %APPDATA%, the roaming application data folder of the account.
std::string UserDir() { return FolderIn(L"APPDATA"); }

// %LOCALAPPDATA%, the account's folder on this computer alone: a report tells
// what happened at this bench.
std::string UserStateDir() { return FolderIn(L"LOCALAPPDATA"); }
