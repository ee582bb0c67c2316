// The executables' resources (resources/windows/): the version each built
// program states (the window's and the command line's, read from their .exe
// files as Explorer reads them); and, linked into this test program as into
// the loader, the icon in every size Windows asks for and a manifest that the
// system acts on (Common Controls 6, per-monitor DPI awareness, UTF-8 code
// page).
#include "base/paths.h"
#include "base/text_win32.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cwctype>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& text) { return Utf8FromWide(text); }

std::vector<unsigned char> VersionInfoOf(const std::wstring& file)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    std::vector<unsigned char> data(size);
    if (size == 0 || !GetFileVersionInfoW(file.c_str(), 0, size, data.data()))
        return {};
    return data;
}

std::wstring VersionString(std::vector<unsigned char>& info, const wchar_t* name)
{
    void* value = nullptr;
    UINT length = 0;
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(info.data(), key.c_str(), &value, &length) || length == 0)
        return L"(none)";
    return static_cast<const wchar_t*>(value);
}

// One row per program the product folder holds: the test's name, its file and
// what Explorer shows as its description.
struct Program {
    const char* name;
    const char* file;
    const wchar_t* description;
};

const Program PROGRAMS[] = {
    {"Window", "loaderRV2207-KD818.exe", L"Loader for RV2207/RV2209/KD818"},
    {"CommandLine", "loaderRV2207-KD818-cli.exe", L"Command-line loader for RV2207/RV2209/KD818"},
};

void PrintTo(const Program& program, std::ostream* out) { *out << program.file; }

class ProgramVersion : public testing::TestWithParam<Program> {};

TEST_P(ProgramVersion, IsTheProjectsWithTheProgramsOwnNames)
{
    const Program& program = GetParam();
    const std::filesystem::path exe = std::filesystem::path(LOADER_OUTPUT_DIR) / program.file;
    auto info = VersionInfoOf(exe.wstring());
    ASSERT_FALSE(info.empty()) << exe.string() << " has no version information";
    // The same text as the window's title shows ("version 1.08").
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", PROGRAM_VERSION);
    const std::wstring version(text, text + std::char_traits<char>::length(text));
    const std::wstring file(program.file, program.file + std::char_traits<char>::length(program.file));
    EXPECT_EQ(VersionString(info, L"FileVersion"), version);
    EXPECT_EQ(VersionString(info, L"ProductVersion"), version);
    EXPECT_EQ(VersionString(info, L"ProductName"), L"loaderRV2207-KD818");
    EXPECT_EQ(VersionString(info, L"FileDescription"), program.description);
    EXPECT_EQ(VersionString(info, L"OriginalFilename"), file);
    EXPECT_EQ(VersionString(info, L"InternalName"), file.substr(0, file.size() - 4)); // without ".exe"

    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", &value, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    const int major = static_cast<int>(PROGRAM_VERSION);
    const int minor = static_cast<int>(PROGRAM_VERSION * 100 + 0.5) - major * 100;
    EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), major);
    EXPECT_EQ(LOWORD(fixed->dwFileVersionMS), minor);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramVersion, testing::ValuesIn(PROGRAMS),
                         [](const testing::TestParamInfo<Program>& row) {
                             return std::string(row.param.name);
                         });

#pragma pack(push, 2)
struct IconDirEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
};
struct IconDir {
    WORD reserved, type, count;
    IconDirEntry entries[1];
};
#pragma pack(pop)

TEST(ExecutableResources, IconHoldsEverySizeInFullColour)
{
    HRSRC group = FindResourceW(nullptr, MAKEINTRESOURCEW(1), RT_GROUP_ICON);
    ASSERT_NE(group, nullptr);
    const auto* dir = static_cast<const IconDir*>(LockResource(LoadResource(nullptr, group)));
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(dir->type, 1);
    std::set<int> sizes;
    for (int i = 0; i < dir->count; ++i) {
        const IconDirEntry& e = dir->entries[i];
        const int size = e.width == 0 ? 256 : e.width; // 0 stands for 256
        EXPECT_EQ(e.width, e.height);
        EXPECT_EQ(e.bitCount, 32) << size << " px";
        sizes.insert(size);
        // Each image is there and loads as an icon of its size.
        HRSRC image = FindResourceW(nullptr, MAKEINTRESOURCEW(e.id), RT_ICON);
        ASSERT_NE(image, nullptr) << size << " px";
        EXPECT_EQ(SizeofResource(nullptr, image), e.bytes);
        HICON icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                   size, size, LR_DEFAULTCOLOR));
        EXPECT_NE(icon, nullptr) << size << " px";
        if (icon)
            DestroyIcon(icon);
    }
    EXPECT_EQ(sizes, (std::set<int>{LOADER_ICON_SIZES}));
}

TEST(ExecutableResources, ManifestBringsCommonControls6)
{
    // Without the manifest's dependency the system directory's version 5
    // loads; with it, the side-by-side assembly of version 6 (whose
    // DllGetVersion says 5.81 under Wine, so the file is what tells).
    HMODULE comctl = LoadLibraryW(L"comctl32.dll");
    ASSERT_NE(comctl, nullptr);
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(comctl, path.data(), static_cast<DWORD>(path.size())));
    FreeLibrary(comctl);
    for (wchar_t& c : path)
        c = static_cast<wchar_t>(towlower(c));
    EXPECT_NE(path.find(L"\\winsxs\\"), std::wstring::npos) << Utf8(path);
    EXPECT_NE(path.find(L"microsoft.windows.common-controls_6595b64144ccf1df_6."), std::wstring::npos)
        << Utf8(path);
}

TEST(ExecutableResources, ManifestMakesTheProgramPerMonitorDpiAwareWithUtf8)
{
    // Per-monitor awareness: version 2 where the system has it, version 1
    // before. Wine 8 has no version 2 (GetAwarenessFromDpiAwarenessContext of
    // its context gives -1) and takes the manifest's second choice.
    EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()),
              DPI_AWARENESS_PER_MONITOR_AWARE);
    EXPECT_EQ(GetACP(), 65001u);
}

} // namespace
