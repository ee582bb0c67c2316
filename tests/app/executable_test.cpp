// The built executable, installed in a scratch folder the way the product is
// (the program, its user-interface file, driverUSB/, a settings file and a port
// map that maps every port to "none"), started by full path with the offscreen
// platform and no display, and ended by a signal as a session or a terminal
// would end it.
#include "app/settings.h"
#include "app/paths.h"
#include "app/startup.h"
#include "tests/support/child_process.h"
#include "tests/support/loader_files.h"
#include "tests/support/temp_dir.h"
#include "ui/uir_file.h"
#include "update/port_map.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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
    // them, no display, and PATH starting with the scratch bin/.
    void Start(const std::vector<std::string>& args = {})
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
        env.push_back("QT_QPA_PLATFORM=offscreen");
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
