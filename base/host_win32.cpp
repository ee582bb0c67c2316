/*
 * Names the platform by a constant and converts GetComputerNameW's UTF-16 answer, cut at the
 * returned length, to UTF-8.
 */
#include "base/host.h"

#include "base/text_win32.h"

#include <windows.h>

const char* PlatformName() { return "windows"; }

std::string HostName()
{
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &size))
        return "";
    return Utf8FromWide(std::wstring_view(name, size));
}
