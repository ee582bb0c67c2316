// Start-up, settings file, driver installer and languages, on the real panels
// (offscreen) loaded from the build's user-interface file.
#include "app/driver_installer.h"
#include "app/languages.h"
#include "app/paths.h"
#include "app/settings.h"
#include "app/startup.h"
#include "app/support_contacts.h"
#include "tests/support/temp_dir.h"
#include "ui/controls.h"
#include "ui/panel.h"
#include "update/port_scan.h"
#include "update/update_timer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace ui::main_panel;

namespace {

// A loader installation in a scratch directory, with a stand-in installer on
// the search path that records each run's arguments, one per line.
class Installation : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::copy_file(fs::path(LOADER_OUTPUT_DIR) / "loaderRV2207-KD818.uir", dir.path() / "loaderRV2207-KD818.uir");
        fs::create_directories(dir.path() / "bin");
        WriteFile(dir.file("bin/rundll32.exe"),
                  "#!/bin/sh\n{ basename \"$0\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >> \"" + dir.file("installer-runs") + "\"\n"
                  "echo --- >> \"" + dir.file("installer-runs") + "\"\n");
        chmod(dir.file("bin/rundll32.exe").c_str(), 0755);
        savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (dir.file("bin") + ":" + savedPath).c_str(), 1);
        SetProjectDirForTesting(dir.path().string());
        LanguageIndex = 0;
        DriversInstalled = 0;
        ui::SetAutoDismissMessageBoxes(true);
    }
    void TearDown() override
    {
        if (MainPanel > 0)
            ShutDownLoader();
        setenv("PATH", savedPath.c_str(), 1);
        SetProjectDirForTesting("");
    }

    std::string settingsPath() const { return dir.file(SETTINGS_FILE); }
    std::string installerRuns() const { return fs::exists(dir.file("installer-runs")) ? ReadFile(dir.file("installer-runs")) : ""; }
    ui::ControlState state(int control) const
    {
        ui::ControlState s;
        EXPECT_EQ(ui::GetCtrlState(MainPanel, control, &s), 0) << "control " << control;
        return s;
    }
    std::vector<int> radiosOn() const
    {
        std::vector<int> on;
        for (int c = LANG_FRENCH; c <= LANG_ITALIAN; ++c)
            if (state(c).intValue)
                on.push_back(c);
        return on;
    }

    TempDir dir;
    std::string savedPath;
};

struct SettingsCase {
    const char* name;
    std::optional<std::string> file; // nullopt: no settings file
    int language;                    // what the panel shows
    bool installerRuns;
    std::string writtenBack;
};

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class SettingsFiles : public Installation, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(SettingsFiles, StartShowsRunsAndWritesBack)
{
    const SettingsCase& c = GetParam();
    if (c.file)
        WriteFile(settingsPath(), *c.file);

    ASSERT_GT(StartLoader(0, nullptr), 0);
    EXPECT_EQ(ui::GetPanelTitle(MainPanel), "Loader for RV2207/RV2209/KD818 version 1.08");
    EXPECT_EQ(LanguageIndex, c.language);
    EXPECT_EQ(state(QUIT).label, LanguageText[QuitLabel][c.language]);
    EXPECT_EQ(state(BATTERY).label, LanguageText[BatteryWarning][c.language]);
    EXPECT_EQ(radiosOn(), std::vector<int>{LANG_FRENCH + c.language});

    std::string runs = installerRuns();
    if (c.installerRuns) {
        EXPECT_EQ(runs, "rundll32.exe\nsetupapi.dll,InstallHinfSection\nDefaultInstall\n0\n" + dir.path().string() +
                            "/driverUSB/RV2209_RV2207_KD818_usb_cdc.inf\n---\n");
    } else {
        EXPECT_EQ(runs, "");
    }

    EXPECT_EQ(ShutDownLoader(), 0);
    EXPECT_EQ(ReadFile(settingsPath()), c.writtenBack);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsFiles,
    ::testing::Values(SettingsCase{"GermanInstalled", "2\n1\n", 2, false, "2\n1\n"},
                      SettingsCase{"FrenchNotInstalled", "0\n0\n", 0, true, "0\n1\n"},
                      SettingsCase{"Missing", std::nullopt, 0, false, "0\n0\n"},
                      SettingsCase{"Empty", "", 0, true, "0\n1\n"},
                      SettingsCase{"LanguageOutOfRange", "7\n1\n", 0, false, "0\n1\n"},
                      SettingsCase{"NegativeLanguage", "-1\n1\n", 0, false, "0\n1\n"},
                      SettingsCase{"Garbage", "abc\nxyz\n", 0, true, "0\n1\n"},
                      SettingsCase{"ItalianOneLineNoNewline", "4", 4, true, "4\n1\n"},
                      SettingsCase{"WindowsLineEnds", "3\r\n1\r\n", 3, false, "3\n1\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Installation, MissingSettingsKeepsThePanelsOwnTexts)
{
    ASSERT_GT(StartLoader(0, nullptr), 0);
    EXPECT_EQ(state(QUIT).label, "__Quitter");
    EXPECT_EQ(state(SUPPORT).text, SUPPORT_CONTACT_FRENCH);
}

TEST_F(Installation, ChangedLanguageIsWrittenAndRestored)
{
    ASSERT_GT(StartLoader(0, nullptr), 0);
    ASSERT_EQ(ui::ClickControl(MainPanel, LANG_SPANISH), 0);
    EXPECT_EQ(ShutDownLoader(), 0);
    EXPECT_EQ(ReadFile(settingsPath()), "3\n0\n");

    ASSERT_GT(StartLoader(0, nullptr), 0);
    EXPECT_EQ(LanguageIndex, 3);
    EXPECT_EQ(state(QUIT).label, "__Salir");
    // The first run found a file with 0 in its second line only now.
    EXPECT_NE(installerRuns(), "");
}

struct BrokenUir {
    const char* name;
    std::optional<std::string> content; // nullopt: file missing
};

void PrintTo(const BrokenUir& c, std::ostream* os) { *os << c.name; }

class BrokenUserInterfaceFile : public Installation, public ::testing::WithParamInterface<BrokenUir> {};

TEST_P(BrokenUserInterfaceFile, FailsWithNegativeCodeAndTouchesNoSettings)
{
    fs::remove(dir.path() / "loaderRV2207-KD818.uir");
    if (GetParam().content)
        WriteFile(dir.file("loaderRV2207-KD818.uir"), *GetParam().content);
    WriteFile(settingsPath(), "0\n0\n");

    EXPECT_LT(LoaderMain(0, nullptr), 0);
    EXPECT_EQ(ReadFile(settingsPath()), "0\n0\n");
    EXPECT_EQ(installerRuns(), "");
}

INSTANTIATE_TEST_SUITE_P(Table, BrokenUserInterfaceFile,
                         ::testing::Values(BrokenUir{"Missing", std::nullopt}, BrokenUir{"NotJson", "panels: {"},
                                           BrokenUir{"Empty", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Installation, EachLanguageSwitchesThePanelTexts)
{
    ASSERT_GT(StartLoader(0, nullptr), 0);
    // Spanish first, then every language, then French again after English.
    for (int language : {3, 0, 1, 2, 3, 4, 1, 0, 0}) {
        SCOPED_TRACE(language);
        ASSERT_EQ(ui::ClickControl(MainPanel, LANG_FRENCH + language), 0);
        EXPECT_EQ(LanguageIndex, language);
        EXPECT_EQ(state(QUIT).label, LanguageText[QuitLabel][language]);
        EXPECT_EQ(state(DURATION).text, std::string(LanguageText[DurationWord][language]) + " : 4 " +
                                            LanguageText[MinutesWord][language]);
        EXPECT_EQ(state(BATTERY).label, LanguageText[BatteryWarning][language]);
        EXPECT_EQ(state(SUPPORT).text, language == 0 ? SUPPORT_CONTACT_FRENCH : SUPPORT_CONTACT_OTHER);
        EXPECT_EQ(radiosOn(), std::vector<int>{LANG_FRENCH + language});
    }
    EXPECT_EQ(state(DURATION).text, "Dur\xE9" "e : 4 minutes");
    ASSERT_EQ(ui::ClickControl(MainPanel, LANG_ITALIAN), 0);
    EXPECT_EQ(state(QUIT).label, "__Esci");
    EXPECT_EQ(state(DURATION).text, "Durata : 4 minuti");
    ASSERT_EQ(ui::ClickControl(MainPanel, LANG_GERMAN), 0);
    EXPECT_EQ(state(DURATION).text, "Dauer : 4 Minuten");
}

TEST_F(Installation, HandlersIgnoreEventsTheyDoNotHandle)
{
    ASSERT_GT(StartLoader(0, nullptr), 0);
    ui::ControlState before = state(QUIT);
    for (int event : {0, 2, ui::EVENT_CLOSE, ui::EVENT_TIMER_TICK, 99}) {
        EXPECT_EQ(Langue(MainPanel, LANG_GERMAN, event), 0);
        EXPECT_EQ(LanguageIndex, 0) << "event " << event;
    }
    EXPECT_EQ(state(QUIT).label, before.label);
    // A commit on a control that is not a language button changes nothing either.
    EXPECT_EQ(Langue(MainPanel, SUPPORT, ui::EVENT_COMMIT), 0);
    EXPECT_EQ(LanguageIndex, 0);
    EXPECT_EQ(radiosOn(), std::vector<int>{LANG_FRENCH});
    // Quit's commit asks to quit; any other event on it does nothing.
    EXPECT_EQ(Transfert(MainPanel, QUIT, ui::EVENT_CLOSE), 0);
    EXPECT_EQ(Transfert(MainPanel, START, 99), 0);
    EXPECT_EQ(ui::GetActivePopup(), 0);
}

struct IntervalCase {
    const char* interval; // as written in the user-interface file
    int ticksPerSecond;
};

class TimerInterval : public Installation, public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(TimerInterval, TicksPerSecondComeFromThePanel)
{
    std::string uir = ReadFile(dir.file("loaderRV2207-KD818.uir"));
    const std::string shipped = "\"kind\": \"timer\", \"interval\": 0.1,";
    size_t at = uir.find(shipped);
    ASSERT_NE(at, std::string::npos) << "the timer's entry has changed shape";
    uir.replace(at, shipped.size(), std::string("\"kind\": \"timer\", \"interval\": ") + GetParam().interval + ",");
    WriteFile(dir.file("loaderRV2207-KD818.uir"), uir);

    TicksPerSecond = 0;
    ASSERT_GT(StartLoader(0, nullptr), 0);
    EXPECT_EQ(TicksPerSecond, GetParam().ticksPerSecond);
}

INSTANTIATE_TEST_SUITE_P(Table, TimerInterval,
                         ::testing::Values(IntervalCase{"0.1", 10}, IntervalCase{"0.3", 3}, IntervalCase{"2", 1},
                                           IntervalCase{"0.15", 7}, IntervalCase{"1", 1}));

TEST(Settings, AFileThatCannotBeWrittenIsLeftAlone)
{
    TempDir dir;
    std::string path = dir.file("loaderRV2207-KD818.ini");
    WriteFile(path, "2\n1\n");
    chmod(dir.path().c_str(), 0500); // no new file may be created beside it
    bool written = WriteSettings(path, 4, 1);
    chmod(dir.path().c_str(), 0700);
    if (geteuid() != 0) { // root writes through permissions
        EXPECT_FALSE(written);
    }
    if (!written) {
        EXPECT_EQ(ReadFile(path), "2\n1\n");
    }
    EXPECT_FALSE(WriteSettings(dir.file("no-such-dir/loaderRV2207-KD818.ini"), 1, 1));
    // No temporary is left behind either way.
    int files = 0;
    for (auto& entry : fs::directory_iterator(dir.path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1);
}

class InstallerArguments : public Installation, public ::testing::WithParamInterface<const char*> {};

TEST_P(InstallerArguments, DirectoryReachesTheInstallerAsOneArgument)
{
    std::string projectDir = dir.file(GetParam());
    fs::create_directories(projectDir);
    fs::remove(dir.file("installer-runs"));
    EXPECT_EQ(RunDriverInstaller(projectDir), 0);
    EXPECT_EQ(installerRuns(), "rundll32.exe\nsetupapi.dll,InstallHinfSection\nDefaultInstall\n0\n" + projectDir +
                                   "/driverUSB/RV2209_RV2207_KD818_usb_cdc.inf\n---\n");
    // Nothing in the name was run as a command.
    EXPECT_FALSE(fs::exists(dir.file("pwned")));
}

INSTANTIATE_TEST_SUITE_P(ShellCharacters, InstallerArguments,
                         ::testing::Values("with spaces", "quote\"s and 'apostrophes'", "semi;touch pwned",
                                           "amp & touch pwned &", "$(touch pwned)", "`touch pwned`"));

TEST(DriverInstaller, MissingInstallerIsReportedNotFatal)
{
    std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", "/nonexistent", 1);
    EXPECT_EQ(RunDriverInstaller("/tmp"), -1);
    setenv("PATH", saved.c_str(), 1);
}

} // namespace
