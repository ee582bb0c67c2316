// The built executable, installed in a scratch folder the way the product is
// (the program, its user-interface file, driverUSB/, a settings file and a port
// map that maps every port to "none"), started by full path with the offscreen
// platform and no display, and ended by a signal as a session or a terminal
// would end it; on a real X server (Xvfb), ended by the server going away as
// at the end of an X session, and by a signal while a message box is up.
#include "base/settings.h"
#include "base/paths.h"
#include "app/startup.h"
#include "tests/support/child_process.h"
#include "tests/support/loader_files.h"
#include "tests/support/sim_process.h"
#include "image/image.h"
#include "tests/support/temp_dir.h"
#include "ui/uir_file.h"
#include "serial/port_map.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <ostream>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr double START_SECONDS = 30.0; // generous: sanitizer builds start slowly
constexpr double EXIT_SECONDS = 30.0;
// A time long before any test runs, so a rewritten file shows a later one.
constexpr time_t LONG_AGO = 1000000000; // 2001

class ProductFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        const fs::path built(LOADER_OUTPUT_DIR);
        fs::copy_file(built / PROGRAM_NAME, program());
        fs::permissions(program(), fs::perms(0755));
        fs::copy_file(built / "loaderRV2207-KD818.uir", dir.path() / "loaderRV2207-KD818.uir");
        fs::copy(built / "driverUSB", dir.path() / "driverUSB", fs::copy_options::recursive);
        support::WritePortMap(dir.file(PORT_MAP_FILE));
        WriteSettingsFile("2\n1\n");
        // A program that a search of PATH for the installer would find first.
        fs::create_directories(dir.path() / "bin");
        WriteFile(dir.file("bin/rundll32.exe"), "#!/bin/sh\n: > \"" + marker() + "\"\n");
        fs::permissions(dir.file("bin/rundll32.exe"), fs::perms(0755));
    }

    void TearDown() override
    {
        if (inotify_ >= 0)
            close(inotify_);
    }

    std::string program() const { return dir.file(PROGRAM_NAME); }
    std::string settings() const { return dir.file(SETTINGS_FILE); }
    std::string marker() const { return dir.file("installer-ran"); }
    std::string output() const { return ReadFile(dir.file("output")); }

    void WriteSettingsFile(const std::string& text)
    {
        WriteFile(settings(), text);
        const timespec times[2] = {{LONG_AGO, 0}, {LONG_AGO, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, settings().c_str(), times, 0), 0);
    }
    bool SettingsRewritten() const
    {
        struct stat st {};
        return stat(settings().c_str(), &st) == 0 && st.st_mtim.tv_sec > LONG_AGO;
    }

    // Starts the program with `args`, stdout and stderr to a file, the quit
    // signals at their default and unblocked whatever this process does with
    // them, no display (or the X display `display`), and PATH starting with
    // the scratch bin/.
    void Start(const std::vector<std::string>& args = {}, const std::string& display = "")
    {
        inotify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(inotify_, 0);
        // The settings file is read only after the signals are taken over.
        ASSERT_GE(inotify_add_watch(inotify_, settings().c_str(), IN_CLOSE_NOWRITE), 0);

        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "QT_QPA_PLATFORM" && name != "PATH")
                env.push_back(entry);
        }
        if (display.empty())
            env.push_back("QT_QPA_PLATFORM=offscreen");
        else
            env.push_back("DISPLAY=" + display);
        env.push_back("PATH=" + dir.file("bin") + ":/usr/bin:/bin");

        support::ChildSetup setup;
        setup.outputFile = dir.file("output");
        setup.environment = env;
        setup.emptySignalMask = true;
        setup.defaultSignals.assign(std::begin(kQuitSignals), std::end(kQuitSignals));
        const bool started = loader.Start(program(), args, {support::ChildStreams::NULL_DEVICE}, setup);
        const int why = errno;
        ASSERT_TRUE(started) << std::strerror(why);
    }

    // True once the program has read its settings file, so it answers quit
    // signals; false if it ended first or took longer than `seconds`.
    bool WaitUntilAnswering(double seconds)
    {
        pollfd fds[2] = {{inotify_, POLLIN, 0}, {loader.pidfd(), POLLIN, 0}};
        const int n = poll(fds, 2, static_cast<int>(seconds * 1000));
        return n > 0 && (fds[0].revents & POLLIN) && !(fds[1].revents & POLLIN);
    }

    // The wait status, or -1 when it did not end within `seconds` (it is then killed).
    int WaitForExit(double seconds) { return loader.WaitForStatus(seconds); }

    TempDir dir;
    support::ChildProcess loader; // a loader still running at the end is killed
    int inotify_ = -1;
};

std::string Describe(int status)
{
    if (status == -1)
        return "still running";
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("killed by SIG") + sigabbrev_np(WTERMSIG(status));
    return "status " + std::to_string(status);
}

class QuitSignal : public ProductFolder, public ::testing::WithParamInterface<int> {};

TEST_P(QuitSignal, EndsTheLoaderCleanlyAndSavesTheSettings)
{
    Start();
    ASSERT_TRUE(WaitUntilAnswering(START_SECONDS)) << output();
    ASSERT_EQ(kill(loader.pid(), GetParam()), 0);
    EXPECT_EQ(Describe(WaitForExit(EXIT_SECONDS)), "exit status 0") << output();
    EXPECT_TRUE(SettingsRewritten());
    EXPECT_EQ(ReadFile(settings()), "2\n1\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignal, ::testing::ValuesIn(kQuitSignals),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST_F(ProductFolder, TheToolkitNeverSeesTheCommandLine)
{
    // Taken by the toolkit, "-platform xcb" would abort the start at once
    // (there is no display); "-reverse" would mirror the window.
    Start({"-platform", "xcb", "-reverse", "-stylesheet", "/nonexistent"});
    ASSERT_TRUE(WaitUntilAnswering(START_SECONDS)) << output();
    ASSERT_EQ(kill(loader.pid(), SIGTERM), 0);
    EXPECT_EQ(Describe(WaitForExit(EXIT_SECONDS)), "exit status 0") << output();
    EXPECT_EQ(output().find("xcb"), std::string::npos) << output();
    EXPECT_TRUE(SettingsRewritten());
}

TEST_F(ProductFolder, TheDriverStepRunsNoProgramFromThePath)
{
    WriteSettingsFile("0\n0\n");
    Start();
    ASSERT_TRUE(WaitUntilAnswering(START_SECONDS)) << output();
    ASSERT_EQ(kill(loader.pid(), SIGTERM), 0);
    EXPECT_EQ(Describe(WaitForExit(EXIT_SECONDS)), "exit status 0") << output();
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_EQ(ReadFile(settings()), "0\n1\n");
}

// A real X server of its own for one test: Xvfb on a free display, and a
// connection that hears of every top-level window mapped on it.
class XServer {
public:
    ~XServer()
    {
        if (connection_)
            xcb_disconnect(connection_);
    }

    // False when no server could be started or reached.
    bool Start()
    {
        // -displayfd: the server writes its display number once it accepts
        // connections.
        if (!server_.Start("/usr/bin/Xvfb",
                           {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"}))
            return false;
        const std::string number = server_.ReadLine(START_SECONDS);
        if (number.empty())
            return false;
        display_ = ":" + number;
        connection_ = xcb_connect(display_.c_str(), nullptr);
        if (xcb_connection_has_error(connection_))
            return false;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        netWmName_ = Atom("_NET_WM_NAME");
        return xcb_flush(connection_) > 0;
    }

    const std::string& display() const { return display_; }

    // Waits for a top-level window titled `title` (UTF-8) to be mapped; 0
    // when none is within `seconds`.
    xcb_window_t WaitForWindow(const std::string& title, double seconds)
    {
        return WaitFor(
            XCB_MAP_NOTIFY, [&](xcb_window_t w) { return Title(w) == title; }, seconds);
    }
    // Waits for `window` to be unmapped (hidden or destroyed); false when it is
    // not within `seconds`.
    bool WaitForWindowGone(xcb_window_t window, double seconds)
    {
        return WaitFor(
                   XCB_UNMAP_NOTIFY, [&](xcb_window_t w) { return w == window; }, seconds) != 0;
    }

    // Presses `keys` (xdotool's names, "alt+s") in `window`, as a person would.
    bool PressKeys(xcb_window_t window, const std::string& keys)
    {
        support::ChildProcess tool;
        support::ChildSetup setup;
        setup.environment = std::vector<std::string>{"DISPLAY=" + display_};
        if (!tool.Start("/usr/bin/xdotool", {"windowfocus", std::to_string(window), "key", keys},
                        {support::ChildStreams::NULL_DEVICE, support::ChildStreams::NULL_DEVICE}, setup))
            return false;
        return tool.Wait(EXIT_SECONDS) == 0;
    }

    // Ends the server, as the end of an X session does; true once it has ended.
    bool Stop()
    {
        server_.Signal(SIGTERM);
        return server_.WaitForStatus(EXIT_SECONDS) != -1;
    }

private:
    template <typename Match>
    xcb_window_t WaitFor(int type, const Match& match, double seconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                xcb_window_t window = 0;
                if ((event->response_type & 0x7F) == static_cast<uint8_t>(type))
                    window = type == XCB_MAP_NOTIFY
                                 ? reinterpret_cast<xcb_map_notify_event_t*>(event)->window
                                 : reinterpret_cast<xcb_unmap_notify_event_t*>(event)->window;
                std::free(event);
                if (window != 0 && match(window))
                    return window;
            }
            if (xcb_connection_has_error(connection_))
                return 0;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return 0;
            pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(left.count()));
        }
    }

    xcb_atom_t Atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    std::string Title(xcb_window_t window)
    {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection_,
            xcb_get_property(connection_, 0, window, netWmName_, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
        std::string title;
        if (reply)
            title.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                         static_cast<size_t>(xcb_get_property_value_length(reply)));
        std::free(reply);
        return title;
    }

    support::ChildProcess server_; // a server still running at the end is killed
    std::string display_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t netWmName_ = XCB_ATOM_NONE;
};

std::string MainWindowTitle()
{
    char title[96];
    std::snprintf(title, sizeof title, "Loader for RV2207/RV2209/KD818 version %.2f", PROGRAM_VERSION);
    return title;
}

// The display goes away under a running loader: no abort (and so no core), a
// failure status, the settings saved.
TEST_F(ProductFolder, TheDisplaysEndWhileIdleSavesTheSettingsWithoutAnAbort)
{
    XServer x;
    ASSERT_TRUE(x.Start());
    WriteSettingsFile("1\n1\n");
    Start({}, x.display());
    ASSERT_TRUE(WaitUntilAnswering(START_SECONDS)) << output();
    ASSERT_NE(x.WaitForWindow(MainWindowTitle(), START_SECONDS), 0u) << output();
    ASSERT_TRUE(x.Stop());
    const int status = WaitForExit(EXIT_SECONDS);
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) != 0) << Describe(status) << "\n"
                                                                               << output();
    EXPECT_TRUE(SettingsRewritten());
    EXPECT_EQ(ReadFile(settings()), "1\n1\n");
}

// The loader on a real display with the simulated instrument on a
// pseudo-terminal linked into the port map; Start is pressed as a person would.
class OnADisplay : public ProductFolder {
protected:
    void TearDown() override
    {
        if (recordWatch_ >= 0)
            close(recordWatch_);
        ProductFolder::TearDown();
    }

    // Starts the instrument with `flags`, then the loader, and presses Start;
    // true once the connection prompt is up.
    bool StartAndPressStart(const std::vector<std::string>& flags)
    {
        // The instrument's record of the dialogue is watched from before it is made.
        recordWatch_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (recordWatch_ < 0 || inotify_add_watch(recordWatch_, dir.path().c_str(), IN_MODIFY) < 0)
            return false;
        std::vector<std::string> args{
            "--com",           "5",        "--port-map",      dir.file(PORT_MAP_FILE),
            "--banner-repeat", "0.5",      "--start-timeout", "60",
            "--strict-pacing", "--record", record()};
        args.insert(args.end(), flags.begin(), flags.end());
        if (!sim.Start(std::string(LOADER_OUTPUT_DIR) + "/sim_instrument", args))
            return false;
        WriteSettingsFile("1\n1\n"); // English
        Start({}, x.display());
        const xcb_window_t main = x.WaitForWindow(MainWindowTitle(), START_SECONDS);
        if (main == 0 || !x.PressKeys(main, "alt+s"))
            return false;
        prompt = x.WaitForWindow("Loader", START_SECONDS);
        return prompt != 0;
    }
    void WriteImage() { support::WriteImageFile(dir.file(IMAGE_FILE_NAME), support::PatternText(40000, 7)); }
    std::string record() const { return dir.file("dialogue.record"); }

    // True once the instrument's record holds `text`; false after `seconds`.
    bool WaitForRecord(const std::string& text, double seconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            if (fs::exists(record()) && ReadFile(record()).find(text) != std::string::npos)
                return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd fd{recordWatch_, POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left.count())) > 0) {
                char events[4096];
                while (read(recordWatch_, events, sizeof events) > 0) {
                }
            }
        }
    }

    XServer x;
    SimProcess sim;
    xcb_window_t prompt = 0;

private:
    int recordWatch_ = -1;
};

TEST_F(OnADisplay, TheDisplaysEndDuringAnUpdateSavesTheSettingsWithoutAnAbort)
{
    ASSERT_TRUE(x.Start());
    WriteImage();
    ASSERT_TRUE(StartAndPressStart({})) << output();
    // The prompt goes when the instrument is recognised and the update starts;
    // the display goes in the middle of the first block.
    ASSERT_TRUE(x.WaitForWindowGone(prompt, START_SECONDS)) << output();
    ASSERT_TRUE(WaitForRecord("first data byte of block 1", START_SECONDS)) << ReadFile(record());
    ASSERT_TRUE(x.Stop());
    const int status = WaitForExit(EXIT_SECONDS);
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) != 0) << Describe(status) << "\n"
                                                                               << output();
    EXPECT_TRUE(SettingsRewritten());
    EXPECT_EQ(ReadFile(settings()), "1\n1\n");
}

struct BoxCase {
    const char* name;
    bool image; // the image file is beside the loader
    std::vector<std::string> simFlags;
};
void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }

class MessageBoxUp : public OnADisplay, public ::testing::WithParamInterface<BoxCase> {};

// A quit signal while a message box waits for OK ends the loader as it would
// without the box.
TEST_P(MessageBoxUp, AQuitSignalDismissesTheBoxAndEndsTheLoader)
{
    ASSERT_TRUE(x.Start());
    if (GetParam().image)
        WriteImage();
    ASSERT_TRUE(StartAndPressStart(GetParam().simFlags)) << output();
    ASSERT_NE(x.WaitForWindow("Error", START_SECONDS), 0u) << output();
    ASSERT_EQ(kill(loader.pid(), SIGTERM), 0);
    EXPECT_EQ(Describe(WaitForExit(EXIT_SECONDS)), "exit status 0") << output();
    EXPECT_TRUE(SettingsRewritten());
    EXPECT_EQ(ReadFile(settings()), "1\n1\n");
}

INSTANTIATE_TEST_SUITE_P(Table, MessageBoxUp,
                         ::testing::Values(BoxCase{"FileNotFound", false, {}},
                                           BoxCase{"TransferError", true, {"--error-on-start"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A user-interface file the loader cannot use ends start-up at once, as a
// missing one does: the toolkit's code for an unusable file (-1, exit status
// 255), the reason on stderr, the settings neither read nor written. A FIFO
// that nobody writes would hold a reader that waits on it for ever.
struct UnusableUir {
    const char* name;
    std::function<void(const std::string& path)> make;
    std::string said; // after the path, on stderr
};

void PrintTo(const UnusableUir& c, std::ostream* os) { *os << c.name; }

class UnusableUserInterfaceFile : public ProductFolder, public ::testing::WithParamInterface<UnusableUir> {};

TEST_P(UnusableUserInterfaceFile, EndsStartUpAtOnceWithTheNegativeCode)
{
    const std::string uir = dir.file("loaderRV2207-KD818.uir");
    GetParam().make(uir);
    Start();
    EXPECT_EQ(Describe(WaitForExit(EXIT_SECONDS)), "exit status 255") << output();
    EXPECT_NE(output().find(uir + GetParam().said), std::string::npos) << output();
    EXPECT_FALSE(SettingsRewritten());
    EXPECT_EQ(ReadFile(settings()), "2\n1\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnusableUserInterfaceFile,
    ::testing::Values(UnusableUir{"Fifo",
                                  [](const std::string& p) {
                                      ASSERT_TRUE(fs::remove(p));
                                      ASSERT_EQ(mkfifo(p.c_str(), 0644), 0);
                                  },
                                  " is not a regular file (a FIFO)"},
                      // The shipped file, still valid JSON, padded with blanks past the cap.
                      UnusableUir{"LargerThanTheCap",
                                  [](const std::string& p) {
                                      std::string text = ReadFile(p);
                                      text.resize(ui::uir::UIR_MAX_BYTES + 1, ' ');
                                      WriteFile(p, text);
                                  },
                                  ": file too large"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
