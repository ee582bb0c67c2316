// A stand-in Windows program for the app tests (see tests/app/CMakeLists.txt). It
// appends one record of how it was started to the file named by
// LOADER_PROBE_OUT and exits with LOADER_PROBE_EXIT (0 when unset). Record:
// "record", then key=value lines (backslashes and line breaks in a value
// escaped as \\ and \n), then "end".
#include "base/paths.h"
#include "base/text_win32.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <fstream>
#include <string>

namespace {

std::string Escaped(const std::string& value)
{
    std::string out;
    for (const char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::wstring ModuleFile()
{
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

std::wstring CurrentDirectory()
{
    std::wstring dir(GetCurrentDirectoryW(0, nullptr), L'\0');
    dir.resize(GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), dir.data()));
    return dir;
}

// The first line of the file beside the executable, opened by its UTF-8 name
// through the C++ runtime, as the loader opens its files.
std::string BesideFile()
{
    std::ifstream in(BesideExecutable("probe.txt"));
    std::string line;
    if (!in || !std::getline(in, line))
        return "(none)";
    return line;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const wchar_t* out = _wgetenv(L"LOADER_PROBE_OUT");
    if (out) {
        std::FILE* f = _wfopen(out, L"ab");
        if (!f)
            return 90;
        auto put = [f](const char* key, const std::string& value) {
            std::fprintf(f, "%s=%s\n", key, Escaped(value).c_str());
        };
        std::fprintf(f, "record\n");
        put("module", Utf8FromWide(ModuleFile()));
        put("cwd", Utf8FromWide(CurrentDirectory()));
        put("cmdline", Utf8FromWide(GetCommandLineW()));
        for (int i = 0; i < argc; ++i)
            put("arg", Utf8FromWide(argv[i]));
        put("project_dir", ProjectDir());
        put("user_dir", UserDir());
        put("acp", std::to_string(GetACP()));
        put("beside", BesideFile());
        std::fprintf(f, "end\n");
        if (std::fclose(f) != 0)
            return 91;
    }
    const wchar_t* code = _wgetenv(L"LOADER_PROBE_EXIT");
    return code ? static_cast<int>(std::wcstol(code, nullptr, 10)) : 0;
}
