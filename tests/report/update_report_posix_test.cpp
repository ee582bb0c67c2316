// Where the reports go on Linux, and a reports' folder this account may not
// write.
#include "report/update_report.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

// Sets (or removes) an environment variable for as long as it lives.
class ScopedVariable {
public:
    // The old value is saved before the new one is set. A variable that did not exist is
    // remembered as nullopt, so the destructor removes it again and does not leave it empty.
    ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name)
    {
        // Copied into a string at once, because the pointer from getenv may no longer hold after
        // setenv or unsetenv.
        if (const char* old = std::getenv(name))
            previous_ = old;
        Set(value);
    }
    ~ScopedVariable() { Set(previous_); }
    // A copy would restore the variable a second time, at the wrong moment.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void Set(const std::optional<std::string>& value)
    {
        // nullopt removes the variable, while an empty string sets it to nothing. The StateUnset
        // and StateEmpty rows need both.
        if (value)
            ::setenv(name_, value->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
    const char* name_;
    std::optional<std::string> previous_;
};

struct DirRow {
    const char* name;
    std::optional<std::string> state; // XDG_STATE_HOME
    std::optional<std::string> home; // HOME
    std::string dir;
};

void PrintTo(const DirRow& row, std::ostream* out) { *out << row.name; }

class DefaultReportDirTest : public ::testing::TestWithParam<DirRow> {};

TEST_P(DefaultReportDirTest, FollowsTheStateFolder)
{
    ScopedVariable state("XDG_STATE_HOME", GetParam().state);
    ScopedVariable home("HOME", GetParam().home);
    EXPECT_EQ(DefaultReportDir(), GetParam().dir);
}

// An empty or relative XDG_STATE_HOME is passed over in favour of HOME. If HOME is missing or
// relative as well, the result is an empty path, never one that depends on the working directory.
INSTANTIATE_TEST_SUITE_P(Environment, DefaultReportDirTest,
                         ::testing::Values(DirRow{"StateSet", "/srv/state", "/home/tech",
                                                  "/srv/state/loaderRV2207-KD818/reports"},
                                           DirRow{"StateUnset", std::nullopt, "/home/tech",
                                                  "/home/tech/.local/state/loaderRV2207-KD818/reports"},
                                           DirRow{"StateEmpty", "", "/home/tech",
                                                  "/home/tech/.local/state/loaderRV2207-KD818/reports"},
                                           DirRow{"StateRelative", "state", "/home/tech",
                                                  "/home/tech/.local/state/loaderRV2207-KD818/reports"},
                                           DirRow{"NoHomeEither", std::nullopt, std::nullopt, ""},
                                           DirRow{"RelativeHome", "state", "home/tech", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder that takes no new file: the reason comes back and no temporary
// file or index is left in it.
TEST(WriteUpdateReportPosix, ReadOnlyFolderLeavesNoFile)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into a read-only folder";
    TempDir temp;
    const std::filesystem::path dir = temp.path() / "reports";
    std::filesystem::create_directory(dir);
    // Without the write right no file can be created in the folder, though it can still be listed
    // for the check below.
    std::filesystem::permissions(dir,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    UpdateReport report;
    report.portName = "/dev/ttyACM0";
    std::string error;
    EXPECT_FALSE(WriteUpdateReport(report, dir.string(), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    // The expectations above do not end the test when they fail, so the folder always gets its
    // rights back before `temp` goes.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
}

} // namespace
