// What every backend of the serial layer must do, against a real peer at the
// far end of the line (tests/serial/serial_peer.h: a pseudo-terminal on POSIX,
// a COM port the pty peer drives under Wine): ports that
// cannot be opened, opening and configuring, bytes both ways, a device busy
// for a second port, writes cut short by a peer that stops reading or by a
// close, receive notifications (order, a line split across reads,
// coalescing, a handler that closes or reopens its port) and a peer that
// hangs up. Nothing here looks at the platform's own view of the device.
#include "tests/serial/serial_peer.h"
#include "ui/panel.h"
#include "serial/port_map.h"
#include "serial/serial.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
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

std::string AllByteValues()
{
    std::string bytes;
    for (int b = 0; b < 256; ++b)
        bytes.push_back(static_cast<char>(b));
    return bytes;
}

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class SerialContract : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(ui::InitUserInterface(0, nullptr), 0); }
    void SetUp() override
    {
        UnmapEveryPort();
        SetPortDevicePath(kPort, peer.device());
    }
    void TearDown() override
    {
        for (int port = FIRST_PORT; port <= LAST_PORT; ++port)
            CloseCom(port);
        SetPortLostCallback(nullptr);
        ResetPortMap();
    }
    LinePeer peer;
};

// ---------------------------------------------------------------- ports that cannot be opened

struct AbsentRow {
    const char* name;
    const char* device; // mapped name; "" none
    const char* why; // in LastOpenError, in the system's words where it gave some
};

class DeviceAbsent : public SerialContract, public ::testing::WithParamInterface<AbsentRow> {};

TEST_P(DeviceAbsent, IsReportedWithItsReason)
{
    SetPortDevicePath(5, GetParam().device);
    EXPECT_EQ(OpenForUpdate(5), SERIAL_ERR_ABSENT);
    EXPECT_NE(LastOpenError(5).find(GetParam().why), std::string::npos) << LastOpenError(5);
    EXPECT_EQ(LastError(5), LastOpenError(5));
    EXPECT_EQ(GetInQLen(5), SERIAL_ERR_NOT_OPEN);

    // A later open that works clears the open's reason.
    EXPECT_EQ(OpenForUpdate(5, peer.device()), SERIAL_OK);
    EXPECT_EQ(LastOpenError(5), "");
}

INSTANTIATE_TEST_SUITE_P(Devices, DeviceAbsent,
                         ::testing::Values(AbsentRow{"Unmapped", "", "no device mapped"},
                                           AbsentRow{"NoSuchDevice", NoSuchDevice(), NoSuchDeviceWhy()}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialContract, PortNumbersOutsideTheRangeAreRefused)
{
    for (int port : {0, -1, 100})
        EXPECT_EQ(OpenForUpdate(port, peer.device()), SERIAL_ERR_BAD_PORT) << port;
    EXPECT_EQ(OpenForUpdate(kPort, "", 12345), SERIAL_ERR_CONFIG);
    EXPECT_NE(LastOpenError(kPort), "");
    EXPECT_FALSE(peer.HeldByTheLayer());
}

TEST_F(SerialContract, ClosedPortRefusesEveryOperation)
{
    ASSERT_EQ(OpenForUpdate(kPort), 0);
    ASSERT_EQ(CloseCom(kPort), 0);
    EXPECT_TRUE(peer.ReleasedByTheLayer(5.0));
    char byte = 'x';
    EXPECT_EQ(CloseCom(kPort), SERIAL_ERR_NOT_OPEN);
    EXPECT_EQ(GetInQLen(kPort), SERIAL_ERR_NOT_OPEN);
    EXPECT_EQ(ComRdByte(kPort), SERIAL_ERR_NOT_OPEN);
    EXPECT_EQ(ComWrt(kPort, &byte, 1), SERIAL_ERR_NOT_OPEN);
    EXPECT_EQ(SetComTime(kPort, 1.0), SERIAL_ERR_NOT_OPEN);
    EXPECT_EQ(FlushInQ(kPort), SERIAL_ERR_NOT_OPEN);
    EXPECT_EQ(InstallComCallback(
                  kPort, EVENT_RXCHAR, 0, 13, [](int, int, void*) {}, nullptr),
              SERIAL_ERR_NOT_OPEN);
    EXPECT_NE(LastError(kPort), "");
}

// ---------------------------------------------------------------- opening, configuring, both ways

TEST_F(SerialContract, OpenedAndConfiguredPortPassesEveryByteValueUnchangedBothWays)
{
    ASSERT_EQ(OpenForUpdate(kPort), 0);
    EXPECT_EQ(SetComTime(kPort, 1.0), 0);
    EXPECT_EQ(SetComTime(kPort, -1.0), SERIAL_ERR_BAD_ARGUMENT);
    EXPECT_EQ(SetXMode(kPort, 0), 0);
    EXPECT_EQ(SetCTSMode(kPort, 0), 0);
    EXPECT_EQ(FlushInQ(kPort), 0);
    EXPECT_EQ(FlushOutQ(kPort), 0);

    const std::string sent = AllByteValues(); // NUL, CR, LF, XON 0x11, XOFF 0x13, ^C, ^D, DEL, 0xFF ...
    ASSERT_TRUE(peer.Write(sent));
    ASSERT_TRUE(ui::ProcessEventsUntil([] { return GetInQLen(kPort) >= 256; }, 10.0));
    EXPECT_EQ(GetInQLen(kPort), 256);
    std::string received;
    for (int i = 0; i < 256; ++i) {
        int byte = ComRdByte(kPort);
        ASSERT_GE(byte, 0) << "byte " << i;
        received.push_back(static_cast<char>(byte));
    }
    EXPECT_EQ(received, sent);
    EXPECT_EQ(GetInQLen(kPort), 0);

    const std::string reply(sent.rbegin(), sent.rend());
    EXPECT_EQ(ComWrt(kPort, reply.data(), static_cast<int>(reply.size())), 256);
    EXPECT_EQ(peer.Read(256, 10.0), reply) << "first bytes back must be the reply: no echo, no translation";
    EXPECT_EQ(peer.Read(1, 0.1), "");

    // Flushing drops what was received and not read.
    ASSERT_TRUE(peer.Write("stale"));
    ASSERT_TRUE(ui::ProcessEventsUntil([] { return GetInQLen(kPort) == 5; }, 10.0));
    EXPECT_EQ(FlushInQ(kPort), 0);
    EXPECT_EQ(GetInQLen(kPort), 0);
}

TEST_F(SerialContract, ComRdByteWaitsForAByteUpToTheTimeOut)
{
    ASSERT_EQ(OpenForUpdate(kPort), 0);
    ASSERT_EQ(SetComTime(kPort, 0.3), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ComRdByte(kPort), SERIAL_ERR_TIMEOUT);
    EXPECT_GE(SecondsSince(start), 0.25) << "gave up before the time-out";
    EXPECT_NE(LastError(kPort), "");

    // A byte on its way is waited for, not missed.
    ASSERT_EQ(SetComTime(kPort, 30.0), 0);
    ASSERT_TRUE(peer.Write("z"));
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(ComRdByte(kPort), 'z');
    EXPECT_LT(SecondsSince(start), 10.0);
}

TEST_F(SerialContract, ADeviceOpenOnOnePortIsBusyForAnotherUntilClosed)
{
    if (const std::string why = WhyASecondOpenCannotBeRefusedHere(); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_EQ(OpenForUpdate(kPort), 0);
    EXPECT_EQ(OpenForUpdate(4, peer.device()), SERIAL_ERR_BUSY);
    EXPECT_NE(LastOpenError(4), "");
    ASSERT_EQ(CloseCom(kPort), 0);
    EXPECT_TRUE(peer.ReleasedByTheLayer(5.0));
    EXPECT_EQ(OpenForUpdate(4, peer.device()), 0) << "released by the close";
}

// ---------------------------------------------------------------- writing

TEST_F(SerialContract, WriteTimeOutGivesARealShortCount)
{
    ASSERT_EQ(OpenForUpdate(kPort), 0);
    ASSERT_EQ(SetComTime(kPort, 0.3), 0);
    std::string big(1 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('A' + i % 26);

    int written = ComWrt(kPort, big.data(), static_cast<int>(big.size())); // the peer does not read
    ASSERT_GT(written, 0);
    ASSERT_LT(written, static_cast<int>(big.size()));
    // The kernel moves what the terminal holds into the line's own buffer
    // (4 KB) when it gets to it, without waking a writer: a few more bytes can
    // fit after the time-out. Once they are taken, nothing more is written.
    char one = '!';
    int result = 0;
    int extra = 0;
    while (extra <= 16 * 1024 && (result = ComWrt(kPort, &one, 1)) == 1)
        ++extra;
    EXPECT_EQ(result, SERIAL_ERR_TIMEOUT) << "no room at all: nothing written";
    EXPECT_LE(extra, 16 * 1024) << "a terminal nobody reads kept taking bytes";
    EXPECT_NE(LastError(kPort), "");
    EXPECT_EQ(ComWrt(kPort, nullptr, 1), SERIAL_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ComWrt(kPort, &one, -1), SERIAL_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ComWrt(kPort, &one, 0), 0);

    // What was counted is what went out, no more.
    const std::string sent = big.substr(0, static_cast<size_t>(written)) + std::string(extra, '!');
    std::string received = peer.Read(sent.size(), 20.0);
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_EQ(received, sent);
    EXPECT_EQ(peer.Read(1, 0.2), "");
}

TEST_F(SerialContract, CloseDuringAWriteEndsItPromptly)
{
    ASSERT_EQ(OpenForUpdate(kPort), 0);
    // Fill the line so that the next write has to wait for room.
    ASSERT_EQ(SetComTime(kPort, 0.2), 0);
    std::string chunk(4096, 'z');
    while (ComWrt(kPort, chunk.data(), static_cast<int>(chunk.size())) == static_cast<int>(chunk.size())) {
    }
    ASSERT_EQ(SetComTime(kPort, 30.0), 0);

    std::promise<int> result;
    auto resultFuture = result.get_future();
    StartWriter([&] { result.set_value(ComWrt(kPort, chunk.data(), static_cast<int>(chunk.size()))); });
    if (!ui::ProcessEventsUntil([] { return WriterWaitsForRoom(); }, 10.0)) {
        CloseCom(kPort);
        JoinWriter();
        FAIL() << "writer never blocked";
    }

    auto closedAt = std::chrono::steady_clock::now();
    EXPECT_EQ(CloseCom(kPort), 0);
    JoinWriter();
    EXPECT_LT(SecondsSince(closedAt), 10.0) << "the write waited for its time-out instead of the close";
    int count = resultFuture.get();
    EXPECT_TRUE(count < 0 || count < static_cast<int>(chunk.size())) << count;
    EXPECT_EQ(ComWrt(kPort, chunk.data(), 1), SERIAL_ERR_NOT_OPEN);
    EXPECT_TRUE(peer.ReleasedByTheLayer(5.0));
}

// ---------------------------------------------------------------- receiving

struct RxLog {
    int port = 0;
    std::vector<int> queueAtCall;
    std::string drained;
    void* data = nullptr;
};

void DrainingHandler(int port, int mask, void* data)
{
    auto* log = static_cast<RxLog*>(data);
    log->port = port;
    log->data = data;
    log->queueAtCall.push_back((mask & EVENT_RXCHAR) ? GetInQLen(port) : -100);
    while (GetInQLen(port) > 0)
        log->drained.push_back(static_cast<char>(ComRdByte(port)));
}

TEST_F(SerialContract, NotificationsComeOnlyAfterBytesHaveArrived)
{
    ASSERT_EQ(OpenForUpdate(kPort), 0);
    RxLog log;
    ASSERT_EQ(InstallComCallback(kPort, EVENT_RXCHAR, 0, 13, DrainingHandler, &log), 0);
    EXPECT_FALSE(ui::ProcessEventsUntil([&] { return !log.queueAtCall.empty(); }, 0.2))
        << "called with nothing received";

    ASSERT_TRUE(peer.Write("first"));
    ASSERT_TRUE(ui::ProcessEventsUntil([&] { return log.drained.size() >= 5; }, 10.0));
    ASSERT_TRUE(peer.Write("second"));
    ASSERT_TRUE(ui::ProcessEventsUntil([&] { return log.drained.size() >= 11; }, 10.0));

    EXPECT_EQ(log.drained, "firstsecond");
    EXPECT_EQ(log.port, kPort);
    EXPECT_EQ(log.data, &log);
    for (int queued : log.queueAtCall)
        EXPECT_GT(queued, 0);

    // Removed: bytes stay queued and nobody is called.
    size_t calls = log.queueAtCall.size();
    ASSERT_EQ(InstallComCallback(kPort, 0, 0, 0, nullptr, nullptr), 0);
    ASSERT_TRUE(peer.Write("third"));
    ASSERT_TRUE(ui::ProcessEventsUntil([] { return GetInQLen(kPort) == 5; }, 10.0));
    ui::ProcessEventsUntil([] { return false; }, 0.1);
    EXPECT_EQ(log.queueAtCall.size(), calls);

    // Installed again: what waits is offered at once, from the event loop.
    ASSERT_EQ(InstallComCallback(kPort, EVENT_RXCHAR, 0, 13, DrainingHandler, &log), 0);
    EXPECT_EQ(log.queueAtCall.size(), calls) << "called from inside InstallComCallback";
    ASSERT_TRUE(ui::ProcessEventsUntil([&] { return log.drained.size() >= 16; }, 10.0));
    EXPECT_EQ(log.drained, "firstsecondthird");
}

// A handler that takes at most `perCall` bytes from each notification, as
// the port scan's takes at most 500, and notes how it was called.
struct TakingLog {
    size_t perCall = 0;
    std::string taken;
    std::vector<int> queueAtCall;
    int depth = 0;
    bool nested = false;
    bool offUiThread = false;
};

void TakingHandler(int port, int, void* data)
{
    auto* log = static_cast<TakingLog*>(data);
    if (log->depth++ > 0)
        log->nested = true;
    if (!ui::IsUiThread())
        log->offUiThread = true;
    log->queueAtCall.push_back(GetInQLen(port));
    for (size_t i = 0; i < log->perCall && GetInQLen(port) > 0; ++i)
        log->taken.push_back(static_cast<char>(ComRdByte(port)));
    --log->depth;
}

void ExpectWellCalled(const TakingLog& log)
{
    EXPECT_FALSE(log.nested) << "a notification came inside another";
    EXPECT_FALSE(log.offUiThread) << "a notification came off the user-interface thread";
    for (int queued : log.queueAtCall)
        EXPECT_GT(queued, 0) << "called with nothing queued";
}

TEST_F(SerialContract, ALineSplitAcrossReadsIsReadWholeAndInOrder)
{
    ASSERT_EQ(OpenForUpdate(kPort), 0);
    TakingLog log;
    log.perCall = 500;
    ASSERT_EQ(InstallComCallback(kPort, EVENT_RXCHAR, 0, 13, TakingHandler, &log), 0);

    // The bootloader's line comes in two pieces, the second after the first was read.
    ASSERT_TRUE(peer.Write("LOAD "));
    ASSERT_TRUE(ui::ProcessEventsUntil([&] { return log.taken.size() >= 5; }, 10.0));
    ASSERT_TRUE(peer.Write("CRC\r\n"));
    ASSERT_TRUE(ui::ProcessEventsUntil([&] { return log.taken.size() >= 10; }, 10.0));
    EXPECT_EQ(log.taken, "LOAD CRC\r\n");
    EXPECT_GE(log.queueAtCall.size(), 2u);
    ExpectWellCalled(log);
}

TEST_F(SerialContract, AStreamIsReadInOrderAFewBytesPerNotification)
{
    ASSERT_EQ(OpenForUpdate(kPort), 0);
    TakingLog log;
    log.perCall = 97;
    ASSERT_EQ(InstallComCallback(kPort, EVENT_RXCHAR, 0, 13, TakingHandler, &log), 0);

    // 20000 bytes in pieces of 1 to 300 while the handler takes 97 at a time.
    std::string sent;
    for (size_t i = 0; sent.size() < 20000; ++i)
        sent.push_back(static_cast<char>((i * 7 + i / 251) & 0xFF));
    std::thread sender([&] {
        for (size_t at = 0, piece = 1; at < sent.size(); at += piece, piece = piece % 300 + 37)
            peer.Write(sent.substr(at, piece));
    });
    bool all = ui::ProcessEventsUntil([&] { return log.taken.size() >= sent.size(); }, 60.0);
    sender.join();
    ASSERT_TRUE(all) << log.taken.size() << " of " << sent.size();
    EXPECT_TRUE(log.taken == sent) << "bytes lost, repeated or out of order";
    EXPECT_GE(log.queueAtCall.size(), sent.size() / log.perCall);
    ExpectWellCalled(log);

    // Nothing left: the notifications stop.
    const size_t calls = log.queueAtCall.size();
    ui::ProcessEventsUntil([] { return false; }, 0.3);
    EXPECT_EQ(log.queueAtCall.size(), calls);
}

TEST_F(SerialContract, AHandlerThatReadsNothingIsCalledAgainOnlyWhenMoreComes)
{
    ASSERT_EQ(OpenForUpdate(kPort), 0);
    TakingLog log; // perCall 0: reads nothing
    ASSERT_EQ(InstallComCallback(kPort, EVENT_RXCHAR, 0, 13, TakingHandler, &log), 0);
    ASSERT_TRUE(peer.Write("abc"));
    ASSERT_TRUE(
        ui::ProcessEventsUntil([&] { return !log.queueAtCall.empty() && GetInQLen(kPort) == 3; }, 10.0));
    ui::ProcessEventsUntil([] { return false; }, 0.2); // whatever was posted for those bytes
    const size_t calls = log.queueAtCall.size();
    EXPECT_LE(calls, 3u) << "more notifications than arrivals";

    const double cpuBefore = ProcessCpuSeconds();
    ui::ProcessEventsUntil([] { return false; }, 0.5);
    EXPECT_LT(ProcessCpuSeconds() - cpuBefore, 0.25) << "notifications in a loop";
    EXPECT_EQ(log.queueAtCall.size(), calls);

    ASSERT_TRUE(peer.Write("d"));
    ASSERT_TRUE(ui::ProcessEventsUntil([&] { return log.queueAtCall.size() > calls; }, 10.0));
    EXPECT_EQ(log.queueAtCall.back(), 4);
    EXPECT_EQ(GetInQLen(kPort), 4);
    ExpectWellCalled(log);
}

// The handler closes its port, or closes and opens it again, from inside the
// notification; what was posted for the old opening must reach nobody.
struct ReopenLog {
    bool reopen = false;
    std::string device;
    int calls = 0;
    std::string readByLaterCalls;
};

void ReopeningHandler(int port, int, void* data)
{
    auto* log = static_cast<ReopenLog*>(data);
    if (++log->calls > 1) {
        while (GetInQLen(port) > 0)
            log->readByLaterCalls.push_back(static_cast<char>(ComRdByte(port)));
        return;
    }
    if (!log->reopen) {
        EXPECT_EQ(CloseCom(port), 0);
        return;
    }
    EXPECT_EQ(OpenForUpdate(port, log->device), 0);
    EXPECT_EQ(InstallComCallback(port, EVENT_RXCHAR, 0, 13, ReopeningHandler, log), 0);
}

TEST_F(SerialContract, AHandlerMayCloseItsPort)
{
    ASSERT_EQ(OpenForUpdate(kPort), 0);
    ReopenLog log;
    ASSERT_EQ(InstallComCallback(kPort, EVENT_RXCHAR, 0, 13, ReopeningHandler, &log), 0);
    ASSERT_TRUE(peer.Write("x"));
    ASSERT_TRUE(ui::ProcessEventsUntil([&] { return log.calls > 0; }, 10.0));
    EXPECT_TRUE(peer.ReleasedByTheLayer(5.0));
    ui::ProcessEventsUntil([] { return false; }, 0.2);
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(GetInQLen(kPort), SERIAL_ERR_NOT_OPEN);
}

TEST_F(SerialContract, AHandlerMayReopenItsPort)
{
    ASSERT_EQ(OpenForUpdate(kPort), 0);
    ReopenLog log;
    log.reopen = true;
    log.device = peer.device();
    ASSERT_EQ(InstallComCallback(kPort, EVENT_RXCHAR, 0, 13, ReopeningHandler, &log), 0);
    ASSERT_TRUE(peer.Write("x")); // left unread by the first opening, gone with it
    ASSERT_TRUE(ui::ProcessEventsUntil([&] { return log.calls > 0; }, 10.0));
    ui::ProcessEventsUntil([] { return false; }, 0.2);
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(GetInQLen(kPort), 0);

    ASSERT_TRUE(peer.Write("y"));
    ASSERT_TRUE(ui::ProcessEventsUntil([&] { return log.readByLaterCalls.size() >= 1; }, 10.0));
    EXPECT_EQ(log.readByLaterCalls, "y");
    EXPECT_EQ(log.calls, 2);
}

// ---------------------------------------------------------------- the peer hangs up

std::atomic<int> lostCalls{0};
std::atomic<int> lostPort{0};
std::atomic<bool> lostOffUiThread{false};

struct HangUpRow {
    const char* name;
    size_t bytesBefore; // sent before the peer hangs up
};

class PeerHangUp : public SerialContract, public ::testing::WithParamInterface<HangUpRow> {};

TEST_P(PeerHangUp, IsReportedOnceAndTheLoopGoesIdle)
{
    lostCalls = 0;
    lostPort = 0;
    lostOffUiThread = false;
    SetPortLostCallback([](int port) {
        ++lostCalls;
        lostPort = port;
        if (!ui::IsUiThread())
            lostOffUiThread = true;
    });
    ASSERT_EQ(OpenForUpdate(kPort), 0);
    RxLog log;
    ASSERT_EQ(InstallComCallback(kPort, EVENT_RXCHAR, 0, 13, DrainingHandler, &log), 0);

    std::string sent;
    for (size_t i = 0; sent.size() < GetParam().bytesBefore; ++i)
        sent.push_back(static_cast<char>('a' + i % 26));
    // From another thread, as the instrument goes on sending until it is pulled.
    std::thread sender([&] {
        peer.Write(sent);
        peer.HangUp();
    });
    bool reported = ui::ProcessEventsUntil([] { return lostCalls.load() > 0; }, 30.0);
    sender.join();
    ASSERT_TRUE(reported);
    EXPECT_EQ(lostPort.load(), kPort);
    EXPECT_FALSE(lostOffUiThread.load());
    EXPECT_TRUE(PortLost(kPort));

    // A hung-up device stays "ready" for ever: the event loop must go idle.
    double cpuBefore = ProcessCpuSeconds();
    ui::ProcessEventsUntil([] { return false; }, 0.5);
    double cpuUsed = ProcessCpuSeconds() - cpuBefore;
    EXPECT_LT(cpuUsed, 0.25) << "event loop kept busy by the dead port";
    EXPECT_EQ(lostCalls.load(), 1);

    char byte = 'x';
    EXPECT_LT(GetInQLen(kPort), 0);
    EXPECT_LT(ComRdByte(kPort), 0);
    EXPECT_LT(ComWrt(kPort, &byte, 1), 0);
    EXPECT_NE(LastError(kPort), "");
    EXPECT_EQ(InstallComCallback(kPort, EVENT_RXCHAR, 0, 13, DrainingHandler, &log), SERIAL_ERR_IO);
    for (int queued : log.queueAtCall)
        EXPECT_GT(queued, 0);
    EXPECT_EQ(sent.compare(0, log.drained.size(), log.drained), 0) << "what was read is not what was sent";

    EXPECT_EQ(CloseCom(kPort), 0);
    EXPECT_FALSE(PortLost(kPort));
    EXPECT_EQ(lostCalls.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Moments, PeerHangUp,
                         ::testing::Values(HangUpRow{"AfterAFewBytes", 13}, HangUpRow{"MidStream", 300000}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
