// The user's folders on Windows: APPDATA, which the loader reads through
// GetEnvironmentVariableW, so it is read and set here the same way (the C
// runtime's copy of the environment is another one). Values are UTF-8.
#include "tests/support/user_folder.h"

#include "base/text_win32.h"

#include <windows.h>

namespace support {

const char* const USER_FOLDER_VARIABLE = "APPDATA";

bool GetUserFolderVariable(std::string& value)
{
    const std::wstring name = WideFromUtf8(USER_FOLDER_VARIABLE);
    const DWORD size = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (size == 0)
        return false;
    std::wstring wide(size, L'\0');
    const DWORD got = GetEnvironmentVariableW(name.c_str(), wide.data(), size);
    wide.resize(got);
    value = Utf8FromWide(wide);
    return true;
}

void SetUserFolderVariable(const std::string* value)
{
    const std::wstring name = WideFromUtf8(USER_FOLDER_VARIABLE);
    SetEnvironmentVariableW(name.c_str(), value ? WideFromUtf8(*value).c_str() : nullptr);
}

} // namespace support
