// Where the loader's files are on Windows, under Wine: the executable's
// folder, whatever it is called, reaches the loader whole in UTF-8 and the
// files beside the executable open by that name; the user's own folder is in
// %APPDATA%.
#include "app/driver_installer_win32.h"
#include "base/paths.h"
#include "tests/app/win32_test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace win32_test;

// Starts a copy of the probe placed in `dir` and returns what it saw.
ProbeRun RunProbeIn(const fs::path& dir, const ScratchDir& scratch)
{
    const fs::path probe = PlaceProbe(dir, L"probe.exe");
    std::ofstream(dir / L"probe.txt") << "beside the executable\n";
    const fs::path runs = scratch.path() / L"runs.txt";
    fs::remove(runs);
    ScopedEnv out{L"LOADER_PROBE_OUT", runs.wstring()};
    EXPECT_EQ(RunAndWait(probe.wstring(), L"probe.exe", scratch.path().wstring()), 0);
    const auto seen = ReadProbeRuns(runs);
    if (seen.size() != 1) {
        ADD_FAILURE() << seen.size() << " probe runs";
        return {};
    }
    return seen[0];
}

struct FolderCase {
    const char* name;
    std::wstring folder;
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class ExecutableFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(ExecutableFolder, ReachesTheLoaderWholeInUtf8)
{
    ScratchDir scratch;
    const fs::path dir = scratch.path() / GetParam().folder;
    const ProbeRun run = RunProbeIn(dir, scratch);
    const std::string projectDir = run["project_dir"];
    EXPECT_TRUE(fs::equivalent(fs::path(WideFromUtf8(projectDir)), dir)) << projectDir;
    // The folder's own name, byte for byte, as the last part.
    const std::string leaf = "\\" + Utf8(dir.filename());
    EXPECT_TRUE(projectDir.size() > leaf.size() && projectDir.ends_with(leaf)) << projectDir;
    // The manifest makes UTF-8 the code page, so the runtime's narrow file
    // functions take the name as the loader keeps it.
    EXPECT_EQ(run["acp"], "65001");
    EXPECT_EQ(run["beside"], "beside the executable");
}

// (A folder deeper than MAX_PATH cannot be tried: CreateProcessW does not
// start a program there, error 2.)
INSTANTIATE_TEST_SUITE_P(Names, ExecutableFolder,
                         ::testing::Values(FolderCase{"spaces_parentheses", L"Program Files (x86)"},
                                           FolderCase{"latin_and_marks", L"Zoë & Łukasz 100% ^;'s"},
                                           FolderCase{"cjk", L"東京 計測器"},
                                           FolderCase{"outside_the_bmp", L"🔧 tools"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct AppDataCase {
    const char* name;
    std::optional<std::wstring> appData;
    std::wstring expected; // L"" for no user folder
};

void PrintTo(const AppDataCase& c, std::ostream* os) { *os << c.name; }

class UserFolder : public ::testing::TestWithParam<AppDataCase> {};

TEST_P(UserFolder, IsInAppData)
{
    ScopedEnv appData{L"APPDATA", GetParam().appData};
    EXPECT_EQ(UserDir(), Utf8FromWide(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    AppData, UserFolder,
    ::testing::Values(AppDataCase{"profile", L"C:\\Users\\Zoë\\AppData\\Roaming",
                                  L"C:\\Users\\Zoë\\AppData\\Roaming\\loaderRV2207-KD818"},
                      AppDataCase{"trailing_separators", L"D:\\Profiles\\x\\\\",
                                  L"D:\\Profiles\\x\\loaderRV2207-KD818"},
                      AppDataCase{"forward_slashes", L"D:/Profiles/x", L"D:/Profiles/x\\loaderRV2207-KD818"},
                      AppDataCase{"network_share", L"\\\\server\\profiles\\東京",
                                  L"\\\\server\\profiles\\東京\\loaderRV2207-KD818"},
                      AppDataCase{"drive_root", L"E:\\", L"E:\\loaderRV2207-KD818"},
                      AppDataCase{"unset", std::nullopt, L""}, AppDataCase{"empty", L"", L""},
                      AppDataCase{"relative", L"AppData\\Roaming", L""},
                      AppDataCase{"drive_relative", L"C:AppData", L""},
                      AppDataCase{"rooted_without_drive", L"\\Users\\x", L""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
