#include "base/settings.h"

#include "base/file_read.h"
#include "base/file_write.h"
#include "base/paths.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

int DriversInstalled = 0;

namespace {

// Where the settings were read from (ReadSavedSettings).
std::string settingsReadFrom;

// A decimal integer after optional blanks, as a "%i" read takes it; false when
// the line starts with no number (or one out of range).
bool ParseInteger(const std::string& line, int* value)
{
    const char* start = line.c_str();
    char* end = nullptr;
    errno = 0;
    long parsed = std::strtol(start, &end, 10);
    if (end == start || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX)
        return false;
    *value = static_cast<int>(parsed);
    return true;
}

void Report(const std::string& path, const std::string& what)
{
    std::fprintf(stderr, "%s: settings file %s %s\n", PROGRAM_NAME, path.c_str(), what.c_str());
}

} // namespace

bool ReadSettings(const std::string& path, int* languageIndex, int* driversInstalled)
{
    std::string content;
    const FileReadResult read = ReadWholeFile(path, SETTINGS_MAX_BYTES, &content);
    switch (read.status) {
    case FileReadStatus::Ok:
        break;
    case FileReadStatus::Absent: // no file is the first run, not a fault
        return false;
    case FileReadStatus::NotRegular:
    case FileReadStatus::ChangedWhileOpening:
        Report(path, "is not a regular file (" + read.kind + "): ignored");
        return false;
    case FileReadStatus::TooLarge:
    case FileReadStatus::GrewPastLimit:
        Report(path, "is larger than " + std::to_string(SETTINGS_MAX_BYTES) + " bytes: ignored");
        return false;
    case FileReadStatus::Unreadable:
        Report(path, "cannot be read: " + read.reason + ": ignored");
        return false;
    case FileReadStatus::NoMemory:
        Report(path, "does not fit in memory: ignored");
        return false;
    }

    // Some editors start a UTF-8 file with its byte-order mark; it is no part of the number.
    static constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
    if (std::string_view(content).substr(0, BYTE_ORDER_MARK.size()) == BYTE_ORDER_MARK)
        content.erase(0, BYTE_ORDER_MARK.size());

    const size_t end1 = content.find('\n');
    ParseInteger(content.substr(0, end1), languageIndex);
    if (end1 != std::string::npos) {
        const size_t end2 = content.find('\n', end1 + 1);
        int drivers = 0;
        // The flag is 0 or 1: any other number is taken as no number at all,
        // so the driver step is judged from the flag's value before the read.
        if (ParseInteger(
                content.substr(end1 + 1, end2 == std::string::npos ? std::string::npos : end2 - end1 - 1),
                &drivers) &&
            (drivers == 0 || drivers == 1))
            *driversInstalled = drivers;
    }
    return true;
}

bool WriteSettings(const std::string& path, int languageIndex, int driversInstalled, bool reportFailure)
{
    const std::string text = std::to_string(languageIndex) + "\n" + std::to_string(driversInstalled) + "\n";
    const FileWriteResult written = ReplaceWholeFile(path, text);
    if (written.status == FileWriteStatus::Ok)
        return true;
    if (!reportFailure)
        return false;
    const std::string shown =
        written.target.empty() || written.target == path ? path : path + " (link to " + written.target + ")";
    switch (written.status) {
    case FileWriteStatus::Ok:
        break;
    case FileWriteStatus::NotRegular:
        Report(shown, "is not a regular file (" + written.kind + "): not written");
        break;
    case FileWriteStatus::ReadOnly:
        Report(shown, "is read-only: left as it is");
        break;
    case FileWriteStatus::Unwritable:
        Report(shown, "cannot be written: " + written.reason);
        break;
    }
    return false;
}

bool ReadSavedSettings(int* language, int* drivers)
{
    settingsReadFrom.clear();
    for (const std::string& path : {InUserDir(SETTINGS_FILE), BesideExecutable(SETTINGS_FILE)}) {
        if (!path.empty() && ReadSettings(path, language, drivers)) {
            settingsReadFrom = path;
            return true;
        }
    }
    return false;
}

void SaveSettings(int language, int drivers)
{
    const std::string user = InUserDir(SETTINGS_FILE);
    if (!user.empty() && settingsReadFrom == user) {
        WriteSettings(user, language, drivers); // reports a failure itself
        return;
    }
    // Beside the executable when that works (quietly: the user's folder is
    // there to fall back on), otherwise into the user's folder.
    if (WriteSettings(BesideExecutable(SETTINGS_FILE), language, drivers, user.empty()))
        return;
    if (user.empty())
        return;
    std::error_code ignored;
    std::filesystem::create_directories(UserDir(), ignored);
    WriteSettings(user, language, drivers);
}
