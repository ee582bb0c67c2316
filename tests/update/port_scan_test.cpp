// Start, the receive handler and the ports that come and go while the
// technician is asked to connect, with pseudo-terminals as the only ports and a
// recording observer as the front end (the window's side of Start, Stop and
// Quit: tests/app/window_scan_test.cpp).
#include "base/languages.h"
#include "base/paths.h"
#include "serial/port_map.h"
#include "serial/port_watch.h"
#include "serial/serial.h"
#include "serial/serial_posix_testing.h"
#include "tests/serial/pty.h"
#include "tests/support/loader_files.h"
#include "tests/support/recording_observer.h"
#include "tests/support/temp_dir.h"
#include "ui/panel.h"
#include "update/loader_core.h"
#include "update/port_scan.h"
#include "update/update_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The front end, as the core sees it: for the whole run, as the core keeps it.
support::RecordingObserver seen;

std::string LogText() { return seen.LogText(); }

class PortScanTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(ui::InitUserInterface(0, nullptr), 0); }

    void SetUp() override
    {
        SetProjectDirForTesting(dir.path().string());
        MapPorts({{3, &com3}, {7, &com7}});
        seen.Clear();
        CoreSetup core;
        core.observer = &seen;
        SetUpCore(core);
        SetPortLostCallback(nullptr); // each test says what a lost port does
        Update.BootPort = 0;
        Update.BootDetected = 0;
        Update.TransferActive = 0;
        Update.PortOpenResult.fill(0);
        LanguageIndex = 1;
    }

    void TearDown() override
    {
        Update.BootPort = 0;
        GiveUpScan();
        for (int port = FIRST_PORT; port <= LAST_PORT; ++port)
            CloseCom(port);
        SetPortLostCallback(nullptr);
        SetProjectDirForTesting("");
        SetLockDirsForTesting({});
        SetConsoleListForTesting("");
        ResetPortMap();
    }

    // Every port unmapped but these: the machine's own serial devices are never touched.
    void MapPorts(const std::map<int, Pty*>& ptys)
    {
        std::map<int, std::string> devices;
        for (const auto& [port, pty] : ptys)
            devices[port] = pty->slave();
        support::WritePortMap(dir.file(PORT_MAP_FILE), devices);
    }

    static std::string Log() { return LogText(); }

    static bool LogHas(const std::string& text)
    {
        return ui::ProcessEventsUntil([&] { return Log().find(text) != std::string::npos; }, 10.0);
    }

    TempDir dir;
    Pty com3, com7;
};

TEST_F(PortScanTest, PortMapWrittenAfterStartUpIsReadAtTheNextStart)
{
    Pty com12;
    ScanPorts(AllPorts());
    EXPECT_EQ(Update.PortOpenResult[12], SERIAL_ERR_ABSENT);
    GiveUpScan();

    MapPorts({{3, &com3}, {12, &com12}});
    ScanPorts(AllPorts());
    EXPECT_EQ(Update.PortOpenResult[12], 0);
    EXPECT_EQ(Update.PortOpenResult[7], SERIAL_ERR_ABSENT);
}

TEST_F(PortScanTest, RefusedPortsAreNamedInOneLogLine)
{
    Pty com5, com9;
    MapPorts({{3, &com3}, {5, &com5}, {9, &com9}});

    // Another program holds COM5 locked. Like the far end of the line it also
    // has the master side (as its stdin), so it is the lock that refuses the
    // port, not the survey of descriptors held elsewhere.
    support::ChildProcess holder;
    ASSERT_TRUE(holder.Start(PORT_CLAIMANT, {com5.slave(), "lock", "hold"},
                             {com5.master(), support::ChildStreams::PIPE}))
        << std::strerror(errno);
    ASSERT_EQ(holder.ReadLine(30), "taken");

    bool checkPermission = geteuid() != 0; // root opens any device node
    if (checkPermission) {
        ASSERT_EQ(chmod(com9.slave().c_str(), 0), 0);
    }

    ScanPorts(AllPorts());
    const std::string com5Why = LastOpenError(5);
    holder.Signal(SIGKILL);
    holder.Wait(30);

    EXPECT_EQ(Update.PortOpenResult[3], 0);
    EXPECT_EQ(Update.PortOpenResult[5], SERIAL_ERR_BUSY);
    EXPECT_NE(com5Why.find(std::strerror(EWOULDBLOCK)), std::string::npos) << com5Why;
    std::string log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_EQ(log.back(), '\n');
    EXPECT_NE(log.find("COM5"), std::string::npos) << log;
    EXPECT_NE(log.find("busy"), std::string::npos) << log;
    EXPECT_EQ(log.find("COM3"), std::string::npos) << log;
    if (checkPermission) {
        EXPECT_EQ(Update.PortOpenResult[9], SERIAL_ERR_PERMISSION);
        EXPECT_NE(log.find("COM9"), std::string::npos) << log;
        EXPECT_NE(log.find("dialout"), std::string::npos) << log;
    } else {
        EXPECT_EQ(Update.PortOpenResult[9], 0);
    }
}

TEST_F(PortScanTest, PortsClaimedElsewhereShareTheLogLineAndTheConsoleIsLeftQuietly)
{
    Pty com5, com6, com8, com9;
    MapPorts({{3, &com3}, {5, &com5}, {6, &com6}, {8, &com8}, {9, &com9}});

    // COM5: a lock-aware program's lock file. COM6: a terminal program that opened the port without any lock.
    const std::string lockDir = dir.file("lock");
    ASSERT_EQ(mkdir(lockDir.c_str(), 0755), 0);
    SetLockDirsForTesting({lockDir});
    Sleeper locker;
    WriteFile(lockDir + "/LCK.." + com5.slave().substr(com5.slave().rfind('/') + 1), AsciiLock(locker.pid()));
    int slave = open(com6.slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    Sleeper terminal(slave);
    close(slave);
    // COM8: the kernel's console.
    WriteFile(dir.file("console"), "tty0 " + com8.slave().substr(5) + "\n");
    SetConsoleListForTesting(dir.file("console"));
    bool checkPermission = geteuid() != 0; // root opens any device node
    if (checkPermission) {
        ASSERT_EQ(chmod(com9.slave().c_str(), 0), 0);
    }

    ScanPorts(AllPorts());

    EXPECT_EQ(Update.PortOpenResult[3], 0);
    EXPECT_EQ(Update.PortOpenResult[5], SERIAL_ERR_BUSY);
    EXPECT_EQ(Update.PortOpenResult[6], SERIAL_ERR_BUSY);
    EXPECT_EQ(Update.PortOpenResult[8], SERIAL_ERR_CONSOLE);
    EXPECT_EQ(Update.PortOpenResult[9], checkPermission ? SERIAL_ERR_PERMISSION : 0);
    std::string expected = "Ports not opened:";
    if (checkPermission)
        expected += " COM9 (" + com9.slave() +
                    ") - permission denied: join the group that owns the device (dialout on Debian), then "
                    "log in again;";
    expected += " COM5 (" + com5.slave() + "), COM6 (" + com6.slave() +
                ") - busy: another program (a terminal, ModemManager) holds it, close that program.\n";
    EXPECT_EQ(Log(), expected);
}

// Puts a pseudo-terminal's master into packet mode, in which it is told when
// the slave's line is flushed, as the scan does once the port is configured.
bool SeesFlushes(const Pty& pty)
{
    int on = 1;
    return ioctl(pty.master(), TIOCPKT, &on) == 0;
}

// Waits (at most 20 s) until the scan has flushed the pty's line.
bool WaitForFlush(const Pty& pty)
{
    for (;;) {
        pollfd p{pty.master(), POLLIN | POLLPRI, 0};
        if (poll(&p, 1, 20000) <= 0)
            return false;
        unsigned char status[64];
        if (read(pty.master(), status, sizeof status) <= 0)
            return false;
        if (status[0] & (TIOCPKT_FLUSHREAD | TIOCPKT_FLUSHWRITE))
            return true;
    }
}

TEST_F(PortScanTest, TextThatComesDuringTheScanIsHandledAfterIt)
{
    // COM3 speaks as soon as the scan has configured it, before the scan has
    // put up the prompt.
    const std::string text = "spoken during the scan\r\n";
    ASSERT_TRUE(SeesFlushes(com3));
    std::atomic<bool> spoke{false};
    std::thread speaker([&] { spoke = WaitForFlush(com3) && com3.Write(text); });
    ScanPorts(AllPorts());
    const int queuedAfterScan = GetInQLen(3); // before any panel call can deliver a notification
    speaker.join();
    ASSERT_TRUE(spoke.load());
    EXPECT_EQ(queuedAfterScan, static_cast<int>(text.size()))
        << "the receive handler ran in the middle of the scan";
    EXPECT_EQ(seen.Count("WaitingForInstrument"), 1) << "the technician was not asked to connect";
    EXPECT_TRUE(LogHas(text));
    EXPECT_EQ(GetInQLen(3), 0);
}

TEST_F(PortScanTest, APortLostBeforeItIsListenedToIsNamedWithTheSystemsReason)
{
    Pty com5;
    MapPorts({{3, &com3}, {5, &com5}});
    // COM5's instrument is pulled as soon as the scan has flushed its line,
    // while the port settles.
    ASSERT_TRUE(SeesFlushes(com5));
    std::atomic<bool> pulled{false};
    std::thread puller([&] {
        if (WaitForFlush(com5)) {
            com5.CloseMaster();
            pulled = true;
        }
    });
    ScanPorts(AllPorts());
    puller.join();
    ASSERT_TRUE(pulled.load());

    EXPECT_EQ(Update.PortOpenResult[3], 0);
    // Let go of, so that the watch opens it again when it comes back.
    EXPECT_EQ(Update.PortOpenResult[5], SERIAL_ERR_ABSENT);
    EXPECT_EQ(GetInQLen(5), SERIAL_ERR_NOT_OPEN);
    const std::string line = Log();
    const std::string head = "Port not listened to: COM5 (" + com5.slave() + ") - ";
    EXPECT_EQ(line.rfind(head, 0), 0u) << "the line: " << line;
    EXPECT_GT(line.size(), head.size() + 2) << "no reason given: " << line;
    EXPECT_EQ(line.substr(line.size() - 2), ".\n") << line;
}

// ---------------------------------------------------------------- one device, two numbers

// Makes (or moves) the link `name` to `target` in one step, as udev does.
void Link(const std::string& target, const std::string& name)
{
    const std::string temporary = name + ".new";
    fs::remove(temporary);
    fs::create_symlink(target, temporary);
    fs::rename(temporary, name);
}

struct TwoNamesRow {
    const char* name;
    // Each port's name: "pty" the pseudo-terminal itself, "a" a link to it,
    // "b" a link to "a".
    std::map<int, std::string> ports;
    int opened; // the one port that must be open
};

void PrintTo(const TwoNamesRow& row, std::ostream* os) { *os << row.name; }

class TwoNames : public PortScanTest, public ::testing::WithParamInterface<TwoNamesRow> {};

TEST_P(TwoNames, TheDeviceIsOpenedOnceUnderTheLowerNumberAndNamedNowhere)
{
    Pty device;
    const std::map<std::string, std::string> names{
        {"pty", device.slave()}, {"a", dir.file("link-a")}, {"b", dir.file("link-b")}};
    fs::create_symlink(device.slave(), dir.file("link-a"));
    fs::create_symlink(dir.file("link-a"), dir.file("link-b"));
    std::map<int, std::string> map;
    for (const auto& [port, kind] : GetParam().ports)
        map[port] = names.at(kind);
    support::WritePortMap(dir.file(PORT_MAP_FILE), map);

    ScanPorts(AllPorts());

    for (const auto& [port, kind] : GetParam().ports) {
        if (port == GetParam().opened)
            EXPECT_EQ(Update.PortOpenResult[port], 0) << port;
        else
            EXPECT_NE(Update.PortOpenResult[port], 0) << port;
    }
    EXPECT_EQ(DescriptorsOf(device.slave()).size(), 1u);
    EXPECT_EQ(Log(), "") << "the loader itself is no other program";
    ASSERT_TRUE(device.Write("heard once only\r\n"));
    EXPECT_TRUE(LogHas("heard once only\r\n"));
    ui::ProcessEventsUntil([] { return false; }, 0.3); // a second copy would come within this
    EXPECT_EQ(Log(), "heard once only\r\n");

    GiveUpScan();
    EXPECT_TRUE(device.SlaveClosed(5.0));
}

INSTANTIATE_TEST_SUITE_P(Table, TwoNames,
                         ::testing::Values(TwoNamesRow{"DeviceThenLink", {{3, "pty"}, {5, "a"}}, 3},
                                           TwoNamesRow{"LinkThenDevice", {{3, "a"}, {5, "pty"}}, 3},
                                           TwoNamesRow{"LinkToALink", {{4, "b"}, {9, "a"}}, 4},
                                           TwoNamesRow{"ThreeNumbers", {{2, "b"}, {6, "pty"}, {8, "a"}}, 2},
                                           TwoNamesRow{"SameNameTwice", {{5, "a"}, {6, "a"}}, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortScanTest, ADeviceRefusedUnderOneNumberIsNamedOnce)
{
    Pty device;
    fs::create_symlink(device.slave(), dir.file("link-a"));
    support::WritePortMap(dir.file(PORT_MAP_FILE), {{4, device.slave()}, {8, dir.file("link-a")}});
    // A lock-aware program holds the device.
    const std::string lockDir = dir.file("lock");
    ASSERT_EQ(mkdir(lockDir.c_str(), 0755), 0);
    SetLockDirsForTesting({lockDir});
    Sleeper locker;
    WriteFile(lockDir + "/LCK.." + device.slave().substr(device.slave().rfind('/') + 1),
              AsciiLock(locker.pid()));

    ScanPorts(AllPorts());

    EXPECT_EQ(Update.PortOpenResult[4], SERIAL_ERR_BUSY);
    EXPECT_NE(Update.PortOpenResult[8], 0);
    EXPECT_EQ(Log(),
              "Ports not opened: COM4 (" + device.slave() +
                  ") - busy: another program (a terminal, ModemManager) holds it, close that program.\n");
}

// ---------------------------------------------------------------- ports that come while the prompt is up

bool PortFound(int port)
{
    return ui::ProcessEventsUntil(
        [port] {
            return LogText().find("Port found and listened to: COM" + std::to_string(port)) !=
                   std::string::npos;
        },
        20.0);
}

TEST_F(PortScanTest, APortThatAppearsWhileThePromptIsUpIsOpenedAndListenedTo)
{
    Pty later;
    const std::string name = dir.file("instrument");
    support::WritePortMap(dir.file(PORT_MAP_FILE), {{3, com3.slave()}, {4, name}});
    ASSERT_TRUE(SeesFlushes(later));
    ScanPorts(AllPorts());
    EXPECT_EQ(Update.PortOpenResult[4], SERIAL_ERR_ABSENT);
    EXPECT_EQ(Log(), "");

    Link(later.slave(), name);
    ASSERT_TRUE(PortFound(4)) << Log();
    EXPECT_EQ(Log(), "Port found and listened to: COM4 (" + name + ").\n");
    EXPECT_EQ(Update.PortOpenResult[4], 0);
    EXPECT_TRUE(WaitForFlush(later)) << "opened with the scan's settings, flushes included";
    ASSERT_TRUE(later.Write("plugged in after Start\r\n"));
    EXPECT_TRUE(LogHas("plugged in after Start\r\n"));
    EXPECT_EQ(DescriptorsOf(later.slave()).size(), 1u);

    // Closing the prompt lets it go with the others.
    GiveUpScan();
    EXPECT_TRUE(later.SlaveClosed(5.0));
    EXPECT_TRUE(com3.SlaveClosed(5.0));
}

TEST_F(PortScanTest, APortLostWhileThePromptIsUpIsClosedAndOpenedAgainWhenItComesBack)
{
    SetPortLostCallback(OnPortLost);
    const std::string name = dir.file("instrument");
    auto first = std::make_unique<Pty>();
    Link(first->slave(), name);
    support::WritePortMap(dir.file(PORT_MAP_FILE), {{3, com3.slave()}, {4, name}});
    ScanPorts(AllPorts());
    ASSERT_EQ(Update.PortOpenResult[4], 0);

    first->CloseMaster(); // unplugged
    ASSERT_TRUE(
        ui::ProcessEventsUntil([] { return LogText().find("Port lost: COM4") != std::string::npos; }, 10.0));
    const std::string lost = Log();
    EXPECT_EQ(lost.rfind("Port lost: COM4 (" + name + ") - ", 0), 0u) << lost;
    EXPECT_EQ(std::count(lost.begin(), lost.end(), '\n'), 1) << lost;
    EXPECT_EQ(GetInQLen(4), SERIAL_ERR_NOT_OPEN) << "closed once lost";

    Pty second; // plugged back: a new device behind the same name
    Link(second.slave(), name);
    ASSERT_TRUE(PortFound(4)) << Log();
    ASSERT_TRUE(second.Write("back again\r\n"));
    EXPECT_TRUE(LogHas("back again\r\n"));
    // COM3 listened throughout.
    ASSERT_TRUE(com3.Write("COM3 still here\r\n"));
    EXPECT_TRUE(LogHas("COM3 still here\r\n"));
}

struct LateRow {
    const char* name;
    bool sameDeviceAsCom3; // the name that appears leads to COM3's device
    bool closePromptFirst;
};

void PrintTo(const LateRow& row, std::ostream* os) { *os << row.name; }

class LateNames : public PortScanTest, public ::testing::WithParamInterface<LateRow> {};

TEST_P(LateNames, AreNotOpened)
{
    Pty other;
    const std::string name = dir.file("instrument");
    support::WritePortMap(dir.file(PORT_MAP_FILE), {{3, com3.slave()}, {5, name}});
    ScanPorts(AllPorts());
    if (GetParam().closePromptFirst)
        GiveUpScan();

    Link(GetParam().sameDeviceAsCom3 ? com3.slave() : other.slave(), name);
    // Long enough for every offer a refused port gets, and the log line of its last.
    ui::ProcessEventsUntil([] { return false; },
                           (PORT_APPEAR_TRIES + 2) * PORT_LOOK_INTERVAL.count() / 1000.0);

    EXPECT_NE(Update.PortOpenResult[5], 0);
    EXPECT_EQ(GetInQLen(5), SERIAL_ERR_NOT_OPEN);
    EXPECT_TRUE(DescriptorsOf(other.slave()).empty());
    EXPECT_EQ(Log(), "") << "not named, not busy";
    EXPECT_EQ(DescriptorsOf(com3.slave()).size(), GetParam().closePromptFirst ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, LateNames,
                         ::testing::Values(LateRow{"AnotherNameOfAnOpenDevice", true, false},
                                           LateRow{"AfterThePromptWasClosed", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- receive framing

struct Notification {
    size_t logLength;
    int stillQueued;
};
std::vector<Notification> notifications;

// The real handler, with a note of what it left behind each time.
void RecordingOnPortData(int port, int mask, void* data)
{
    OnPortData(port, mask, data);
    notifications.push_back({LogText().size(), GetInQLen(port)});
}

class ReceiveTest : public PortScanTest {
protected:
    void SetUp() override
    {
        PortScanTest::SetUp();
        notifications.clear();
        ScanPorts(AllPorts());
        ASSERT_EQ(Update.PortOpenResult[3], 0);
        ASSERT_EQ(InstallComCallback(3, EVENT_RXCHAR, 0, 13, RecordingOnPortData, nullptr), 0);
    }

    // Sends `bytes` and waits until a notification has read all of them.
    void Deliver(const std::string& bytes)
    {
        size_t before = notifications.size();
        ASSERT_TRUE(com3.Write(bytes));
        ASSERT_TRUE(ui::ProcessEventsUntil(
            [&] { return notifications.size() > before && notifications.back().stillQueued == 0; }, 10.0));
    }
};

struct FramingRow {
    const char* name;
    std::string sent;
    std::string logged;
};

class Framing : public ReceiveTest, public ::testing::WithParamInterface<FramingRow> {};

TEST_P(Framing, LogsWhatIsLeftOfTheText)
{
    Deliver(GetParam().sent);
    EXPECT_EQ(Log(), GetParam().logged);
    // Whatever was read is gone: the next text is logged alone.
    Deliver("NEXT TEXT");
    EXPECT_EQ(Log(), GetParam().logged + "NEXT TEXT");
}

using namespace std::string_literals;
INSTANTIATE_TEST_SUITE_P(Texts, Framing,
                         ::testing::Values(FramingRow{"SixBytes", "123456", "123456"},
                                           FramingRow{"FiveBytesAlone", "12345", ""},
                                           FramingRow{"ZeroBytesDropped", "AB\0CD\0\0EF\r\n"s, "ABCDEF\r\n"},
                                           FramingRow{"ZerosLeaveFewerThanSix", "AB\0\0\0CD\0E"s, ""},
                                           FramingRow{"OnlyZeros", std::string(40, '\0'), ""},
                                           FramingRow{"HighBytesKept",
                                                      "Dur\xE9"
                                                      "e OK\xFF"s,
                                                      "Dur\xE9"
                                                      "e OK\xFF"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReceiveTest, MoreThan500BytesAreTakenInTwoNotifications)
{
    std::string text;
    for (int i = 0; i < 700; ++i)
        text.push_back(static_cast<char>('a' + i % 26));
    // Queued whole before anyone is told, so the first read sees all 700.
    ASSERT_EQ(InstallComCallback(3, 0, 0, 0, nullptr, nullptr), 0);
    ASSERT_TRUE(com3.Write(text));
    ASSERT_TRUE(ui::ProcessEventsUntil([] { return GetInQLen(3) >= 700; }, 10.0));
    ASSERT_EQ(InstallComCallback(3, EVENT_RXCHAR, 0, 13, RecordingOnPortData, nullptr), 0);

    ASSERT_TRUE(ui::ProcessEventsUntil([] { return LogText().size() >= 700; }, 20.0));
    ASSERT_GE(notifications.size(), 2u);
    EXPECT_EQ(notifications[0].logLength, 500u);
    EXPECT_EQ(notifications[0].stillQueued, 200);
    EXPECT_EQ(notifications[1].logLength, 700u);
    EXPECT_EQ(Log(), text);
}

TEST_F(ReceiveTest, FailingQueueQueryEndsTheRead)
{
    seen.Log("before\n"); // what the log held before
    OnPortData(42, EVENT_RXCHAR, nullptr); // never opened
    EXPECT_EQ(Log(), "before\n");

    // Bytes waiting but the notification is not a receive event: untouched.
    ASSERT_EQ(InstallComCallback(3, 0, 0, 0, nullptr, nullptr), 0);
    ASSERT_TRUE(com3.Write("0123456789"));
    ASSERT_TRUE(ui::ProcessEventsUntil([] { return GetInQLen(3) == 10; }, 10.0));
    OnPortData(3, 0, nullptr);
    EXPECT_EQ(GetInQLen(3), 10);

    // The device goes away with the bytes unread (the layer learns of it on its
    // reader thread and applies it on this one).
    com3.CloseMaster();
    ASSERT_TRUE(ui::ProcessEventsUntil([] { return PortLost(3); }, 10.0));
    OnPortData(3, EVENT_RXCHAR, nullptr);
    EXPECT_EQ(Log(), "before\n");
    EXPECT_LT(GetInQLen(3), 0);
}

std::atomic<int> lostReports{0};

TEST_F(ReceiveTest, PulledDeviceLeavesTheOtherPortsListeningAndTheLoopIdle)
{
    lostReports = 0;
    SetPortLostCallback([](int port) {
        if (port == 3)
            ++lostReports;
    });
    com3.CloseMaster();
    ASSERT_TRUE(ui::ProcessEventsUntil([] { return lostReports.load() > 0; }, 10.0));
    EXPECT_TRUE(PortLost(3));
    size_t callsAfterLoss = notifications.size();

    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    ui::ProcessEventsUntil([] { return false; }, 0.5);
    getrusage(RUSAGE_SELF, &after);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
                 seconds(before.ru_stime);
    EXPECT_LT(cpu, 0.25) << "event loop kept busy by the dead port";
    EXPECT_EQ(lostReports.load(), 1);
    EXPECT_EQ(notifications.size(), callsAfterLoss);

    ASSERT_TRUE(com7.Write("still here on COM7"));
    EXPECT_TRUE(LogHas("still here on COM7"));

    GiveUpScan();
    EXPECT_TRUE(com7.SlaveClosed(5.0));
}

} // namespace
