// The driver step on Windows: the system's own rundll32.exe runs
// setupapi.dll's InstallHinfSection on the INF in driverUSB/ beside the
// executable, and the loader waits for it.
//
// rundll32.exe is taken from the system directory (GetSystemDirectoryW) by its
// full path: never through the search path, the working directory or the
// loader's own folder, where a planted copy would run. It is started with
// CreateProcessW and no command interpreter, and runs in the system directory,
// so nothing it loads by name comes from the working directory either.
#include "app/driver_installer.h"
#include "app/driver_installer_win32.h"

#include "base/paths.h"
#include "base/quote_argument.h"
#include "base/text_win32.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string systemDirForTesting;

std::wstring SystemDirectory()
{
    if (!systemDirForTesting.empty())
        return WideFromUtf8(systemDirForTesting);
    std::wstring dir(MAX_PATH, L'\0');
    for (;;) {
        const UINT n = GetSystemDirectoryW(dir.data(), static_cast<UINT>(dir.size()));
        if (n == 0)
            return {};
        if (n < dir.size()) {
            dir.resize(n);
            return dir;
        }
        dir.resize(n); // n counts the terminating null when the buffer was short
    }
}

} // namespace

std::wstring InstallerCommandLine(const std::vector<std::string>& arguments)
{
    std::wstring line;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0)
            line += L' ';
        const std::wstring argument = WideFromUtf8(arguments[i]);
        line += i < 2 ? QuoteArgument(argument) : argument;
    }
    return line;
}

int RunAndWait(const std::wstring& program, const std::wstring& commandLine, const std::wstring& workingDir)
{
    // CreateProcessW may write into the command line it is given.
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        workingDir.empty() ? nullptr : workingDir.c_str(), &startup, &process)) {
        std::fprintf(stderr, "%s: cannot run %s: error %lu\n", PROGRAM_NAME, Utf8FromWide(program).c_str(),
                     GetLastError());
        return -1;
    }
    CloseHandle(process.hThread);
    DWORD code = 0;
    const bool ended = WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                       GetExitCodeProcess(process.hProcess, &code);
    const DWORD error = GetLastError();
    CloseHandle(process.hProcess);
    if (!ended) {
        std::fprintf(stderr, "%s: cannot wait for %s: error %lu\n", PROGRAM_NAME,
                     Utf8FromWide(program).c_str(), error);
        return -1;
    }
    return static_cast<int>(code);
}

int RunDriverInstaller(const std::string& projectDir)
{
    const std::wstring systemDir = SystemDirectory();
    if (systemDir.empty()) {
        std::fprintf(stderr, "%s: no system directory: error %lu\n", PROGRAM_NAME, GetLastError());
        return -1;
    }
    const std::wstring program = systemDir + L"\\" + WideFromUtf8(DRIVER_INSTALLER_PROGRAM);
    return RunAndWait(program, InstallerCommandLine(DriverInstallerArguments(projectDir)), systemDir);
}

void SetSystemDirectoryForTesting(const std::string& dir) { systemDirForTesting = dir; }
