// The tests' process launcher: how a child's end is reported, the environment
// and output file it is given, and the signal state it starts with, seen from
// outside through the programs it runs and /proc.
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <pthread.h>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using support::ChildProcess;
using support::ChildSetup;
using support::ChildStreams;

// ---------------------------------------------------------------- the end of a child

struct EndRow {
    const char* name;
    std::vector<std::string> args; // of /bin/sh
    // A value below 1 marks the row whose child outlives its deadline; the test branches on it.
    double seconds;
    int exitStatus; // what Wait returns
    bool exited; // the raw status, from WaitForStatus
    // Compared only when `exited` is true.
    int exitCode;
    // Compared only when the child died by itself of a signal, not in the deadline row.
    int signal;
};

// Lets GoogleTest show a failing row by its name instead of dumping its bytes.
void PrintTo(const EndRow& row, std::ostream* os) { *os << row.name; }

class ChildEnd : public ::testing::TestWithParam<EndRow> {};

// Two children run the same command because each wait reaps its child, so one child could not
// answer both Wait and WaitForStatus.
TEST_P(ChildEnd, IsReportedAsAnExitStatusAndAsARawWaitStatus)
{
    const EndRow& row = GetParam();
    ChildProcess byExit, byStatus;
    ASSERT_TRUE(byExit.Start("/bin/sh", row.args, {ChildStreams::NULL_DEVICE, ChildStreams::NULL_DEVICE}));
    ASSERT_TRUE(byStatus.Start("/bin/sh", row.args, {ChildStreams::NULL_DEVICE, ChildStreams::NULL_DEVICE}));
    // Kept now, because WaitForStatus sets the object's pid back to -1.
    const pid_t pid = byStatus.pid();

    EXPECT_EQ(byExit.Wait(row.seconds), row.exitStatus);
    const int status = byStatus.WaitForStatus(row.seconds);
    // Tested first: the deadline row has `exited` false too and would otherwise fall into the
    // signal branch.
    if (row.seconds < 1) {
        EXPECT_EQ(status, -1) << "ended in time";
    } else if (row.exited) {
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), row.exitCode);
    } else {
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), row.signal);
    }
    // Reaped either way: a child still running at the deadline was killed.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    // ECHILD means the pid is no longer a child of ours; an unreaped zombie would have made
    // waitpid return its pid, a running child 0.
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(byStatus.WaitForStatus(1), -1) << "a second wait finds no child";
}

// For "exit 3" the raw status is 3 << 8, or 768, and WEXITSTATUS gives back 3. In the signal rows
// `$$` is the shell's own pid, so Wait gives -1 while the raw status names the signal. The `exec`
// in the last row puts sleep in the shell's place, so the kill at the deadline hits sleep itself
// and leaves no orphan.
INSTANTIATE_TEST_SUITE_P(
    Ends, ChildEnd,
    ::testing::Values(EndRow{"ExitZero", {"-c", "exit 0"}, 30, 0, true, 0, 0},
                      EndRow{"ExitThree", {"-c", "exit 3"}, 30, 3, true, 3, 0},
                      EndRow{"KilledBySigterm", {"-c", "kill -TERM $$"}, 30, -1, false, 0, SIGTERM},
                      EndRow{"KilledBySigkill", {"-c", "kill -KILL $$"}, 30, -1, false, 0, SIGKILL},
                      EndRow{
                          "StillRunningAtTheDeadline", {"-c", "exec /bin/sleep 600"}, 0.2, -1, false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChildStart, ReportsWhyAProgramCannotBeStarted)
{
    ChildProcess child;
    // Cleared so that the ENOENT below can't be left over from an earlier call.
    errno = 0;
    EXPECT_FALSE(child.Start("/nonexistent/program", {}));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(child.pid(), -1);
}

// ---------------------------------------------------------------- environment and output

TEST(ChildEnvironment, IsOursUnlessOneIsGivenThenOnlyThatOne)
{
    ASSERT_EQ(setenv("CHILD_PROCESS_TEST_MARK", "ours", 1), 0);
    ChildProcess inherits;
    ASSERT_TRUE(inherits.Start("/usr/bin/env", {}, {ChildStreams::NULL_DEVICE, ChildStreams::PIPE}));
    // Read before waiting: a child that fills the pipe blocks until somebody reads, and would not
    // end.
    const std::string ours = inherits.ReadAll();
    EXPECT_EQ(inherits.Wait(30), 0);
    EXPECT_NE(ours.find("CHILD_PROCESS_TEST_MARK=ours\n"), std::string::npos) << ours;

    ChildSetup setup;
    setup.environment = std::vector<std::string>{"A=1", "B=two words"};
    ChildProcess given;
    ASSERT_TRUE(given.Start("/usr/bin/env", {}, {ChildStreams::NULL_DEVICE, ChildStreams::PIPE}, setup));
    EXPECT_EQ(given.ReadAll(), "A=1\nB=two words\n");
    EXPECT_EQ(given.Wait(30), 0);

    // An optional holding an empty vector still counts as set, so the child gets an envp with just
    // the null terminator rather than our environ.
    setup.environment = std::vector<std::string>{};
    ChildProcess empty;
    ASSERT_TRUE(empty.Start("/usr/bin/env", {}, {ChildStreams::NULL_DEVICE, ChildStreams::PIPE}, setup));
    EXPECT_EQ(empty.ReadAll(), "");
    EXPECT_EQ(empty.Wait(30), 0);
    unsetenv("CHILD_PROCESS_TEST_MARK");
}

TEST(ChildOutputFile, TakesStdoutAndStderrInTheOrderWrittenAndReplacesWhatWasThere)
{
    TempDir dir;
    const std::string file = dir.file("output");
    // The old text is 53 bytes and the new output 18, so without truncation 35 old bytes would
    // remain at the end.
    ASSERT_TRUE(WriteFile(file, "left from an earlier run, longer than the new output\n"));
    ChildSetup setup;
    setup.outputFile = file;
    ChildProcess child;
    // PIPE is asked for on purpose: the output file takes precedence and no pipe is made.
    ASSERT_TRUE(child.Start("/bin/sh", {"-c", "echo out; echo err >&2; echo out again"},
                            {ChildStreams::NULL_DEVICE, ChildStreams::PIPE}, setup));
    EXPECT_EQ(child.Wait(30), 0);
    EXPECT_EQ(ReadFile(file), "out\nerr\nout again\n");

    // A file that cannot be made: the program is not started.
    setup.outputFile = dir.file("no-such-folder/output");
    ChildProcess refused;
    EXPECT_FALSE(refused.Start("/bin/true", {}, {ChildStreams::NULL_DEVICE, ChildStreams::PIPE}, setup));
}

// ---------------------------------------------------------------- signals

// One signal set line of /proc/<pid>/status ("SigBlk", "SigIgn"), as bits.
std::uint64_t SignalSet(pid_t pid, const std::string& name)
{
    // A line reads like "SigBlk:", a tab, then hexadecimal digits. Matching name and colon
    // together rules out longer names, and stoull skips the tab.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, name.size() + 1, name + ":") == 0)
            return std::stoull(line.substr(name.size() + 1), nullptr, 16);
    }
    ADD_FAILURE() << name << " not found for process " << pid;
    return 0;
}

// Signal n is bit n - 1 in these sets: SIGTERM, 15, gives 1 << 14, or 0x4000. SIGHUP and SIGINT
// give 0x1 and 0x2.
constexpr std::uint64_t Bit(int signo) { return std::uint64_t{1} << (signo - 1); }

// This thread blocks SIGTERM and the process ignores SIGINT and SIGHUP while
// it lives: what a child inherits across exec unless told otherwise.
class SignalsOfOurs : public ::testing::Test {
protected:
    void SetUp() override
    {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &mask_), 0);
        struct sigaction ignore {};
        // Ignoring is used because it survives exec, whereas a caught signal goes back to its
        // default there.
        ignore.sa_handler = SIG_IGN;
        ASSERT_EQ(sigaction(SIGINT, &ignore, &int_), 0);
        ASSERT_EQ(sigaction(SIGHUP, &ignore, &hup_), 0);
    }
    // Puts back the saved dispositions and the whole saved mask, so later tests in this process
    // start as before.
    void TearDown() override
    {
        sigaction(SIGHUP, &hup_, nullptr);
        sigaction(SIGINT, &int_, nullptr);
        pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
    }

    sigset_t mask_{};
    struct sigaction int_ {};
    struct sigaction hup_ {};
};

TEST_F(SignalsOfOurs, AreInheritedUnlessTheMaskIsEmptiedAndTheGivenOnesReset)
{
    const ChildStreams quiet{ChildStreams::NULL_DEVICE, ChildStreams::NULL_DEVICE};
    ChildProcess inherits;
    // Start returns once sleep is running, so /proc shows the state after exec. Children not
    // waited for here are killed by their destructors.
    ASSERT_TRUE(inherits.Start("/bin/sleep", {"600"}, quiet));
    EXPECT_TRUE(SignalSet(inherits.pid(), "SigBlk") & Bit(SIGTERM));
    // Only these two bits are compared, 0x3 in all, since the test process may have been started
    // with other signals ignored.
    EXPECT_EQ(SignalSet(inherits.pid(), "SigIgn") & (Bit(SIGINT) | Bit(SIGHUP)), Bit(SIGINT) | Bit(SIGHUP));

    ChildSetup onlyMask;
    onlyMask.emptySignalMask = true;
    ChildProcess unblocked;
    ASSERT_TRUE(unblocked.Start("/bin/sleep", {"600"}, quiet, onlyMask));
    EXPECT_EQ(SignalSet(unblocked.pid(), "SigBlk"), 0u);
    // Mask and dispositions are separate: emptying the first leaves both signals ignored.
    EXPECT_EQ(SignalSet(unblocked.pid(), "SigIgn") & (Bit(SIGINT) | Bit(SIGHUP)), Bit(SIGINT) | Bit(SIGHUP));

    ChildSetup both;
    both.emptySignalMask = true;
    // SIGHUP is left out on purpose, so it must stay ignored and the expected bits shrink from 0x3
    // to 0x1.
    both.defaultSignals = {SIGINT, SIGTERM};
    ChildProcess reset;
    ASSERT_TRUE(reset.Start("/bin/sleep", {"600"}, quiet, both));
    EXPECT_EQ(SignalSet(reset.pid(), "SigBlk"), 0u);
    EXPECT_EQ(SignalSet(reset.pid(), "SigIgn") & (Bit(SIGINT) | Bit(SIGHUP)), Bit(SIGHUP))
        << "only the signals given are reset";
    // At its default, SIGINT ends the child.
    reset.Signal(SIGINT);
    // The raw status is needed here, as Wait would return -1 for a death by any signal.
    const int status = reset.WaitForStatus(30);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGINT);
}

} // namespace
