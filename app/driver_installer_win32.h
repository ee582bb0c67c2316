// The Win32 pieces of the driver step (driver_installer_win32.cpp), for
// RunDriverInstaller and its tests.
#pragma once

#include <string>
#include <vector>

// The command line rundll32.exe is started with, from the installer's argument
// list (DriverInstallerArguments): the program's name and the "dll,entry"
// argument quoted (base/quote_argument.h); every argument after them
// verbatim, one space apart. rundll32 hands those to the entry point as one
// string, and InstallHinfSection takes everything after its section and mode
// as the INF file's path, quotes included, so the path must not be quoted:
// spaces in it are kept, and with no command interpreter in between, & ; % ^
// and ' are plain characters.
std::wstring InstallerCommandLine(const std::vector<std::string>& arguments);

// Starts `program` (a full path: nothing is looked up on the search path or
// in the loader's folder) with `commandLine`, without a command interpreter
// and without handing it the loader's handles, in `workingDir`, and waits for
// it to end. Returns its exit code, or -1 (with a line on stderr) when it
// could not be started or waited for.
int RunAndWait(const std::wstring& program, const std::wstring& commandLine, const std::wstring& workingDir);

// Points the driver step at another system directory ("" for the real one).
void SetSystemDirectoryForTesting(const std::string& dir);
