#include "base/station_place.h"

#include "base/paths.h"
#include "base/station_file.h"
#include "base/text_win32.h"

#include <windows.h>

namespace {

// %ProgramData%, the folder of settings for every account of the computer;
// "" unless it is set.
std::wstring ProgramData()
{
    std::wstring value(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            GetEnvironmentVariableW(L"ProgramData", value.data(), static_cast<DWORD>(value.size()));
        if (n == 0)
            return {};
        if (n < value.size()) {
            value.resize(n);
            return value;
        }
        value.resize(n);
    }
}

} // namespace

// Beside the program, then %ProgramData%\loaderRV2207-KD818\station.
std::vector<std::string> StationFilePlaces()
{
    std::vector<std::string> places{BesideExecutable(STATION_FILE)};
    std::wstring base = ProgramData();
    if (base.size() >= 3 && base[1] == L':') {
        if (base.back() != L'\\' && base.back() != L'/')
            base += L'\\';
        places.push_back(Utf8FromWide(base) + PROGRAM_NAME + "\\station");
    }
    return places;
}
