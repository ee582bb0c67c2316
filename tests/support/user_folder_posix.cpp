// The user's folders on POSIX: XDG_CONFIG_HOME (see user_folder.h).
#include "tests/support/user_folder.h"

#include <cstdlib>

namespace support {

const char* const USER_FOLDER_VARIABLE = "XDG_CONFIG_HOME";

bool GetUserFolderVariable(std::string& value)
{
    const char* v = std::getenv(USER_FOLDER_VARIABLE);
    if (!v)
        return false;
    // Copied at once, because a later setenv or unsetenv may invalidate the pointer getenv
    // returned. A variable set to an empty text still counts as set.
    value = v;
    return true;
}

void SetUserFolderVariable(const std::string* value)
{
    if (value)
        setenv(USER_FOLDER_VARIABLE, value->c_str(), 1);
    else
        unsetenv(USER_FOLDER_VARIABLE);
}

} // namespace support
