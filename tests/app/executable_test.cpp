// The built executable, installed in a scratch folder the way the product is
// (the program, its user-interface file, driverUSB/, a settings file and a port
// map that maps every port to "none"), started by full path with the offscreen
// platform and no display, and ended by a signal as a session or a terminal
// would end it.
#include "app/settings.h"
#include "app/paths.h"
#include "app/startup.h"
#include "tests/support/loader_files.h"
#include "tests/support/temp_dir.h"
#include "update/port_map.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {pidfd_, inotify_})
            if (fd >= 0)
                close(fd);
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

        std::vector<std::string> all{program()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv, envp;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, dir.file("output").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, quits;
        sigemptyset(&none);
        sigemptyset(&quits);
        for (int signo : kQuitSignals)
            sigaddset(&quits, signo);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &quits);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        const int rc = posix_spawn(&pid_, program().c_str(), &actions, &attr, argv.data(), envp.data());
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(rc, 0) << std::strerror(rc);
        pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
        ASSERT_GE(pidfd_, 0) << std::strerror(errno);
    }

    // True once the program has read its settings file, so it answers quit
    // signals; false if it ended first or took longer than `seconds`.
    bool WaitUntilAnswering(double seconds)
    {
        pollfd fds[2] = {{inotify_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
        const int n = poll(fds, 2, static_cast<int>(seconds * 1000));
        return n > 0 && (fds[0].revents & POLLIN) && !(fds[1].revents & POLLIN);
    }

    // The wait status, or -1 when it did not end within `seconds` (it is then killed).
    int WaitForExit(double seconds)
    {
        pollfd p{pidfd_, POLLIN, 0};
        poll(&p, 1, static_cast<int>(seconds * 1000));
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_)
            return -1; // TearDown kills it
        pid_ = -1;
        return status;
    }

    TempDir dir;
    pid_t pid_ = -1;
    int pidfd_ = -1;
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
    ASSERT_EQ(kill(pid_, GetParam()), 0);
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
    ASSERT_EQ(kill(pid_, SIGTERM), 0);
    EXPECT_EQ(Describe(WaitForExit(EXIT_SECONDS)), "exit status 0") << output();
    EXPECT_EQ(output().find("xcb"), std::string::npos) << output();
    EXPECT_TRUE(SettingsRewritten());
}

TEST_F(ProductFolder, TheDriverStepRunsNoProgramFromThePath)
{
    WriteSettingsFile("0\n0\n");
    Start();
    ASSERT_TRUE(WaitUntilAnswering(START_SECONDS)) << output();
    ASSERT_EQ(kill(pid_, SIGTERM), 0);
    EXPECT_EQ(Describe(WaitForExit(EXIT_SECONDS)), "exit status 0") << output();
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_EQ(ReadFile(settings()), "0\n1\n");
}

} // namespace
