// Start-up, settings file, driver installer and languages, on the real panels
// (offscreen) loaded from the build's user-interface file.
#include "app/window_presenter.h"
#include "app/driver_installer.h"
#include "app/language_choice.h"
#include "base/languages.h"
#include "base/paths.h"
#include "base/settings.h"
#include "app/startup.h"
#include "app/support_contacts.h"
#include "tests/app/ordinary_user.h"
#include "tests/support/temp_dir.h"
#include "tests/support/user_folder.h"
#include "app/controls.h"
#include "ui/panel.h"
#include "ui/panel_observe.h"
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

// A loader installation in a scratch directory, with a stand-in installer
// first on the search path that records each run's arguments, one per line:
// on Linux the driver step must never run it.
class Installation : public ::testing::Test {
protected:
    // Everything a run reads or changes outside the panel is redirected here before a test calls
    // StartLoader: the program folder, the user's folder, the search path and the globals.
    // TearDown undoes the redirections in the same process, so a new one added here needs its
    // counterpart there.
    void SetUp() override
    {
        // The tests work on a copy because some of them delete or rewrite the user-interface file.
        fs::copy_file(fs::path(LOADER_OUTPUT_DIR) / "loaderRV2207-KD818.uir",
                      dir.path() / "loaderRV2207-KD818.uir");
        fs::create_directories(dir.path() / "bin");
        // The script appends, so several runs pile up in one file: its own name, then one line per
        // argument, then a line of dashes. The path is quoted inside the script because the
        // scratch folder's name is not known here.
        WriteFile(dir.file("bin/rundll32.exe"),
                  "#!/bin/sh\n{ basename \"$0\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >> \"" +
                      dir.file("installer-runs") +
                      "\"\n"
                      "echo --- >> \"" +
                      dir.file("installer-runs") + "\"\n");
        // Without the execute bits a search of PATH would pass over the script, and a run of the
        // installer would go unnoticed.
        chmod(dir.file("bin/rundll32.exe").c_str(), 0755);
        // getenv returns null for an unset variable, and a std::string must not be built from
        // null. An unset PATH therefore comes back as an empty one in TearDown.
        savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        // The old path stays behind the scratch folder, since the script itself needs basename
        // from it.
        setenv("PATH", (dir.file("bin") + ":" + savedPath).c_str(), 1);
        SetProjectDirForTesting(dir.path().string());
        // The user's own folder is the test's too, never the account's.
        const std::string userFolder = dir.file("config");
        support::SetUserFolderVariable(&userFolder);
        // These globals outlive a test. Without the reset, a language or driver flag left by one
        // case would show up in the next as if it had been read from its file.
        LanguageIndex = 0;
        DriversInstalled = 0;
        ui::SetAutoDismissMessageBoxes(true);
    }
    void TearDown() override
    {
        // A failed ASSERT leaves the test body with the panel still loaded, but TearDown runs all
        // the same. The shutdown writes the settings, so it has to come before the folders are
        // pointed away from the scratch directory.
        if (MainPanel > 0)
            ShutDownLoader();
        support::SetUserFolderVariable(nullptr);
        setenv("PATH", savedPath.c_str(), 1);
        SetProjectDirForTesting("");
    }

    std::string settingsPath() const { return dir.file(SETTINGS_FILE); }
    std::string installerRuns() const
    {
        // A missing record means the script was not run at all, so comparing with "" is the check
        // that no installer started.
        return fs::exists(dir.file("installer-runs")) ? ReadFile(dir.file("installer-runs")) : "";
    }
    ui::ControlState state(int control) const
    {
        ui::ControlState s;
        // EXPECT and not ASSERT, because ASSERT can only be used in a function returning void.
        // After a failure the caller gets a default ControlState, and its own comparison may fail
        // as well.
        EXPECT_EQ(ui::GetCtrlState(MainPanel, control, &s), 0) << "control " << control;
        return s;
    }
    // Returns the whole list rather than the first hit, so that two buttons on at once, or none,
    // fail the comparison. It relies on the five language controls having consecutive numbers in
    // the order of LanguageIndex: French 0, English 1, German 2, Spanish 3, Italian 4.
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
    // Also the suffix of the test's name, so it must be unique in its table and made of letters,
    // digits and underscores only.
    const char* name;
    std::optional<std::string> file; // nullopt: no settings file
    int language; // what the panel shows
    // The file after shutdown: the language index on the first line, the driver flag on the
    // second, each ended by a plain newline.
    std::string writtenBack;
};

// GoogleTest finds this by argument type and prints the name in its messages; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class SettingsFiles : public Installation, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(SettingsFiles, StartShowsRunsAndWritesBack)
{
    const SettingsCase& c = GetParam();
    if (c.file)
        WriteFile(settingsPath(), *c.file);

    // A positive result is the success case. Going on without a panel would only add misleading
    // failures, hence ASSERT.
    ASSERT_GT(StartLoader(0, nullptr), 0);
    EXPECT_EQ(ui::GetPanelTitle(MainPanel), "Loader for RV2207/RV2209/KD818 version 1.08");
    EXPECT_EQ(LanguageIndex, c.language);
    EXPECT_EQ(state(QUIT).label, LanguageText[QuitLabel][c.language]);
    EXPECT_EQ(state(BATTERY).label, LanguageText[BatteryWarning][c.language]);
    EXPECT_EQ(radiosOn(), std::vector<int>{LANG_FRENCH + c.language});

    // A 0 in line 2 makes the driver step due (written back as 1), and the
    // step runs no program on Linux.
    EXPECT_EQ(installerRuns(), "");

    EXPECT_EQ(ShutDownLoader(), 0);
    EXPECT_EQ(ReadFile(settingsPath()), c.writtenBack);
}

// A missing file and an unusable one differ. "Missing" leaves the flag at 0, while "Empty" counts
// as a file without a valid flag, so the driver step is due and 1 is written. The two lines are
// judged separately: "7\n1\n" loses its language, which becomes 0, but keeps its flag, and "4"
// alone keeps language 4 and gets the flag 1.
INSTANTIATE_TEST_SUITE_P(Table, SettingsFiles,
                         ::testing::Values(SettingsCase{"GermanInstalled", "2\n1\n", 2, "2\n1\n"},
                                           SettingsCase{"FrenchNotInstalled", "0\n0\n", 0, "0\n1\n"},
                                           SettingsCase{"Missing", std::nullopt, 0, "0\n0\n"},
                                           SettingsCase{"Empty", "", 0, "0\n1\n"},
                                           SettingsCase{"LanguageOutOfRange", "7\n1\n", 0, "0\n1\n"},
                                           SettingsCase{"NegativeLanguage", "-1\n1\n", 0, "0\n1\n"},
                                           SettingsCase{"Garbage", "abc\nxyz\n", 0, "0\n1\n"},
                                           SettingsCase{"ItalianOneLineNoNewline", "4", 4, "4\n1\n"},
                                           SettingsCase{"WindowsLineEnds", "3\r\n1\r\n", 3, "3\n1\n"},
                                           // As some editors save a UTF-8 file.
                                           SettingsCase{"ByteOrderMarkBeforeGerman",
                                                        "\xEF\xBB\xBF"
                                                        "2\n1\n",
                                                        2, "2\n1\n"},
                                           // A flag that is neither 0 nor 1 is no flag: as a
                                           // line without a number, the step is due.
                                           SettingsCase{"DriversMinusOne", "2\n-1\n", 2, "2\n1\n"},
                                           SettingsCase{"DriversTwo", "2\n2\n", 2, "2\n1\n"},
                                           SettingsCase{"DriversSeven", "2\n7\n", 2, "2\n1\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Installation, MissingSettingsKeepsThePanelsOwnTexts)
{
    ASSERT_GT(StartLoader(0, nullptr), 0);
    // Spelled out instead of taken from LanguageText, so that a wrong entry in that table cannot
    // hide here.
    EXPECT_EQ(state(QUIT).label, "__Quitter");
    EXPECT_EQ(state(SUPPORT).text, SUPPORT_CONTACT_FRENCH);
}

TEST_F(Installation, ChangedLanguageIsWrittenAndRestored)
{
    ASSERT_GT(StartLoader(0, nullptr), 0);
    ASSERT_EQ(ui::ClickControl(MainPanel, LANG_SPANISH), 0);
    EXPECT_EQ(ShutDownLoader(), 0);
    // The flag is still 0 because this run started without a settings file, which does not make
    // the driver step due. The second start below depends on that 0.
    EXPECT_EQ(ReadFile(settingsPath()), "3\n0\n");

    ASSERT_GT(StartLoader(0, nullptr), 0);
    EXPECT_EQ(LanguageIndex, 3);
    EXPECT_EQ(state(QUIT).label, "__Salir");
    // The first run found no file; this one found 0 in its second line, so
    // the driver step was due now, and it ran no program.
    EXPECT_EQ(DriversInstalled, 1);
    EXPECT_EQ(installerRuns(), "");
}

// Where the settings are read from and written to: beside the executable, or
// the user's own folder when the installation is one the user cannot write.
struct SettingsPlaceCase {
    const char* name;
    // nullopt means the file is not created, which is a different case from an empty file.
    std::optional<std::string> beside, user; // the files before the first start
    bool readOnlyInstall;
    int languageShown; // at the first start
    // Here nullopt demands that the file does not exist, so a copy written in the wrong place
    // fails the case.
    std::optional<std::string> besideAfter, userAfter; // after the first run (Italian chosen)
};

void PrintTo(const SettingsPlaceCase& c, std::ostream* os) { *os << c.name; }

class SettingsPlaces : public Installation, public ::testing::WithParamInterface<SettingsPlaceCase> {};

TEST_P(SettingsPlaces, ReadFromTheUsersFolderFirstAndWrittenWhereTheyCanBe)
{
    const SettingsPlaceCase& c = GetParam();
    // The program gets a folder of its own, apart from the user's folder, so that one can be made
    // read-only while the other stays writable.
    const fs::path install = dir.path() / "opt";
    const fs::path config = dir.path() / "config";
    const fs::path userFile = config / "loaderRV2207-KD818" / SETTINGS_FILE;
    fs::create_directories(install);
    fs::create_directories(userFile.parent_path());
    // The files have to be in place before the folder loses its write permission below.
    fs::copy_file(dir.path() / "loaderRV2207-KD818.uir", install / "loaderRV2207-KD818.uir");
    if (c.beside)
        WriteFile((install / SETTINGS_FILE).string(), *c.beside);
    if (c.user)
        WriteFile(userFile.string(), *c.user);
    // Replaces the folder chosen in SetUp, which also holds a copy of the user-interface file;
    // TearDown clears this one too.
    SetProjectDirForTesting(install.string());
    std::error_code ec;
    fs::permissions(config, fs::perms::all, ec);
    fs::permissions(userFile.parent_path(), fs::perms::all, ec);
    // This replaces the mode with 0555. The execute bits stay because a folder cannot be entered
    // without them, and the panel file inside must still be readable.
    if (c.readOnlyInstall)
        fs::permissions(install, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // Root writes anywhere: the runs take an ordinary user's rights, who owns
    // the user folder and not the installation.
    fs::permissions(dir.path(),
                    fs::perms::others_read | fs::perms::others_exec | fs::perms::group_read |
                        fs::perms::group_exec,
                    fs::perm_options::add);
    // Only root can give files away. Under an ordinary account they already belong to the user
    // running the test, and the permissions set above are enough.
    if (geteuid() == 0) {
        std::vector<fs::path> owned{userFile.parent_path()};
        if (c.user)
            owned.push_back(userFile);
        // A read-only installation is left to root together with its settings file, so the
        // ordinary user can neither rewrite that file nor make a new one beside it.
        if (!c.readOnlyInstall) {
            owned.push_back(install);
            if (c.beside)
                owned.push_back(install / SETTINGS_FILE);
        }
        for (const fs::path& p : owned)
            EXPECT_EQ(chown(p.c_str(), OrdinaryUserFiles::USER, OrdinaryUserFiles::USER), 0) << p;
    }
    {
        // The braces bound this object's life: both runs and the checks between them happen under
        // the ordinary user's rights, and the permission change after the block comes once it is
        // destroyed.
        OrdinaryUserFiles asUser(config);
        ASSERT_GT(StartLoader(0, nullptr), 0);
        EXPECT_EQ(LanguageIndex, c.languageShown);
        ASSERT_EQ(ui::ClickControl(MainPanel, LANG_ITALIAN), 0);
        EXPECT_EQ(ShutDownLoader(), 0);

        // Keeps a missing file apart from an empty one, which ReadFile's string alone would not
        // show.
        auto contents = [](const fs::path& p) -> std::optional<std::string> {
            if (!fs::exists(p))
                return std::nullopt;
            return ReadFile(p.string());
        };
        EXPECT_EQ(contents(install / SETTINGS_FILE), c.besideAfter);
        EXPECT_EQ(contents(userFile), c.userAfter);

        // The choice is remembered at the next start, and the driver step is not repeated.
        LanguageIndex = 0;
        // The index was zeroed just before, so the 4 expected next has to come from the file the
        // first run wrote.
        ASSERT_GT(StartLoader(0, nullptr), 0);
        EXPECT_EQ(LanguageIndex, 4);
        EXPECT_EQ(state(QUIT).label, "__Esci");
        EXPECT_EQ(ShutDownLoader(), 0);
    }
    // Entries can be removed only from a folder with write permission, so the owner gets it back
    // before the scratch directory is cleared away.
    fs::permissions(install, fs::perms::owner_all, fs::perm_options::add);
}

// In the third row the file beside the program holds "2\n0\n": German is shown and the 0 makes the
// driver step due. That file cannot be changed, so "4\n1\n" goes to the user's folder. In the last
// row both files exist; the user's language 1 wins over 2, and only the user's file is rewritten
// although the installation is writable.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsPlaces,
    ::testing::Values(SettingsPlaceCase{"WritableInstallKeepsThemBesideTheProgram", std::nullopt,
                                        std::nullopt, false, 0, "4\n0\n", std::nullopt},
                      SettingsPlaceCase{"ReadOnlyInstallFirstRun", std::nullopt, std::nullopt, true, 0,
                                        std::nullopt, "4\n0\n"},
                      SettingsPlaceCase{"ReadOnlyInstallWithAFileBesideTheProgram", "2\n0\n", std::nullopt,
                                        true, 2, "2\n0\n", "4\n1\n"},
                      SettingsPlaceCase{"TheUsersFileComesFirst", "2\n1\n", "1\n1\n", false, 1, "2\n1\n",
                                        "4\n1\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BrokenUir {
    const char* name;
    std::optional<std::string> content; // nullopt: file missing
};

void PrintTo(const BrokenUir& c, std::ostream* os) { *os << c.name; }

class BrokenUserInterfaceFile : public Installation, public ::testing::WithParamInterface<BrokenUir> {};

TEST_P(BrokenUserInterfaceFile, FailsWithNegativeCodeAndTouchesNoSettings)
{
    // SetUp has already copied a good file, so the "Missing" case needs this removal.
    fs::remove(dir.path() / "loaderRV2207-KD818.uir");
    if (GetParam().content)
        WriteFile(dir.file("loaderRV2207-KD818.uir"), *GetParam().content);
    // The 0 in the second line is the telltale: a start that got through would make the driver
    // step due and write 1 back.
    WriteFile(settingsPath(), "0\n0\n");

    EXPECT_LT(LoaderMain(0, nullptr), 0);
    EXPECT_EQ(ReadFile(settingsPath()), "0\n0\n");
    EXPECT_EQ(installerRuns(), "");
}

INSTANTIATE_TEST_SUITE_P(Table, BrokenUserInterfaceFile,
                         ::testing::Values(BrokenUir{"Missing", std::nullopt},
                                           BrokenUir{"NotJson", "panels: {"}, BrokenUir{"Empty", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Installation, EachLanguageSwitchesThePanelTexts)
{
    ASSERT_GT(StartLoader(0, nullptr), 0);
    // Spanish first, then every language, then French again after English.
    for (int language : {3, 0, 1, 2, 3, 4, 1, 0, 0}) {
        // Adds the language to every failure in this round, since the same checks run nine times.
        SCOPED_TRACE(language);
        // The list ends with French twice, so choosing the language already shown is covered too:
        // its button must stay on.
        ASSERT_EQ(ui::ClickControl(MainPanel, LANG_FRENCH + language), 0);
        EXPECT_EQ(LanguageIndex, language);
        EXPECT_EQ(state(QUIT).label, LanguageText[QuitLabel][language]);
        EXPECT_EQ(state(DURATION).text, std::string(LanguageText[DurationWord][language]) + " : 4 " +
                                            LanguageText[MinutesWord][language]);
        EXPECT_EQ(state(BATTERY).label, LanguageText[BatteryWarning][language]);
        EXPECT_EQ(state(REMAINING).label, LanguageText[RemainingLabel][language]);
        // French has a contact text of its own; the other four languages share one.
        EXPECT_EQ(state(SUPPORT).text, language == 0 ? SUPPORT_CONTACT_FRENCH : SUPPORT_CONTACT_OTHER);
        EXPECT_EQ(radiosOn(), std::vector<int>{LANG_FRENCH + language});
    }
    // The literal is in two pieces because a hex escape takes every hex digit that follows, and
    // the next letter, e, is one. The accented letter is the single byte E9, not a UTF-8 pair.
    EXPECT_EQ(state(DURATION).text, "Dur\xE9"
                                    "e : 4 minutes");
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
        // The handler is called directly, since a click would deliver a commit. Had it acted on
        // the event, LanguageIndex would be 2.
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
    // 0 means no popup is open, so neither call above brought up the question about quitting.
    EXPECT_EQ(ui::GetActivePopup(), 0);
}

struct IntervalCase {
    // Kept as text because it is pasted into the file as it stands, which avoids any change from
    // formatting a number.
    const char* interval; // as written in the user-interface file
    int ticksPerSecond;
};

class TimerInterval : public Installation, public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(TimerInterval, TicksPerSecondComeFromThePanel)
{
    std::string uir = ReadFile(dir.file("loaderRV2207-KD818.uir"));
    // Must match the file character for character, including spacing and the order of the keys.
    const std::string shipped = "\"kind\": \"timer\", \"interval\": 0.1,";
    size_t at = uir.find(shipped);
    // This has to stop the test: replace would throw if it were given npos as a position.
    ASSERT_NE(at, std::string::npos) << "the timer's entry has changed shape";
    uir.replace(at, shipped.size(),
                std::string("\"kind\": \"timer\", \"interval\": ") + GetParam().interval + ",");
    WriteFile(dir.file("loaderRV2207-KD818.uir"), uir);

    // Clears the value left by an earlier start, so the number checked below must come from this
    // one.
    TicksPerSecond = 0;
    ASSERT_GT(StartLoader(0, nullptr), 0);
    EXPECT_EQ(TicksPerSecond, GetParam().ticksPerSecond);
}

// The expected count is one second divided by the interval, to the nearest whole number: 0.3 gives
// 3.33 and so 3, 0.15 gives 6.67 and so 7. An interval of 2 gives 0.5 and is expected as 1, not 0.
INSTANTIATE_TEST_SUITE_P(Table, TimerInterval,
                         ::testing::Values(IntervalCase{"0.1", 10}, IntervalCase{"0.3", 3},
                                           IntervalCase{"2", 1}, IntervalCase{"0.15", 7},
                                           IntervalCase{"1", 1}));

TEST(Settings, AFileThatCannotBeWrittenIsLeftAlone)
{
    // Declared before asUser and therefore destroyed after it, so the folder is removed once the
    // ordinary user's rights have been given up.
    TempDir dir;
    OrdinaryUserFiles asUser(dir.path()); // root would write through every permission
    std::string path = dir.file("loaderRV2207-KD818.ini");
    WriteFile(path, "2\n1\n");
    chmod(dir.path().c_str(), 0555); // no new file may be created beside it

    // The file itself is writable: it is rewritten in place.
    EXPECT_TRUE(WriteSettings(path, 4, 1));
    EXPECT_EQ(ReadFile(path), "4\n1\n");

    // A read-only file in a read-only folder cannot be written at all.
    chmod(path.c_str(), 0444);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(WriteSettings(path, 3, 0));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "loaderRV2207-KD818: settings file " + path + " is read-only: left as it is\n");
    EXPECT_EQ(ReadFile(path), "4\n1\n");
    // Gives the folder its write permission back so that it can be emptied at the end. The file
    // may stay read-only, as deleting it depends on the folder's mode.
    chmod(dir.path().c_str(), 0755);

    ::testing::internal::CaptureStderr();
    // The parent folder is not created on the way; its absence is reported with the system's own
    // words and the result is false.
    EXPECT_FALSE(WriteSettings(dir.file("no-such-dir/loaderRV2207-KD818.ini"), 1, 1));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "loaderRV2207-KD818: settings file " + dir.file("no-such-dir/loaderRV2207-KD818.ini") +
                  " cannot be written: No such file or directory\n");
    // No temporary is left behind either way.
    int files = 0;
    for (auto& entry : fs::directory_iterator(dir.path())) {
        (void)entry;
        ++files;
    }
    // The one entry is the settings file itself; a leftover temporary would make it two.
    EXPECT_EQ(files, 1);
}

class InstallerArguments : public Installation, public ::testing::WithParamInterface<const char*> {};

TEST_P(InstallerArguments, DirectoryReachesTheInstallerAsOneArgument)
{
    std::string projectDir = dir.file(GetParam());
    fs::create_directories(projectDir);
    // The list is compared element by element: whatever the folder's name contains, it must appear
    // unchanged inside the fifth element, with no quoting or escaping added.
    EXPECT_EQ(DriverInstallerArguments(projectDir),
              (std::vector<std::string>{"rundll32.exe", "setupapi.dll,InstallHinfSection", "DefaultInstall",
                                        "0", projectDir + "/driverUSB/RV2209_RV2207_KD818_usb_cdc.inf"}));
    EXPECT_FALSE(fs::exists(dir.file("pwned")));
}

// Each value is a legal name for a single folder, since none contains a slash, and each holds
// characters a shell would split on or interpret. For "semi;touch pwned" the last argument has to
// keep the semicolon and the space.
INSTANTIATE_TEST_SUITE_P(ShellCharacters, InstallerArguments,
                         ::testing::Values("with spaces", "quote\"s and 'apostrophes'", "semi;touch pwned",
                                           "amp & touch pwned &", "$(touch pwned)", "`touch pwned`"));

} // namespace
