// The POSIX serial layer's own checks, against real pseudo-terminals: the port
// map's paths, refusals of what is not a serial line, the raw termios line and
// its restoring at close, UUCP locks, exclusive open, the console, other
// programs holding a device, a write racing a close never reaching a reused
// descriptor, the system's own error texts and the reader threads. What every
// backend must do is in serial_contract_test.cpp.
#include "tests/support/temp_dir.h"
#include "tests/serial/pty.h"
#include "ui/panel.h"
#include "serial/port_map.h"
#include "serial/serial.h"
#include "serial/serial_posix_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <linux/capability.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <vector>

namespace {

constexpr int kPort = 3;

int OpenForUpdate(int port, const std::string& device = "", long baud = 38400)
{
    return OpenComConfig(port, device, baud, 0, 8, 1, 512, -1);
}

void UnmapEveryPort()
{
    ResetPortMap();
    for (int port = FIRST_PORT; port <= LAST_PORT; ++port)
        SetPortDevicePath(port, "");
}

// ---------------------------------------------------------------- port map

struct DefaultPathRow {
    int port;
    const char* path;
};

class PortMapDefaults : public ::testing::TestWithParam<DefaultPathRow> {};

TEST_P(PortMapDefaults, NamesTheLinuxDevice)
{
    ResetPortMap();
    EXPECT_EQ(PortDevicePath(GetParam().port), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, PortMapDefaults,
    ::testing::Values(DefaultPathRow{1, "/dev/ttyACM0"}, DefaultPathRow{32, "/dev/ttyACM31"},
                      DefaultPathRow{33, "/dev/ttyUSB0"}, DefaultPathRow{64, "/dev/ttyUSB31"},
                      DefaultPathRow{65, "/dev/ttyS0"}, DefaultPathRow{96, "/dev/ttyS31"},
                      DefaultPathRow{97, ""}, DefaultPathRow{99, ""}, DefaultPathRow{0, ""},
                      DefaultPathRow{100, ""}));

TEST(PortMapText, AppliesGoodLinesAndReportsBadOnesByLineNumber)
{
    ResetPortMap();
    const std::string text = "# ports of the test bench\n" // 1
                             "\n" // 2
                             "COM7 = /dev/pts/4\n" // 3
                             "  com3=none   # no device here\n" // 4
                             "COM100 = /dev/ttyX\n" // 5 out of range
                             "COM0 = /dev/ttyY\n" // 6 out of range
                             "COM12\n" // 7 no '='
                             "PORT5 = /dev/ttyZ\n" // 8 not a port name
                             "COM5 =\n" // 9 no path
                             "COM8 = /dev/serial/by-id/x # last\n" // 10
                             "COM6 = ttyUSB0\n" // 11 relative
                             "COM11 = ./pts/4\n"; // 12 relative
    testing::internal::CaptureStderr();
    int ignored = ApplyPortMapText(text, "bench.ports");
    std::string report = testing::internal::GetCapturedStderr();

    EXPECT_EQ(ignored, 7);
    EXPECT_EQ(PortDevicePath(7), "/dev/pts/4");
    EXPECT_EQ(PortDevicePath(3), "");
    EXPECT_EQ(PortDevicePath(8), "/dev/serial/by-id/x");
    EXPECT_EQ(PortDevicePath(5), "/dev/ttyACM4") << "a rejected line leaves its port alone";
    EXPECT_EQ(PortDevicePath(12), "/dev/ttyACM11");
    EXPECT_EQ(PortDevicePath(6), "/dev/ttyACM5");
    EXPECT_EQ(PortDevicePath(11), "/dev/ttyACM10");
    for (int line : {5, 6, 7, 8, 9, 11, 12})
        EXPECT_NE(report.find("bench.ports:" + std::to_string(line) + ":"), std::string::npos) << report;
    for (int line : {1, 2, 3, 4, 10})
        EXPECT_EQ(report.find("bench.ports:" + std::to_string(line) + ":"), std::string::npos) << report;
    EXPECT_NE(report.find("bench.ports:11: \"ttyUSB0\" is not an absolute path"), std::string::npos)
        << report;
}

// What stands at the port map's path decides whether it is read at all; only a
// regular file of at most PORT_MAP_MAX_BYTES is.
enum class MapFileKind { Regular, AtTheCap, TooLarge, Fifo, ZeroLink, Directory };

struct MapFileRow {
    const char* name;
    MapFileKind kind;
    const char* why; // in the stderr report; nullptr = read, nothing reported
};

class PortMapFileKinds : public ::testing::TestWithParam<MapFileRow> {};

TEST_P(PortMapFileKinds, OnlyARegularFileOfBoundedSizeIsRead)
{
    TempDir dir;
    const std::string path = dir.file(PORT_MAP_FILE);
    const std::string mapping = "COM7 = /dev/pts/9\n";
    auto padded = [&](size_t size) {
        return mapping + "#" + std::string(size - mapping.size() - 2, 'x') + "\n";
    };
    switch (GetParam().kind) {
    case MapFileKind::Regular:
        WriteFile(path, mapping);
        break;
    case MapFileKind::AtTheCap:
        WriteFile(path, padded(PORT_MAP_MAX_BYTES));
        break;
    case MapFileKind::TooLarge:
        WriteFile(path, padded(PORT_MAP_MAX_BYTES + 1));
        break;
    case MapFileKind::Fifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        break;
    case MapFileKind::ZeroLink:
        ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
        break;
    case MapFileKind::Directory:
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        break;
    }

    testing::internal::CaptureStderr();
    // On its own thread, so that a load stuck on a FIFO fails the test instead of hanging it.
    auto load = std::async(std::launch::async, [&] { LoadPortMap(path); });
    bool finished = load.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!finished) {
        // A writer that comes and goes lets an open blocked on the FIFO return and read to the end.
        int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            close(writer);
        load.wait();
    }
    std::string report = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(finished) << "LoadPortMap blocked";

    if (!GetParam().why) {
        EXPECT_EQ(report, "");
        EXPECT_EQ(PortDevicePath(7), "/dev/pts/9");
    } else {
        EXPECT_EQ(PortDevicePath(7), "/dev/ttyACM6") << "ignored whole: the defaults apply";
        EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << report;
        EXPECT_EQ(report.rfind(path + ": ", 0), 0u) << report;
        EXPECT_NE(report.find(GetParam().why), std::string::npos) << report;
        EXPECT_NE(report.find("; port map ignored, the default ports apply\n"), std::string::npos) << report;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PortMapFileKinds,
    ::testing::Values(MapFileRow{"Regular", MapFileKind::Regular, nullptr},
                      MapFileRow{"AtTheCap", MapFileKind::AtTheCap, nullptr},
                      MapFileRow{"TooLarge", MapFileKind::TooLarge, "65537 bytes, more than the 65536"},
                      MapFileRow{"Fifo", MapFileKind::Fifo, "is a FIFO, not a regular file"},
                      MapFileRow{"SymlinkToDevZero", MapFileKind::ZeroLink,
                                 "is a character device, not a regular file"},
                      MapFileRow{"Directory", MapFileKind::Directory, "is a directory, not a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PortMapFile, EachLoadStartsFromTheDefaults)
{
    TempDir dir;
    std::string path = dir.file(PORT_MAP_FILE);
    WriteFile(path, "COM7 = /dev/pts/9\n");
    ResetPortMap();
    SetPortDevicePath(9, "/dev/earlier");

    LoadPortMap(path);
    EXPECT_EQ(PortDevicePath(7), "/dev/pts/9");
    EXPECT_EQ(PortDevicePath(9), "/dev/ttyACM8");

    LoadPortMap(dir.file("no-such-file"));
    EXPECT_EQ(PortDevicePath(7), "/dev/ttyACM6");
}

// A device the command line named by its path keeps its number over the
// file and the defaults, load after load, until it is let go.
TEST(PortMapFile, APinnedDeviceStandsOverTheFileAndTheDefaults)
{
    TempDir dir;
    std::string path = dir.file(PORT_MAP_FILE);
    WriteFile(path, "COM7 = /dev/pts/9\nCOM98 = /dev/pts/4\n");
    PinPortDevicePath(98, "/dev/serial/by-id/usb-instrument");
    LoadPortMap(path);
    EXPECT_EQ(PortDevicePath(98), "/dev/serial/by-id/usb-instrument");
    EXPECT_EQ(PortDevicePath(7), "/dev/pts/9");
    ResetPortMap();
    EXPECT_EQ(PortDevicePath(98), "/dev/serial/by-id/usb-instrument");
    PinPortDevicePath(98, "");
    LoadPortMap(path);
    EXPECT_EQ(PortDevicePath(98), "/dev/pts/4");
    ResetPortMap();
    EXPECT_EQ(PortDevicePath(98), "");
}

// ---------------------------------------------------------------- opening

class SerialTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(ui::InitUserInterface(0, nullptr), 0); }
    void SetUp() override
    {
        UnmapEveryPort();
        SetPortDevicePath(kPort, pty.slave());
    }
    void TearDown() override
    {
        for (int port = FIRST_PORT; port <= LAST_PORT; ++port)
            CloseCom(port);
        SetPortLostCallback(nullptr);
        ResetPortMap();
    }
    Pty pty;
};

struct RefusalRow {
    const char* name;
    std::string device; // mapped path; "@file" a regular file, "@dir" a directory, "@ptmx-link" a symlink to
                        // /dev/ptmx, "@console-node" a node of the test's own with the console's numbers
    int expected;
    const char* why; // in LastOpenError
};

class OpenRefusal : public SerialTest, public ::testing::WithParamInterface<RefusalRow> {};

TEST_P(OpenRefusal, GivesItsResultAndHoldsNothing)
{
    TempDir dir;
    std::string device = GetParam().device;
    if (device == "@file") {
        device = dir.file("not-a-tty");
        WriteFile(device, "x");
    } else if (device == "@dir") {
        device = dir.path().string();
    } else if (device == "@ptmx-link") {
        device = dir.file("ttyACM0"); // a serial port's name, the multiplexer's device number
        ASSERT_EQ(symlink("/dev/ptmx", device.c_str()), 0);
    } else if (device == "@console-node") {
        // The console under another name: a node of its own (a minimal /dev,
        // as containers have, may have no /dev/console); the machine's only
        // where no node can be made here.
        device = dir.file("ttyACM0");
        if (mknod(device.c_str(), S_IFCHR | 0600, makedev(5, 1)) != 0) {
            const int err = errno;
            if (access("/dev/console", F_OK) != 0)
                GTEST_SKIP() << "no device node with the console's numbers: mknod " << device << ": "
                             << std::strerror(err) << ", and this machine has no /dev/console";
            device = "/dev/console";
        }
    }
    SetPortDevicePath(5, device);
    // Descriptors name the node a link resolves to; /dev/null may well be stdin.
    char resolved[PATH_MAX];
    const std::string node = realpath(device.c_str(), resolved) ? resolved : device;
    auto heldBefore = DescriptorsOf(node);
    EXPECT_EQ(OpenForUpdate(5), GetParam().expected);
    EXPECT_NE(LastOpenError(5).find(GetParam().why), std::string::npos) << LastOpenError(5);
    EXPECT_LT(GetInQLen(5), 0);
    EXPECT_EQ(DescriptorsOf(node), heldBefore) << "descriptor left open";
}

INSTANTIATE_TEST_SUITE_P(
    Devices, OpenRefusal,
    ::testing::Values(
        RefusalRow{"RelativePath", "dev/ttyACM0", SERIAL_ERR_CONFIG, "not an absolute path"},
        RefusalRow{"NotATerminal", "/dev/null", SERIAL_ERR_CONFIG, "not a terminal"},
        RefusalRow{"RegularFile", "@file", SERIAL_ERR_CONFIG, "not a character device"},
        RefusalRow{"Directory", "@dir", SERIAL_ERR_CONFIG, "not a character device"},
        RefusalRow{"Multiplexer", "/dev/ptmx", SERIAL_ERR_CONFIG, "pseudo-terminal multiplexer"},
        RefusalRow{"DevptsMultiplexer", "/dev/pts/ptmx", SERIAL_ERR_CONFIG, "pseudo-terminal multiplexer"},
        RefusalRow{"MultiplexerUnderAnotherName", "@ptmx-link", SERIAL_ERR_CONFIG,
                   "pseudo-terminal multiplexer"},
        RefusalRow{"ControllingTerminal", "/dev/tty", SERIAL_ERR_CONFIG,
                   "/dev/tty, the controlling terminal"},
        RefusalRow{"ConsoleAlias", "@console-node", SERIAL_ERR_CONFIG, "/dev/console, not a serial port"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialTest, PermissionRefusalIsToldApart)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root opens any device node";
    ASSERT_EQ(chmod(pty.slave().c_str(), 0), 0);
    EXPECT_EQ(OpenForUpdate(kPort), SERIAL_ERR_PERMISSION);
}

TEST_F(SerialTest, LineIsRawEightNoneOneAt38400)
{
    ASSERT_EQ(OpenForUpdate(kPort), 0);
    int fd = DescriptorOf(pty.slave());
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);

    struct Flag {
        const char* name;
        tcflag_t field;
        tcflag_t bit;
        bool on;
    };
    const Flag flags[] = {
        {"ECHO", t.c_lflag, ECHO, false},     {"ICANON", t.c_lflag, ICANON, false},
        {"ISIG", t.c_lflag, ISIG, false},     {"IEXTEN", t.c_lflag, IEXTEN, false},
        {"OPOST", t.c_oflag, OPOST, false},   {"ONLCR", t.c_oflag, ONLCR, false},
        {"ICRNL", t.c_iflag, ICRNL, false},   {"INLCR", t.c_iflag, INLCR, false},
        {"IGNCR", t.c_iflag, IGNCR, false},   {"ISTRIP", t.c_iflag, ISTRIP, false},
        {"IXON", t.c_iflag, IXON, false},     {"IXOFF", t.c_iflag, IXOFF, false},
        {"PARMRK", t.c_iflag, PARMRK, false}, {"CRTSCTS", t.c_cflag, CRTSCTS, false},
        {"PARENB", t.c_cflag, PARENB, false}, {"CSTOPB", t.c_cflag, CSTOPB, false},
        {"CREAD", t.c_cflag, CREAD, true},    {"CLOCAL", t.c_cflag, CLOCAL, true},
    };
    for (const Flag& f : flags)
        EXPECT_EQ((f.field & f.bit) != 0, f.on) << f.name;
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B38400));

    ASSERT_EQ(SetXMode(kPort, 1), 0);
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    EXPECT_TRUE((t.c_iflag & IXON) && (t.c_iflag & IXOFF));
    ASSERT_EQ(SetXMode(kPort, 0), 0);
    ASSERT_EQ(SetCTSMode(kPort, 0), 0);
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    EXPECT_FALSE(t.c_iflag & (IXON | IXOFF));
    EXPECT_FALSE(t.c_cflag & CRTSCTS);
}

TEST_F(SerialTest, AnotherProgramCannotTakeAnOpenPortUntilItIsClosed)
{
    ASSERT_EQ(OpenForUpdate(kPort), 0);

    // Another program, even one running as root, cannot take the lock.
    int status = -1;
    std::string said;
    {
        support::ChildProcess other;
        ASSERT_TRUE(other.Start(PORT_CLAIMANT, {pty.slave(), "lock"})) << std::strerror(errno);
        status = other.WaitForStatus(30);
        said = other.ReadAll();
    }
    ASSERT_TRUE(WIFEXITED(status)) << said;
    EXPECT_EQ(WEXITSTATUS(status), 1) << said;

    ASSERT_EQ(CloseCom(kPort), 0);
    EXPECT_TRUE(pty.SlaveClosed(5.0));
    {
        support::ChildProcess other;
        ASSERT_TRUE(other.Start(PORT_CLAIMANT, {pty.slave(), "lock"})) << std::strerror(errno);
        status = other.WaitForStatus(30);
        said = other.ReadAll();
    }
    ASSERT_TRUE(WIFEXITED(status)) << said;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "lock and exclusive mode released by the close: " << said;
}

bool SameLine(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && a.c_line == b.c_line &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

TEST_F(SerialTest, CloseLeavesTheLineAsTheOpenFoundIt)
{
    // Another user of the line: a terminal program's cooked 9600-baud settings.
    int other = open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(other, &t), 0);
    t.c_lflag |= ECHO | ICANON | ISIG | IEXTEN;
    t.c_iflag |= ICRNL | IXON;
    t.c_oflag |= OPOST | ONLCR;
    t.c_cflag = (t.c_cflag & ~CSIZE) | CS7 | PARENB;
    t.c_cc[VINTR] = 0x07;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    ASSERT_EQ(tcsetattr(other, TCSANOW, &t), 0);
    termios before{};
    ASSERT_EQ(tcgetattr(other, &before), 0); // as the driver keeps them

    ASSERT_EQ(OpenForUpdate(kPort), 0);
    ASSERT_EQ(SetXMode(kPort, 0), 0);
    ASSERT_EQ(SetCTSMode(kPort, 1), 0);
    termios during{};
    ASSERT_EQ(tcgetattr(other, &during), 0);
    EXPECT_EQ(cfgetospeed(&during), static_cast<speed_t>(B38400)) << "the open did not configure the line";
    EXPECT_FALSE(during.c_lflag & ICANON);

    ASSERT_EQ(CloseCom(kPort), 0);
    termios after{};
    ASSERT_EQ(tcgetattr(other, &after), 0);
    EXPECT_TRUE(SameLine(after, before)) << "speed " << cfgetospeed(&after) << ", lflag " << std::hex
                                         << after.c_lflag << " instead of " << before.c_lflag;
    close(other);
}

// Whether `path` has been opened since the watch began: refusals that must come
// before the open are told from ones after it.
class OpenWatch {
public:
    explicit OpenWatch(const std::string& path)
    {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0 || inotify_add_watch(fd_, path.c_str(), IN_OPEN) < 0)
            throw std::runtime_error("inotify");
    }
    ~OpenWatch() { close(fd_); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    // The event is queued by the open itself, before it returns.
    bool Opened() const
    {
        alignas(inotify_event) char buf[4096];
        return read(fd_, buf, sizeof buf) > 0;
    }

private:
    int fd_ = -1;
};

// Capabilities are per thread: `f` runs on a thread that cannot override
// another program's exclusive mode, as the loader cannot when run by a user.
template <class F>
void WithoutAdminCapability(F f)
{
    std::thread([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
        if (syscall(SYS_capget, &header, data) == 0) {
            data[CAP_TO_INDEX(CAP_SYS_ADMIN)].effective &= ~CAP_TO_MASK(CAP_SYS_ADMIN);
            syscall(SYS_capset, &header, data);
        }
        f();
    }).join();
}

// ---------------------------------------------------------------- ports claimed by another program

enum class Claim {
    AsciiLockLive, // lock file, ASCII PID of a live process, in the second lock directory
    BinaryLockLive, // lock file, binary PID of a live process, in the first
    LockOnResolvedName, // the port is mapped through a link; the lock names the device it resolves to
    LockDeadPid,
    LockUnparsable,
    LockOwnPid, // this process's own number: not ours, since the loader makes no locks
    HeldWithoutLock, // a program has the slave open, nothing else
    HeldByLineOwner, // a program holding the slave and the master: the far end of the line
    ExclusiveOpen, // a program has the slave open in exclusive mode
    // A program in a devpts instance of its own (a container, another
    // sandbox) holds its own /dev/pts/N: the same name, another device.
    SameNameInAnotherPtyInstance,
};

struct ClaimRow {
    const char* name;
    Claim claim;
    int expected;
    const char* why; // in LastOpenError when refused
    bool neverOpened; // refused before the device is opened
};

class ClaimedPort : public SerialTest, public ::testing::WithParamInterface<ClaimRow> {
protected:
    void SetUp() override
    {
        SerialTest::SetUp();
        ASSERT_EQ(mkdir(lockA.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(lockB.c_str(), 0755), 0);
        SetLockDirsForTesting({lockA, lockB});
    }
    void TearDown() override
    {
        SerialTest::TearDown();
        SetLockDirsForTesting({});
    }
    std::string LockName() const { return "LCK.." + pty.slave().substr(pty.slave().rfind('/') + 1); }

    // Another program that keeps the slave open in exclusive mode, and nothing
    // else of the test's. What it said: "taken" once it holds the slave.
    std::string HoldExclusively()
    {
        if (!exclusiveHolder.Start(PORT_CLAIMANT, {pty.slave(), "exclusive", "hold"},
                                   {support::ChildStreams::NULL_DEVICE, support::ChildStreams::PIPE}))
            return std::string("cannot start it: ") + std::strerror(errno);
        return exclusiveHolder.ReadLine(30);
    }

    TempDir dir;
    std::string lockA = dir.file("lock-a"), lockB = dir.file("lock-b");
    support::ChildProcess exclusiveHolder; // killed with the fixture
};

TEST_P(ClaimedPort, IsLeftAloneWhileAnotherProgramHasIt)
{
    std::optional<Sleeper> live;
    pid_t claimant = 0; // named in LastOpenError
    const ClaimRow& row = GetParam();
    switch (row.claim) {
    case Claim::AsciiLockLive:
        live.emplace();
        claimant = live->pid();
        WriteFile(lockB + "/" + LockName(), AsciiLock(claimant));
        break;
    case Claim::BinaryLockLive:
        live.emplace();
        claimant = live->pid();
        WriteFile(lockA + "/" + LockName(), BinaryLock(claimant));
        break;
    case Claim::LockOnResolvedName: {
        live.emplace();
        claimant = live->pid();
        std::string link = dir.file("instrument");
        ASSERT_EQ(symlink(pty.slave().c_str(), link.c_str()), 0);
        SetPortDevicePath(kPort, link);
        WriteFile(lockA + "/" + LockName(), AsciiLock(claimant));
        break;
    }
    case Claim::LockDeadPid:
        WriteFile(lockA + "/" + LockName(), AsciiLock(DeadPid()));
        break;
    case Claim::LockUnparsable:
        WriteFile(lockA + "/" + LockName(), "in use by the bench\n");
        break;
    case Claim::LockOwnPid:
        WriteFile(lockA + "/" + LockName(), AsciiLock(getpid()));
        break;
    case Claim::HeldWithoutLock:
    case Claim::HeldByLineOwner: {
        int slave = open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(slave, 0);
        live.emplace(slave, row.claim == Claim::HeldByLineOwner ? pty.master() : -1);
        close(slave);
        claimant = live->pid();
        break;
    }
    case Claim::ExclusiveOpen:
        ASSERT_EQ(HoldExclusively(), "taken");
        break;
    case Claim::SameNameInAnotherPtyInstance: {
        if (!exclusiveHolder.Start(PORT_CLAIMANT, {pty.slave(), "elsewhere", "hold"},
                                   {support::ChildStreams::NULL_DEVICE, support::ChildStreams::PIPE}))
            FAIL() << "cannot start the claimant: " << std::strerror(errno);
        if (const std::string line = exclusiveHolder.ReadLine(30); line != "taken")
            GTEST_SKIP() << "no devpts instance of the test's own here (needs root): " << line;
        break;
    }
    }
    termios lineBefore{};
    ASSERT_EQ(tcgetattr(pty.master(), &lineBefore), 0);

    OpenWatch watch(pty.slave());
    int result = 1;
    WithoutAdminCapability([&] { result = OpenForUpdate(kPort); });
    EXPECT_EQ(result, row.expected) << LastOpenError(kPort);
    if (row.expected == 0)
        return;
    EXPECT_NE(LastOpenError(kPort).find(row.why), std::string::npos) << LastOpenError(kPort);
    if (claimant > 0) {
        EXPECT_NE(LastOpenError(kPort).find(std::to_string(claimant)), std::string::npos)
            << LastOpenError(kPort);
    }
    if (row.neverOpened) {
        EXPECT_FALSE(watch.Opened()) << "opened before the refusal";
    }
    EXPECT_TRUE(DescriptorsOf(pty.slave()).empty()) << "descriptor left open";
    termios lineAfter{};
    ASSERT_EQ(tcgetattr(pty.master(), &lineAfter), 0);
    EXPECT_TRUE(SameLine(lineAfter, lineBefore)) << "the line was reconfigured";
}

INSTANTIATE_TEST_SUITE_P(
    Claims, ClaimedPort,
    ::testing::Values(
        ClaimRow{"AsciiLockOfALiveProcess", Claim::AsciiLockLive, SERIAL_ERR_BUSY, "locked by process", true},
        ClaimRow{"BinaryLockOfALiveProcess", Claim::BinaryLockLive, SERIAL_ERR_BUSY, "locked by process",
                 true},
        ClaimRow{"LockOnTheResolvedName", Claim::LockOnResolvedName, SERIAL_ERR_BUSY, "locked by process",
                 true},
        ClaimRow{"StaleLockOfADeadProcess", Claim::LockDeadPid, 0, "", false},
        ClaimRow{"UnparsableLock", Claim::LockUnparsable, 0, "", false},
        ClaimRow{"LockNamingThisProcess", Claim::LockOwnPid, 0, "", false},
        ClaimRow{"OpenInAnotherProcessWithoutLock", Claim::HeldWithoutLock, SERIAL_ERR_BUSY, "(sleep)",
                 false},
        ClaimRow{"OpenInTheProcessDrivingTheMaster", Claim::HeldByLineOwner, 0, "", false},
        ClaimRow{"ExclusiveOpenByAnotherProcess", Claim::ExclusiveOpen, SERIAL_ERR_BUSY,
                 "Device or resource busy", false},
        ClaimRow{"SameNameInAnotherPtyInstance", Claim::SameNameInAnotherPtyInstance, 0, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the system console

struct ConsoleRow {
    const char* name;
    const char*
        list; // the console list's text, "%s" standing for the pty's name under /dev; nullptr: no file
    int expected;
};

class ConsoleList : public SerialTest, public ::testing::WithParamInterface<ConsoleRow> {
protected:
    void TearDown() override
    {
        SerialTest::TearDown();
        SetConsoleListForTesting("");
    }
    TempDir dir;
};

TEST_P(ConsoleList, TheConsoleIsNeverOpened)
{
    const std::string file = dir.file("active");
    if (const char* list = GetParam().list) {
        std::string text = list;
        if (auto at = text.find("%s"); at != std::string::npos)
            text.replace(at, 2, pty.slave().substr(std::strlen("/dev/")));
        WriteFile(file, text);
    }
    SetConsoleListForTesting(file);

    OpenWatch watch(pty.slave());
    EXPECT_EQ(OpenForUpdate(kPort), GetParam().expected) << LastOpenError(kPort);
    if (GetParam().expected == SERIAL_ERR_CONSOLE) {
        EXPECT_EQ(LastOpenError(kPort), "the system console");
        EXPECT_FALSE(watch.Opened());
    } else {
        EXPECT_TRUE(watch.Opened()) << "the watch sees opens";
    }
}

INSTANTIATE_TEST_SUITE_P(Lists, ConsoleList,
                         ::testing::Values(ConsoleRow{"NamesThePort", "tty0 %s\n", SERIAL_ERR_CONSOLE},
                                           ConsoleRow{"NamesThePortAlone", "%s", SERIAL_ERR_CONSOLE},
                                           ConsoleRow{"NamesOthers", "tty0 ttyS0\n", 0},
                                           ConsoleRow{"Empty", "", 0}, ConsoleRow{"Missing", nullptr, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- writing

TEST_F(SerialTest, WriteRacingCloseReturnsPromptlyAndNeverTouchesAReusedDescriptor)
{
    ASSERT_EQ(OpenForUpdate(kPort), 0);
    const int layerFd = DescriptorOf(pty.slave());
    ASSERT_GE(layerFd, 0);

    // Fill the line so that the next write has to wait for room.
    ASSERT_EQ(SetComTime(kPort, 0.2), 0);
    std::string chunk(4096, 'z');
    while (ComWrt(kPort, chunk.data(), static_cast<int>(chunk.size())) == static_cast<int>(chunk.size())) {
    }
    ASSERT_EQ(SetComTime(kPort, 30.0), 0);

    std::atomic<pid_t> writerTid{0};
    std::promise<int> result;
    auto resultFuture = result.get_future();
    std::thread writer([&] {
        writerTid = CurrentThreadId();
        result.set_value(ComWrt(kPort, chunk.data(), static_cast<int>(chunk.size())));
    });
    ASSERT_TRUE(ui::ProcessEventsUntil([&] { return writerTid != 0 && BlockedInPoll(writerTid); }, 10.0))
        << "writer never blocked";

    auto closedAt = std::chrono::steady_clock::now();
    ASSERT_EQ(CloseCom(kPort), 0);
    // The next open takes the freed number at once; make sure it is this file.
    TempDir dir;
    std::string reusedPath = dir.file("reused");
    int reused = open(reusedPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(reused, 0);
    if (reused != layerFd) {
        ASSERT_EQ(dup2(reused, layerFd), layerFd);
        close(reused);
        reused = layerFd;
    }

    // A writer the close did not wake would come out only at its time-out, and
    // then write to whatever the number names by then.
    writer.join();
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - closedAt).count();
    int count = resultFuture.get();
    EXPECT_TRUE(count < 0 || count < static_cast<int>(chunk.size())) << count;
    EXPECT_LT(waited, 10.0) << "the write waited for its time-out instead of the close";
    EXPECT_EQ(lseek(reused, 0, SEEK_END), 0) << "bytes written to the reused descriptor";
    close(reused);
}

// ---------------------------------------------------------------- the system's words

TEST_F(SerialTest, FailedCallsKeepTheSystemsOwnText)
{
    SetPortDevicePath(5, "/dev/loader-test-no-such-tty");
    EXPECT_EQ(OpenForUpdate(5), SERIAL_ERR_ABSENT);
    EXPECT_EQ(LastOpenError(5), std::strerror(ENOENT));
    EXPECT_EQ(LastError(5), std::strerror(ENOENT));

    ASSERT_EQ(OpenForUpdate(kPort), 0);
    EXPECT_EQ(LastOpenError(kPort), "");
    pty.CloseMaster(); // a hung-up terminal refuses writes with EIO
    ASSERT_TRUE(ui::ProcessEventsUntil([] { return PortLost(kPort); }, 10.0));
    char byte = 'x';
    EXPECT_EQ(ComWrt(kPort, &byte, 1), SERIAL_ERR_IO);
    EXPECT_EQ(LastError(kPort), std::strerror(EIO));
}

// ---------------------------------------------------------------- reader threads

// Threads of this process, from /proc.
size_t ThreadCount()
{
    size_t count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir))
            count += e->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

TEST_F(SerialTest, EachOpenPortHasOneReaderThreadThatItsCloseEnds)
{
    Pty more[3];
    // A port opened and closed first: a runtime that starts a helper thread of
    // its own with the first thread (ThreadSanitizer does) has done so.
    ASSERT_EQ(OpenForUpdate(kPort), 0);
    ASSERT_EQ(CloseCom(kPort), 0);
    const size_t before = ThreadCount();
    ASSERT_EQ(OpenForUpdate(kPort), 0);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(OpenForUpdate(10 + i, more[i].slave()), 0);
    EXPECT_EQ(ThreadCount(), before + 4);
    ASSERT_EQ(OpenForUpdate(kPort), 0); // reopening replaces the reader
    EXPECT_EQ(ThreadCount(), before + 4);

    more[0].CloseMaster(); // a lost device's reader stays until the close
    ASSERT_TRUE(ui::ProcessEventsUntil([] { return PortLost(10); }, 10.0));
    EXPECT_EQ(ThreadCount(), before + 4);

    for (int port : {kPort, 10, 11, 12})
        ASSERT_EQ(CloseCom(port), 0);
    EXPECT_EQ(ThreadCount(), before) << "a reader outlived its port";
}

} // namespace
