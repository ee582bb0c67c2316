// Points the loader's user folder (base/paths.h: UserDir) at a folder of the
// test's own for as long as the object lives, never at the account's: the
// variable it comes from is XDG_CONFIG_HOME on POSIX and APPDATA on Windows.
// One file per platform sets the variable (user_folder_posix.cpp,
// user_folder_win32.cpp).
#pragma once

#include <string>

namespace support {

// The variable that says where the user's folders are.
extern const char* const USER_FOLDER_VARIABLE;
// The variable's value in this process, or false when it is not set.
bool GetUserFolderVariable(std::string& value);
// Sets the variable for this process, or removes it.
void SetUserFolderVariable(const std::string* value);

class ScopedUserFolder {
public:
    // The user's folders are under `base`: the loader's own is then
    // base/loaderRV2207-KD818 (UserDir()). The variable's earlier value comes
    // back afterwards.
    explicit ScopedUserFolder(const std::string& base) : had_(GetUserFolderVariable(previous_))
    {
        SetUserFolderVariable(&base);
    }
    ~ScopedUserFolder() { SetUserFolderVariable(had_ ? &previous_ : nullptr); }
    ScopedUserFolder(const ScopedUserFolder&) = delete;
    ScopedUserFolder& operator=(const ScopedUserFolder&) = delete;

private:
    std::string previous_;
    bool had_;
};

} // namespace support
