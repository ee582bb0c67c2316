// The port map's Win32 side (port_map_platform.h): COMn is \\.\COMn unless
// the port map file says otherwise, a device name is a Win32 device path
// ("\\.\COM7", "\\?\..."), and the file is read only when it is a plain file
// no larger than PORT_MAP_MAX_BYTES.
#include "update/port_map.h"
#include "update/port_map_platform.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include <windows.h>

const char* const PORT_MAP_LINE_FORM = "expected \"COMn = \\\\.\\COMn\" or \"COMn = none\"";

std::string DefaultPortPath(int port) { return "\\\\.\\COM" + std::to_string(port); }

bool IsPortDeviceName(const std::string& value, std::string& why)
{
    // Anything else would be a file name, relative to each working directory.
    if (value.rfind("\\\\.\\", 0) != 0 && value.rfind("\\\\?\\", 0) != 0) {
        why = "\"" + value + "\" is not a device name such as \\\\.\\COM7";
        return false;
    }
    return true;
}

namespace {

std::wstring Wide(const std::string& text)
{
    int chars = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(std::max(chars, 0)), L'\0');
    if (chars > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), chars);
    return out;
}

std::string SystemText(DWORD code)
{
    char* text = nullptr;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string out = length > 0 && text ? std::string(text, length) : "system error " + std::to_string(code);
    if (text)
        LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
        out.pop_back();
    return out;
}

void IgnoreFile(const std::string& path, const std::string& why)
{
    std::fprintf(stderr, "%s: %s; port map ignored, the default ports apply\n", path.c_str(), why.c_str());
}

} // namespace

bool ReadPortMapFile(const std::string& path, std::string& text)
{
    // Opened without following a device or waiting on a pipe: a plain file or nothing.
    HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            IgnoreFile(path, "cannot be read: " + SystemText(error));
        return false; // no file: the defaults stand, silently
    }
    bool ok = true;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        IgnoreFile(path, "is not a regular file");
        ok = false;
    }
    if (ok) {
        // One byte more than the cap tells a file that is too large.
        std::string buffer(static_cast<size_t>(PORT_MAP_MAX_BYTES) + 1, '\0');
        size_t got = 0;
        while (got < buffer.size()) {
            DWORD n = 0;
            if (!ReadFile(file, buffer.data() + got, static_cast<DWORD>(buffer.size() - got), &n, nullptr)) {
                IgnoreFile(path, "cannot be read: " + SystemText(GetLastError()));
                ok = false;
                break;
            }
            if (n == 0)
                break;
            got += n;
        }
        if (ok && got > static_cast<size_t>(PORT_MAP_MAX_BYTES)) {
            IgnoreFile(path,
                       "more than the " + std::to_string(PORT_MAP_MAX_BYTES) + " bytes a port map may have");
            ok = false;
        }
        if (ok)
            text.assign(buffer.data(), got);
    }
    CloseHandle(file);
    return ok;
}
