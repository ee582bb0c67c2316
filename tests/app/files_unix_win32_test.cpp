// The settings file on Windows, under Wine, where Linux has put what a
// Windows program cannot make there itself (tests/app/files_unix_fixture.sh,
// a CTest fixture, makes it in LOADER_UNIX_FIXTURE_DIR before these tests):
// a link is written through to the file it names and a read-only file behind
// one is left alone with the link's target named; in a folder that takes no
// new file the settings file is rewritten in place, and a new one is refused.
#include "base/settings.h"
#include "base/text_win32.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string Utf8(const fs::path& path) { return Utf8FromWide(path.wstring()); }

const std::string PREFIX = "loaderRV2207-KD818: settings file ";

// A path on the build machine: Wine's Z: drive is its root.
fs::path Fixture(const std::wstring& relative)
{
    return fs::absolute(fs::path(LOADER_UNIX_FIXTURE_DIR) / relative).make_preferred();
}

std::string ReadBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Names in `dir` that a writer's temporary file would have: "<file>.*".
std::vector<std::wstring> TemporaryFiles(const fs::path& dir, const std::wstring& file)
{
    std::vector<std::wstring> names;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().wstring().starts_with(file + L"."))
            names.push_back(entry.path().filename().wstring());
    return names;
}

struct UnixCase {
    const char* name;
    std::wstring folder; // in the fixture; the settings file is written there
    bool written;
    std::function<std::string()> stderrTail; // after "<prefix><path>"; "" for nothing
    std::wstring dataFile; // in the fixture: where the text lives afterwards ("" for none)
    std::string after; // its content afterwards
};

void PrintTo(const UnixCase& c, std::ostream* os) { *os << c.name; }

class UnixMade : public ::testing::TestWithParam<UnixCase> {};

TEST_P(UnixMade, SettingsAreWrittenWhereTheyCanBe)
{
    const UnixCase& c = GetParam();
    ASSERT_TRUE(fs::is_directory(Fixture(L""))) << "no fixture: run through ctest";
    const fs::path dir = Fixture(c.folder);
    const std::string path = Utf8(dir / SETTINGS_FILE);

    ::testing::internal::CaptureStderr();
    const bool written = WriteSettings(path, 4, 1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(written, c.written);
    const std::string tail = c.stderrTail();
    EXPECT_EQ(err, tail.empty() ? "" : PREFIX + path + tail + "\n");
    if (!c.dataFile.empty()) {
        const fs::path data = Fixture(c.dataFile);
        EXPECT_EQ(ReadBytes(data), c.after);
        EXPECT_EQ(TemporaryFiles(data.parent_path(), data.filename().wstring()), std::vector<std::wstring>{});
        int language = -9, drivers = -9;
        EXPECT_TRUE(ReadSettings(path, &language, &drivers));
        EXPECT_EQ(std::to_string(language) + "\n" + std::to_string(drivers) + "\n", c.after);
    } else {
        EXPECT_FALSE(fs::exists(dir / SETTINGS_FILE));
    }
    EXPECT_EQ(TemporaryFiles(dir, fs::path(SETTINGS_FILE).wstring()), std::vector<std::wstring>{});
}

std::function<std::string()> Says(const std::string& tail)
{
    return [tail] { return tail; };
}

INSTANTIATE_TEST_SUITE_P(
    Made, UnixMade,
    ::testing::Values(
        // Were the link replaced by a file, real.ini would still hold the old text.
        UnixCase{"LinkIsWrittenThrough", L"link", true, Says(""), L"link\\shared\\real.ini", "4\n1\n"},
        UnixCase{"ReadOnlyFileBehindALink", L"link\\read-only", false,
                 [] {
                     return " (link to " + Utf8(Fixture(L"link\\shared\\locked.ini")) +
                            ") is read-only: left as it is";
                 },
                 L"link\\shared\\locked.ini", "0\n0\n"},
        UnixCase{"FolderThatTakesNoNewFileGetsItRewrittenInPlace", L"closed", true, Says(""),
                 L"closed\\loaderRV2207-KD818.ini", "4\n1\n"},
        UnixCase{"NewFileInAFolderThatTakesNone", L"closed-empty", false,
                 [] { return " cannot be written: " + SystemErrorText(ERROR_ACCESS_DENIED); }, L"", ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
