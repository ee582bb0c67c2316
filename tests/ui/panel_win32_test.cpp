// The Win32 renderer where the shared panel suite cannot look: the windows'
// own texts (shortcut notation, Windows-1252 through the W functions), the
// Alt+letter shortcuts through the message loop, positions and sizes at the
// window's DPI, the PNG's size, and calls from a worker carried out in order
// on the user-interface thread through the wake-up.
#include "app/controls.h"
#include "ui/panel.h"
#include "ui/panel_observe.h"
#include "ui/renderer_win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// <windows.h> defines the language identifiers as macros; here they are the
// panel's control numbers.
#undef LANG_FRENCH
#undef LANG_GERMAN

namespace {

using namespace ui;
namespace mp = ui::main_panel;
using ui::detail::ControlWindowForTesting;
using ui::detail::PanelWindowForTesting;

std::vector<int> commits;

int RecordCommit(int, int control, int event)
{
    if (event == EVENT_COMMIT)
        commits.push_back(control);
    return 0;
}

int Ignore(int, int) { return 0; }

std::wstring WindowText(HWND w)
{
    wchar_t buf[1024] = {};
    GetWindowTextW(w, buf, 1024);
    return buf;
}

std::string Utf8Of(const std::wstring& s)
{
    std::string out;
    for (wchar_t ch : s) {
        const auto c = static_cast<std::uint32_t>(ch);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

class Win32Panel : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(InitUserInterface(0, nullptr), 0);
        RegisterControlCallback("Transfert", RecordCommit);
        RegisterControlCallback("Langue", RecordCommit);
        RegisterPanelCallback("Sortir", Ignore);
    }
    void SetUp() override
    {
        commits.clear();
        main_ = LoadPanel(0, LOADER_UIR_FILE, PANEL_MAIN);
        ASSERT_GT(main_, 0);
        ASSERT_EQ(DisplayPanel(main_), 0);
        window_ = PanelWindowForTesting(main_);
        ASSERT_NE(window_, nullptr);
    }
    void TearDown() override { DiscardPanel(main_); }

    int main_ = 0;
    HWND window_ = nullptr;
};

// The file's "__" marker is the Windows "&" on the button, a literal "&" is
// "&&"; Alt and the marked letter, through the message loop, press that button
// (and no other), unless it is dimmed.
TEST_F(Win32Panel, ShortcutLettersPressTheirButtonWithAlt)
{
    const struct {
        int control;
        const char* label;
        const wchar_t* shown;
        wchar_t letter;
        bool dimmed;
        bool pressed;
    } cases[] = {
        {mp::QUIT, "__Quitter", L"&Quitter", L'q', false, true},
        {mp::QUIT, "Save & __Quit", L"Save && &Quit", L'q', false, true},
        {mp::STOP, "S__top", L"S&top", L't', false, true},
        {mp::START, "__Start", L"&Start", L's', false, true},
        {mp::START, "__Start", L"&Start", L's', true, false},
        {mp::START, "Start & go", L"Start && go", L'g', false, false},
        {mp::LANG_GERMAN, "__Deutsch", L"&Deutsch", L'd', false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        commits.clear();
        ASSERT_EQ(SetCtrlLabel(main_, c.control, c.label), 0);
        ASSERT_EQ(SetCtrlDimmed(main_, c.control, c.dimmed), 0);
        HWND button = ControlWindowForTesting(main_, c.control);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(WindowText(button), c.shown);
        ASSERT_EQ(SetActiveCtrl(main_, mp::LOG), 0);
        HWND focus = GetFocus();
        ASSERT_NE(focus, nullptr);
        // What the keyboard gives a window for Alt+letter (bit 29: Alt held).
        PostMessageW(focus, WM_SYSCHAR, c.letter, static_cast<LPARAM>(1 | (1 << 29)));
        ProcessEventsUntil([] { return !commits.empty(); }, c.pressed ? 5.0 : 0.3);
        if (c.pressed)
            EXPECT_EQ(commits, std::vector<int>{c.control});
        else
            EXPECT_TRUE(commits.empty());
        SetCtrlDimmed(main_, c.control, false);
    }
}

// Every byte of the code page as Windows shows it, through the W functions:
// the title, a button, a caption and a field.
TEST_F(Win32Panel, Windows1252TextsAreShownAsWindowsShowsThem)
{
    // 0x80-0x9F by hand (the undefined five as the C1 control of their value);
    // 0xA0-0xFF are Latin-1.
    const char16_t high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                               0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                               0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                               0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string bytes;
    std::wstring expected;
    for (int b = 0x20; b <= 0xFF; ++b) {
        if (b == '&' || b == '_' || b == 0x7F)
            continue; // shortcut notation and DEL: not for a label
        bytes += static_cast<char>(b);
        expected += b >= 0x80 && b < 0xA0 ? static_cast<wchar_t>(high[b - 0x80]) : static_cast<wchar_t>(b);
    }
    const struct {
        const char* what;
        int control; // 0: the title
        bool label;
    } cases[] = {{"title", 0, false},
                 {"button", mp::QUIT, true},
                 {"lamp caption", mp::LAMP_BOOT, true},
                 {"text indicator", mp::ELAPSED, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.control == 0) {
            ASSERT_EQ(SetPanelTitle(main_, bytes), 0);
            EXPECT_EQ(WindowText(window_), expected);
            continue;
        }
        if (c.label) {
            ASSERT_EQ(SetCtrlLabel(main_, c.control, bytes), 0);
            EXPECT_EQ(GetCtrlShownLabel(main_, c.control), Utf8Of(expected));
        } else {
            ASSERT_EQ(SetCtrlString(main_, c.control, bytes), 0);
            EXPECT_EQ(WindowText(ControlWindowForTesting(main_, c.control)), expected);
            EXPECT_EQ(GetCtrlShownText(main_, c.control), Utf8Of(expected));
        }
    }
}

// The file's places and sizes, in pixels of the window's DPI. The suite also
// runs with the display set to 144 DPI (tests/ui/panel_win32_dpi.sh), which
// names the DPI the window must have in LOADER_TEST_DPI.
TEST_F(Win32Panel, PlacesAndSizesFollowTheWindowsDpi)
{
    const UINT dpi = GetDpiForWindow(window_);
    ASSERT_GT(dpi, 0u);
    if (const char* expected = std::getenv("LOADER_TEST_DPI")) {
        ASSERT_EQ(dpi, static_cast<UINT>(std::atoi(expected)));
    }
    auto scaled = [dpi](int v) { return MulDiv(v, static_cast<int>(dpi), 96); };
    RECT client;
    GetClientRect(window_, &client);
    EXPECT_EQ(client.right, scaled(760));
    EXPECT_EQ(client.bottom, scaled(616));
    const struct {
        int control;
        int x, y, width, height;
    } places[] = {{mp::START, 16, 14, 120, 34},
                  {mp::QUIT, 624, 14, 120, 34},
                  {mp::LOG, 16, 224, 728, 292},
                  {mp::LANG_FRENCH, 28, 536, 130, 24}};
    for (const auto& p : places) {
        SCOPED_TRACE(p.control);
        RECT r;
        GetWindowRect(ControlWindowForTesting(main_, p.control), &r);
        MapWindowPoints(HWND_DESKTOP, window_, reinterpret_cast<POINT*>(&r), 2);
        EXPECT_EQ(r.left, scaled(p.x));
        EXPECT_EQ(r.top, scaled(p.y));
        EXPECT_EQ(r.right - r.left, scaled(p.width));
        EXPECT_EQ(r.bottom - r.top, scaled(p.height));
    }
}

// A PNG of the panel's client area, as large as it is on screen.
TEST_F(Win32Panel, PngHasThePanelsSize)
{
    const std::string path = std::string(UI_TEST_OUTPUT_DIR) + "/win32_main_panel.png";
    std::remove(path.c_str());
    ASSERT_EQ(RenderPanelToPng(main_, path), 0);
    std::ifstream in(path, std::ios::binary);
    unsigned char head[24] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    ASSERT_TRUE(in.good());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(head + 1), 3), "PNG");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(head + 12), 4), "IHDR");
    auto be32 = [&](int at) {
        return (static_cast<std::uint32_t>(head[at]) << 24) | (head[at + 1] << 16) | (head[at + 2] << 8) |
               head[at + 3];
    };
    RECT client;
    GetClientRect(window_, &client);
    EXPECT_EQ(be32(16), static_cast<std::uint32_t>(client.right));
    EXPECT_EQ(be32(20), static_cast<std::uint32_t>(client.bottom));
    EXPECT_EQ(RenderPanelToPng(main_, "/nonexistent-dir/x.png"), ERR_NO_FILE);
}

// A worker's calls reach the windows in the order it made them, on the
// user-interface thread, brought over by the wake-up alone (no reader asks).
TEST_F(Win32Panel, WorkerCallsReachTheWindowsInOrderOnTheUserInterfaceThread)
{
    const DWORD uiThread = GetCurrentThreadId();
    HWND log = ControlWindowForTesting(main_, mp::LOG);
    struct Seen {
        DWORD thread;
        std::wstring log;
    };
    std::vector<Seen> seen;
    std::atomic<int> ran{0};
    std::thread worker([&] {
        for (int i = 0; i < 5; ++i) {
            SetCtrlString(main_, mp::LOG, std::to_string(i) + "\n");
            RunOnUiThread([&] {
                seen.push_back({GetCurrentThreadId(), WindowText(log)});
                ++ran;
            });
        }
    });
    EXPECT_TRUE(ProcessEventsUntil([&] { return ran.load() == 5; }, 30.0));
    worker.join();
    ASSERT_EQ(seen.size(), 5u);
    std::wstring expected;
    for (int i = 0; i < 5; ++i) {
        expected += std::to_wstring(i) + L"\r\n";
        EXPECT_EQ(seen[i].thread, uiThread) << i;
        EXPECT_EQ(seen[i].log, expected) << i;
    }
}

} // namespace
