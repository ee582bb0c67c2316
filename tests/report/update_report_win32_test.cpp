// Where the reports go on Windows: the account's local application data
// folder, as the variable the loader reads (through GetEnvironmentVariableW)
// names it.
#include "report/update_report.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Checks the report folder against a table of values for one environment variable. Each row saves
// the variable, replaces or removes it, asks for the folder, then restores it before comparing.
// The variable belongs to the whole process, so rows must not run concurrently in it.
const wchar_t* const VARIABLE = L"LOCALAPPDATA";

std::optional<std::wstring> Read()
{
    const DWORD size = GetEnvironmentVariableW(VARIABLE, nullptr, 0);
    if (size == 0)
        return std::nullopt;
    std::wstring value(size, L'\0');
    // The first call counts the terminator and this one does not: six characters give size 7, then
    // length 6. Without the resize a stray null would stay at the end.
    value.resize(GetEnvironmentVariableW(VARIABLE, value.data(), size));
    return value;
}

void Write(const std::optional<std::wstring>& value)
{
    // A null pointer removes the variable, which differs from setting it to empty text.
    SetEnvironmentVariableW(VARIABLE, value ? value->c_str() : nullptr);
}

struct DirRow {
    const char* name;
    std::optional<std::wstring> local;
    std::string dir;
};

// GoogleTest finds this by argument lookup and prints the row's name in place of its raw bytes.
void PrintTo(const DirRow& row, std::ostream* out) { *out << row.name; }

class DefaultReportDirTest : public ::testing::TestWithParam<DirRow> {};

TEST_P(DefaultReportDirTest, FollowsLocalAppData)
{
    const std::optional<std::wstring> previous = Read();
    Write(GetParam().local);
    const std::string dir = DefaultReportDir();
    Write(previous);
    EXPECT_EQ(dir, GetParam().dir);
}

INSTANTIATE_TEST_SUITE_P(
    Environment, DefaultReportDirTest,
    ::testing::Values(DirRow{"Set", L"C:\\Users\\tech\\AppData\\Local",
                             "C:\\Users\\tech\\AppData\\Local\\loaderRV2207-KD818\\reports"},
                      DirRow{"TrailingSeparator", L"C:\\Users\\tech\\AppData\\Local\\",
                             "C:\\Users\\tech\\AppData\\Local\\loaderRV2207-KD818\\reports"},
                      DirRow{"NotAscii", L"D:\\Zo\u00EB", "D:\\Zo\xC3\xAB\\loaderRV2207-KD818\\reports"},
                      DirRow{"Unset", std::nullopt, ""}, DirRow{"Relative", L"AppData\\Local", ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
