#include "base/file_kind_win32.h"

#include <string_view>

// The system's own test for a DOS device name (ntdll, every Windows version):
// nonzero when the path names one.
extern "C" __declspec(dllimport) ULONG NTAPI RtlIsDosDeviceName_U(PCWSTR dosFileName);

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

bool SameNoCase(std::wstring_view a, std::wstring_view b)
{
    return a.size() == b.size() && CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                                        static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The path's first component (up to a separator or the end) and whether a
// separator follows it.
std::wstring_view FirstComponent(std::wstring_view path, bool* more)
{
    size_t end = 0;
    while (end < path.size() && !IsSeparator(path[end]))
        ++end;
    *more = end < path.size();
    return path.substr(0, end);
}

// "COM12", "LPT3": ports, which the DOS device names cover only up to 9.
bool IsPortName(std::wstring_view name)
{
    if (name.size() < 4 || !(SameNoCase(name.substr(0, 3), L"COM") || SameNoCase(name.substr(0, 3), L"LPT")))
        return false;
    for (wchar_t c : name.substr(3))
        if (c < L'0' || c > L'9')
            return false;
    return true;
}

// A share's path after its leading "\\" (or "\\?\UNC\"): "server\share\...".
const char* ShareKind(std::wstring_view rest)
{
    bool more = false;
    FirstComponent(rest, &more); // the server
    if (!more)
        return nullptr;
    const size_t server = rest.find_first_of(L"\\/");
    const std::wstring_view share = FirstComponent(rest.substr(server + 1), &more);
    if (SameNoCase(share, L"pipe"))
        return "a named pipe";
    if (SameNoCase(share, L"mailslot"))
        return "a device";
    return nullptr;
}

} // namespace

const char* DeviceKindOfName(const std::wstring& path)
{
    const std::wstring_view name(path);
    // "\\.\" and "\\?\" (with either separator) and "\??\": the device namespace.
    if (name.size() >= 4 && IsSeparator(name[0]) && IsSeparator(name[3]) &&
        ((IsSeparator(name[1]) && (name[2] == L'.' || name[2] == L'?')) ||
         (name[1] == L'?' && name[2] == L'?'))) {
        // "\\.\" paths are read as DOS paths (a device name in them counts);
        // "\\?\" and "\??\" ones are taken as they are.
        const bool dosRules = name[2] == L'.';
        const std::wstring rest(name.substr(4));
        bool more = false;
        const std::wstring_view first = FirstComponent(rest, &more);
        if (first.size() == 2 && IsLetter(first[0]) && first[1] == L':' && more)
            return dosRules && RtlIsDosDeviceName_U(rest.c_str()) != 0 ? "a character device" : nullptr;
        if (SameNoCase(first, L"UNC") && more)
            return ShareKind(std::wstring_view(rest).substr(4));
        if (first.size() > 8 && SameNoCase(first.substr(0, 7), L"Volume{") && first.back() == L'}' && more)
            return nullptr;
        if (SameNoCase(first, L"pipe"))
            return "a named pipe";
        if (RtlIsDosDeviceName_U(std::wstring(first).c_str()) != 0 || IsPortName(first))
            return "a character device";
        return "a device";
    }
    if (name.size() >= 2 && IsSeparator(name[0]) && IsSeparator(name[1]))
        if (const char* kind = ShareKind(name.substr(2)))
            return kind;
    return RtlIsDosDeviceName_U(path.c_str()) != 0 ? "a character device" : nullptr;
}

bool KindOfOpenFile(HANDLE file, const char** kind, DWORD* error)
{
    SetLastError(NO_ERROR);
    switch (GetFileType(file)) {
    case FILE_TYPE_DISK: {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(file, &info)) {
            *error = GetLastError();
            return false;
        }
        *kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? "a directory"
                : (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0  ? "a device"
                                                                        : nullptr;
        return true;
    }
    case FILE_TYPE_CHAR:
        *kind = "a character device";
        return true;
    case FILE_TYPE_PIPE:
        *kind = "a named pipe";
        return true;
    default: // FILE_TYPE_UNKNOWN: an unknown kind, or the system could not tell
        if (GetLastError() != NO_ERROR) {
            *error = GetLastError();
            return false;
        }
        *kind = "of an unknown kind";
        return true;
    }
}
