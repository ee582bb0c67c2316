// Port presence on Win32 (port_presence.h). A name "\\.\NAME" is there while
// the system's list of DOS device names holds NAME (QueryDosDeviceW: COM
// numbers are added to it when their device arrives and taken off when it
// goes), and it leads to the NT device that entry points at. Any other device
// name (a "\\?\" interface path) cannot be looked at without opening it: it
// counts as there, unchanging, so it is opened at Start only.
#include "serial/port_presence.h"

#include "base/text_win32.h"

#include <string>
#include <windows.h>

namespace {

// The NT device NAME points at, or "" when there is no such DOS device name.
std::string DosDeviceTarget(const std::wstring& name)
{
    if (name.empty())
        return ""; // no name asks for the whole list
    wchar_t target[1024];
    if (QueryDosDeviceW(name.c_str(), target, static_cast<DWORD>(sizeof target / sizeof target[0])) == 0)
        return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? Utf8FromWide(name) : std::string();
    return Utf8FromWide(target); // the first of the list: the one the name stands for
}

std::string Upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

} // namespace

PortPresence LookAtPort(const std::string& name)
{
    PortPresence look;
    if (name.rfind("\\\\.\\", 0) == 0) {
        const std::string target = DosDeviceTarget(WideFromUtf8(name.substr(4)));
        if (target.empty())
            return look;
        look.device = Upper(target);
    } else if (!name.empty()) {
        look.device = Upper(name);
    } else {
        return look;
    }
    look.present = true;
    look.arrival = look.device;
    return look;
}
