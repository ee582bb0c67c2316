// The driver step on Windows, under Wine: the installer is the system
// directory's rundll32.exe and nothing else of that name, it gets the INF's
// path whole whatever the folder is called, and the loader waits for it.
// A copy of tests/app/win32_probe.cpp stands in for rundll32.exe in a
// stand-in system directory, and as decoys in the loader's folder, the
// working directory and the search path.
#include "app/driver_installer.h"
#include "app/driver_installer_win32.h"
#include "base/quote_argument.h"
#include "tests/app/win32_test_support.h"

#include <gtest/gtest.h>

#include <shellapi.h>

namespace {

using namespace win32_test;

constexpr const wchar_t* INF_NAME = L"RV2209_RV2207_KD818_usb_cdc.inf";

// Folder names Windows allows (no " \ / : * ? < > |), with what a command
// interpreter or a naive split would act on.
struct FolderCase {
    const char* name;
    const wchar_t* folder;
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class DriverStep : public ::testing::TestWithParam<FolderCase> {
protected:
    void SetUp() override
    {
        PlaceProbe(systemDir, L"rundll32.exe");
        // Decoys: any of them running means the installer was looked up by name.
        PlaceProbe(projectDir, L"rundll32.exe");
        PlaceProbe(searchDir, L"rundll32.exe");
        PlaceProbe(workingDir, L"rundll32.exe");
        fs::create_directories(projectDir / L"driverUSB");
        std::ofstream(projectDir / L"driverUSB" / INF_NAME) << "[Version]\n";
        savedCwd = fs::current_path();
        fs::current_path(workingDir);
        SetSystemDirectoryForTesting(Utf8(systemDir));
    }
    void TearDown() override
    {
        SetSystemDirectoryForTesting("");
        fs::current_path(savedCwd);
    }

    ScratchDir scratch;
    fs::path systemDir = scratch.path() / L"System32 stand-in";
    fs::path projectDir = scratch.path() / GetParam().folder;
    fs::path searchDir = scratch.path() / L"on the search path";
    fs::path workingDir = scratch.path() / L"working directory";
    fs::path runs = scratch.path() / L"runs.txt";
    fs::path savedCwd;
    ScopedEnv out{L"LOADER_PROBE_OUT", runs.wstring()};
    ScopedEnv path{L"PATH", searchDir.wstring() + L";C:\\windows\\system32;C:\\windows"};
};

TEST_P(DriverStep, SystemInstallerGetsTheInfPathWholeAndIsWaitedFor)
{
    ScopedEnv exitCode{L"LOADER_PROBE_EXIT", L"7"};
    const std::string project = Utf8(projectDir);
    // The exit code is only known once the installer has ended.
    EXPECT_EQ(RunDriverInstaller(project), 7);

    const auto seen = ReadProbeRuns(runs);
    ASSERT_EQ(seen.size(), 1u) << "one installer run, and no decoy";
    const ProbeRun& run = seen[0];
    EXPECT_TRUE(fs::equivalent(fs::path(WideFromUtf8(run["module"])), systemDir / L"rundll32.exe"))
        << run["module"];
    EXPECT_TRUE(fs::equivalent(fs::path(WideFromUtf8(run["cwd"])), systemDir)) << run["cwd"];

    // rundll32 splits off its first two arguments and hands the rest of the
    // line to InstallHinfSection, which takes all after "DefaultInstall 0 "
    // as the INF's path.
    const std::string inf = project + "\\driverUSB\\" + Utf8(INF_NAME);
    EXPECT_EQ(run["cmdline"], "rundll32.exe setupapi.dll,InstallHinfSection DefaultInstall 0 " + inf);
    ASSERT_GE(run.args.size(), 2u);
    EXPECT_EQ(run.args[0], "rundll32.exe");
    EXPECT_EQ(run.args[1], "setupapi.dll,InstallHinfSection");
    EXPECT_TRUE(fs::is_regular_file(fs::path(WideFromUtf8(inf)))) << inf;
}

TEST_P(DriverStep, NoInstallerInTheSystemDirectoryRunsNothing)
{
    fs::remove(systemDir / L"rundll32.exe");
    EXPECT_EQ(RunDriverInstaller(Utf8(projectDir)), -1);
    EXPECT_TRUE(ReadProbeRuns(runs).empty()) << "a decoy ran";
}

INSTANTIATE_TEST_SUITE_P(FolderNames, DriverStep,
                         ::testing::Values(FolderCase{"ampersand_percent", L"Loader & Co 100%"},
                                           FolderCase{"apostrophe_caret_semicolon", L"l'été ^; Łódź"},
                                           FolderCase{"variable_and_escapes", L"%PATH% & del ^& x"},
                                           FolderCase{"double_space", L"two  spaces ;;"},
                                           FolderCase{"cjk_outside_the_bmp", L"東京 🔧 loader"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each argument comes back whole from the quoting, both through
// CommandLineToArgvW and through a real program's C runtime.
const std::vector<std::wstring> kArguments = {
    L"plain",
    L"",
    L"two words",
    L"tab\there",
    L"new\nline",
    L"say \"hi\"",
    L"\"",
    L"\\",
    L"trailing\\",
    L"folder with space\\",
    L"a\\\\b",
    L"a\\\"b",
    L"\\\\\"",
    L"\\\\server\\share\\",
    L"& ; % ^ ' | < > ( )",
    L"%PATH%",
    L"Zoë Łódź 東京 🔧",
};

TEST(InstallerQuoting, CommandLineToArgvWGivesEachArgumentBack)
{
    for (const std::wstring& argument : kArguments) {
        const std::wstring line = L"prog.exe " + QuoteArgument(argument);
        int argc = 0;
        LPWSTR* argv = CommandLineToArgvW(line.c_str(), &argc);
        ASSERT_NE(argv, nullptr);
        EXPECT_EQ(argc, 2) << Utf8FromWide(line);
        if (argc == 2) {
            EXPECT_EQ(Utf8FromWide(argv[1]), Utf8FromWide(argument)) << Utf8FromWide(line);
        }
        LocalFree(argv);
    }
}

TEST(InstallerQuoting, ProgramReceivesEveryArgumentWhole)
{
    ScratchDir scratch;
    const fs::path runs = scratch.path() / L"runs.txt";
    ScopedEnv out{L"LOADER_PROBE_OUT", runs.wstring()};
    std::wstring line = L"probe.exe";
    for (const std::wstring& argument : kArguments)
        line += L" " + QuoteArgument(argument);
    EXPECT_EQ(RunAndWait(ProbeProgram().wstring(), line, scratch.path().wstring()), 0);
    const auto seen = ReadProbeRuns(runs);
    ASSERT_EQ(seen.size(), 1u);
    std::vector<std::string> expected{"probe.exe"};
    for (const std::wstring& argument : kArguments)
        expected.push_back(Utf8FromWide(argument));
    EXPECT_EQ(seen[0].args, expected);
}

TEST(InstallerQuoting, OnlyTheInstallersOwnArgumentsAreQuoted)
{
    // rundll32.exe's name and its "dll,entry" argument are split by its C
    // runtime; the rest goes verbatim to InstallHinfSection, which would
    // take quotes as part of the path.
    EXPECT_EQ(InstallerCommandLine({"run dll.exe", "a b", "DefaultInstall", "0", "C:\\x y\\z.inf"}),
              L"\"run dll.exe\" \"a b\" DefaultInstall 0 C:\\x y\\z.inf");
}

} // namespace
