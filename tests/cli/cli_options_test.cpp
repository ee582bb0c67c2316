// The command line's options and exit codes, read without running an update:
// each row is a command line and what it comes to (go on with these options,
// or the exit code and what is printed). In the fast loop.
#include "cli/cli_options.h"
#include "cli/exit_codes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Calls the option parser, the language lookup and the two exit-code functions directly and
// compares their results with tables of expected values. A parser row goes through the fixture's
// Parse, which builds an argv and leaves the options and both texts in the fixture for the test
// body to check. Two separate tests look at the option values themselves, once with most options
// given and once with none. The last tables fix how an update's verdict becomes an exit code and
// which of two codes wins.
constexpr int GO_ON = -1; // ParseCliOptions: run with the options read

// The name becomes part of the test's name, so it must be unique in the table and made of letters
// and digits.
struct OptionsRow {
    const char* name;
    std::vector<std::string> args; // after the program's name
    int code; // GO_ON, or the exit code
    const char* said; // in what is printed (out for 0, err otherwise); "" for GO_ON
};

class CliOptionsTable : public ::testing::TestWithParam<OptionsRow> {
protected:
    // Builds an argv as main would receive it. The parser takes writable char pointers, so the
    // arguments are first copied into strings owned here, and those strings live only until the
    // call returns.
    int Parse(const std::vector<std::string>& args)
    {
        std::vector<std::string> words{"loaderRV2207-KD818-cli"};
        // All words must be in place before any pointer is taken: a later insertion could
        // reallocate the vector, move the strings and leave argv dangling.
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        // Like main's argv, the array ends in a null that argc does not count. For {"--port"}
        // there are 2 words and 3 pointers, so argc is 2 and argv[2] is null.
        argv.push_back(nullptr);
        return ParseCliOptions(static_cast<int>(words.size()), argv.data(), options, out, err);
    }

    // GoogleTest builds a new fixture for each row, so options and texts start fresh and nothing
    // carries over from the row before.
    CliOptions options;
    std::string out, err;
};

TEST_P(CliOptionsTable, ComesToItsCodeAndSaysWhy)
{
    const OptionsRow& row = GetParam();
    // The check does not stop the test, and the branches below follow the row's expected code, not
    // the returned one. A wrong code therefore still gets its texts compared, and both are
    // printed.
    EXPECT_EQ(Parse(row.args), row.code) << "out: " << out << "\nerr: " << err;
    if (row.code == GO_ON) {
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, "");
    } else if (row.code == CLI_EXIT_SUCCESS) {
        // Only a fragment is searched for, so the rest of the help or version text can change
        // without touching the table.
        EXPECT_NE(out.find(row.said), std::string::npos) << out;
        EXPECT_EQ(err, "");
    } else {
        // For an error only err is examined; what out holds is left open.
        EXPECT_NE(err.find(row.said), std::string::npos) << err;
    }
}

// Rows sit on both sides of a rule: a wait of 2.5 goes on while "soon" and -5 are usage errors,
// and "de" goes on while "DE" and "nl" are refused. Add a new option's accepted and refused forms
// together.
INSTANTIATE_TEST_SUITE_P(
    Lines, CliOptionsTable,
    ::testing::Values(OptionsRow{"Nothing", {}, GO_ON, ""},
                      OptionsRow{"Help", {"--help"}, CLI_EXIT_SUCCESS, "130  interrupted"},
                      OptionsRow{"Version", {"--version"}, CLI_EXIT_SUCCESS, "loaderRV2207-KD818-cli "},
                      OptionsRow{"UnknownOption", {"--bogus"}, CLI_EXIT_USAGE, "--bogus"},
                      OptionsRow{"PortWithNoValue", {"--port"}, CLI_EXIT_USAGE, "--port"},
                      OptionsRow{"WaitNotANumber", {"--wait", "soon"}, CLI_EXIT_USAGE, "--wait"},
                      OptionsRow{"WaitNegative", {"--wait", "-5"}, CLI_EXIT_USAGE, "--wait"},
                      OptionsRow{"WaitFractional", {"--wait", "2.5"}, GO_ON, ""},
                      OptionsRow{"LanguageKnown", {"--lang", "de"}, GO_ON, ""},
                      OptionsRow{"LanguageUnknown", {"--lang", "nl"}, CLI_EXIT_USAGE, "--lang"},
                      OptionsRow{"LanguageInCapitals", {"--lang", "DE"}, CLI_EXIT_USAGE, "--lang"},
                      OptionsRow{"ListPorts", {"--list-ports"}, GO_ON, ""},
                      OptionsRow{"ListPortsWithAPort",
                                 {"--list-ports", "--port", "COM3"},
                                 CLI_EXIT_USAGE,
                                 "--list-ports takes no --port, --image or --repeat"},
                      OptionsRow{"ListPortsWithAnImage",
                                 {"--list-ports", "--image", "a.bin"},
                                 CLI_EXIT_USAGE,
                                 "--list-ports takes no"},
                      OptionsRow{"ListPortsWithRepeat",
                                 {"--list-ports", "--repeat"},
                                 CLI_EXIT_USAGE,
                                 "--list-ports takes no"},
                      OptionsRow{"RepeatWithNoPort", {"--repeat"}, CLI_EXIT_USAGE, "--repeat needs --port"},
                      OptionsRow{"RepeatOnAPort", {"--repeat", "--port", "COM3"}, GO_ON, ""},
                      OptionsRow{"EverythingAtOnce",
                                 {"--port", "COM3", "--port", "/dev/ttyACM0", "--image", "a.bin", "--wait",
                                  "10", "--json", "--lang", "it", "--report-dir", "reports", "--no-report"},
                                 GO_ON,
                                 ""}),
    [](const auto& info) { return std::string(info.param.name); });

// What a line that goes on leaves for the run.
TEST(CliOptions, ValuesAreKeptAsGiven)
{
    // Two ports together with --repeat: the rule that --repeat needs --port does not limit it to
    // one.
    std::vector<std::string> words{"loaderRV2207-KD818-cli",
                                   "--port",
                                   "COM3",
                                   "--port",
                                   "/dev/ttyACM0",
                                   "--image",
                                   "a.bin",
                                   "--wait",
                                   "2.5",
                                   "--json",
                                   "--lang",
                                   "it",
                                   "--report-dir",
                                   "reports",
                                   "--no-report",
                                   "--repeat"};
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    CliOptions options;
    std::string out, err;
    // No closing null was pushed here, so argv's own size is the right argc, unlike in Parse. The
    // assertion stops the test on failure, since the values below would mean nothing.
    ASSERT_EQ(ParseCliOptions(static_cast<int>(argv.size()), argv.data(), options, out, err), GO_ON) << err;
    // The ports must come out in the order they were given.
    EXPECT_EQ(options.ports, (std::vector<std::string>{"COM3", "/dev/ttyACM0"}));
    EXPECT_EQ(options.image, "a.bin");
    EXPECT_DOUBLE_EQ(options.waitSeconds, 2.5);
    EXPECT_TRUE(options.json);
    EXPECT_EQ(options.language, "it");
    EXPECT_EQ(options.reportDir, "reports");
    EXPECT_TRUE(options.noReport);
    EXPECT_TRUE(options.repeat);
    // Neither of these two was set by the line above, so they must still be false.
    EXPECT_FALSE(options.listPorts);
    EXPECT_FALSE(options.child);
}

TEST(CliOptions, DefaultsWhenNothingIsGiven)
{
    // A writable array, because a string literal cannot be passed as a char pointer.
    char name[] = "loaderRV2207-KD818-cli";
    char* argv[] = {name, nullptr};
    CliOptions options;
    std::string out, err;
    ASSERT_EQ(ParseCliOptions(1, argv, options, out, err), GO_ON);
    EXPECT_TRUE(options.ports.empty()) << "every port is scanned";
    EXPECT_EQ(options.image, "");
    // A negative value marks "not given". It cannot be confused with a user's -5, which the table
    // above expects to be refused.
    EXPECT_LT(options.waitSeconds, 0) << "the wait's default is the run's to choose";
    // One expectation covers five flags: it fails if one of them is true, but does not tell which.
    EXPECT_FALSE(options.json || options.repeat || options.listPorts || options.noReport || options.child);
    EXPECT_EQ(options.language, "");
}

// ---- --lang's codes ----

struct LanguageRow {
    const char* code;
    int index; // LanguageIndex, -1: none
};

class LanguageCodes : public ::testing::TestWithParam<LanguageRow> {};

// The index selects a column of the language table, so reordering those columns without changing
// the lookup would give users the wrong language.
TEST_P(LanguageCodes, NameTheLanguageTablesColumn)
{
    EXPECT_EQ(LanguageOfCode(GetParam().code), GetParam().index);
}

// Matching is exact: "en" gives 1 but "EN" gives -1, the same as an unknown or empty code.
INSTANTIATE_TEST_SUITE_P(Codes, LanguageCodes,
                         ::testing::Values(LanguageRow{"fr", 0}, LanguageRow{"en", 1}, LanguageRow{"de", 2},
                                           LanguageRow{"es", 3}, LanguageRow{"it", 4}, LanguageRow{"", -1},
                                           LanguageRow{"EN", -1}, LanguageRow{"nl", -1}),
                         [](const auto& info) {
                             // GoogleTest refuses an empty test name, so the row with the empty
                             // code is called "none".
                             return std::string(*info.param.code ? info.param.code : "none");
                         });

// ---- exit codes ----

struct VerdictRow {
    const char* name;
    UpdateStage stage;
    bool eraseStarted;
    int code;
};

class VerdictExitCode : public ::testing::TestWithParam<VerdictRow> {};

TEST_P(VerdictExitCode, SaysWhatTheInstrumentWasLeftIn)
{
    // Only the stage and the erase flag are set; the verdict's other fields keep their defaults,
    // so the expected code must not depend on them.
    UpdateVerdict verdict;
    verdict.stage = GetParam().stage;
    verdict.eraseStarted = GetParam().eraseStarted;
    EXPECT_EQ(ExitCodeFor(verdict), GetParam().code);
}

// LineLost and Silent appear with the erase flag both false and true and give the same code each
// time. Interrupted keeps its own code although its row has the erase started.
INSTANTIATE_TEST_SUITE_P(
    Verdicts, VerdictExitCode,
    ::testing::Values(VerdictRow{"Success", UpdateStage::Success, true, CLI_EXIT_SUCCESS},
                      VerdictRow{"Untouched", UpdateStage::Untouched, false, CLI_EXIT_UNTOUCHED},
                      // Once "START" has gone out only a refused START is known to leave the
                      // instrument untouched.
                      VerdictRow{"SilentBeforeTheErase", UpdateStage::Silent, false, CLI_EXIT_ERASED},
                      VerdictRow{"LineLostBeforeTheErase", UpdateStage::LineLost, false, CLI_EXIT_ERASED},
                      VerdictRow{"StateUnknown", UpdateStage::StateUnknown, false, CLI_EXIT_ERASED},
                      VerdictRow{"Interrupted", UpdateStage::Interrupted, true, CLI_EXIT_INTERRUPTED},
                      VerdictRow{"Erased", UpdateStage::Erased, true, CLI_EXIT_ERASED},
                      VerdictRow{"StoppedAtABlock", UpdateStage::StoppedAtBlock, true, CLI_EXIT_ERASED},
                      VerdictRow{"LineLostDuringTheErase", UpdateStage::LineLost, true, CLI_EXIT_ERASED},
                      VerdictRow{"SilentDuringTheErase", UpdateStage::Silent, true, CLI_EXIT_ERASED}),
    [](const auto& info) { return std::string(info.param.name); });

// Several ports: the parent's code is its worst child's, in this order (an
// instrument left without firmware first; a code of nobody's, from a child
// that crashed, just below it).
TEST(WorseExitCode, OrdersEveryPairAsTheTableSays)
{
    // A code's position is its rank, not its numeric value: 139 stands below CLI_EXIT_ERASED here.
    // A new exit code needs a place in this list to have its order checked.
    const std::vector<int> bestFirst{CLI_EXIT_SUCCESS,
                                     CLI_EXIT_NO_BOOTLOADER,
                                     CLI_EXIT_UNTOUCHED,
                                     CLI_EXIT_IMAGE,
                                     CLI_EXIT_USAGE,
                                     CLI_EXIT_INTERRUPTED,
                                     139,
                                     CLI_EXIT_ERASED};
    // All 8 x 8 = 64 ordered pairs are tried, so each code also meets itself and swapping the
    // arguments must not change the answer.
    for (std::size_t i = 0; i < bestFirst.size(); ++i) {
        for (std::size_t j = 0; j < bestFirst.size(); ++j) {
            // The larger index is the worse code: positions 2 and 5 give CLI_EXIT_INTERRUPTED,
            // whichever of the two comes first.
            const int worse = bestFirst[std::max(i, j)];
            EXPECT_EQ(WorseExitCode(bestFirst[i], bestFirst[j]), worse)
                << bestFirst[i] << " and " << bestFirst[j];
        }
    }
}

} // namespace
