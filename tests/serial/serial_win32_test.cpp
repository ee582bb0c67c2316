// The Win32 serial backend (serial/serial_win32.cpp) on real pseudo-terminals
// that Wine shows as COM ports: tools/wine/pty_peer links COM90 (echoes),
// COM91 and COM92 (never read) and COM93 (hangs up at the first byte) into the
// session's prefix before these tests run (a CTest fixture).
#include "serial/serial_common.h"
#include "serial/serial_win32.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace {

using serial_backend::Device;
using serial_backend::ReadResult;
using Clock = std::chrono::steady_clock;

const serial_backend::LineSettings LINE{38400, 0, 8, 1};

std::string ComName(int port) { return "\\\\.\\COM" + std::to_string(port); }

std::unique_ptr<Device> OpenPort(int port)
{
    std::unique_ptr<Device> device;
    std::string why;
    int result = serial_backend::Open(ComName(port), LINE, device, why);
    EXPECT_EQ(result, SERIAL_OK) << ComName(port) << ": " << why;
    return device;
}

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reads until `count` bytes have come, or a Read brings anything but bytes.
std::string ReadBytes(Device& device, std::size_t count, std::size_t chunk = 256)
{
    std::string got;
    unsigned char buffer[4096];
    while (got.size() < count) {
        ReadResult r = device.Read(buffer, std::min(chunk, sizeof buffer));
        if (r.kind != ReadResult::Bytes) {
            ADD_FAILURE() << "Read ended with kind " << r.kind << ": " << r.why << " after " << got.size();
            break;
        }
        EXPECT_GT(r.count, 0u);
        got.append(reinterpret_cast<char*>(buffer), r.count);
    }
    return got;
}

int WriteAll(Device& device, const std::string& bytes, double seconds = 5)
{
    std::string why;
    int n = device.Write(bytes.data(), static_cast<int>(bytes.size()), seconds, why);
    EXPECT_EQ(n, static_cast<int>(bytes.size())) << why;
    return n;
}

TEST(SerialWin32, PortsWithNothingBehindThemAreAbsentAndScannedQuickly)
{
    auto start = Clock::now();
    for (int port = 1; port <= 89; ++port) {
        std::unique_ptr<Device> device;
        std::string why;
        int result = serial_backend::Open(ComName(port), LINE, device, why);
        EXPECT_NE(result, SERIAL_OK) << ComName(port);
        EXPECT_EQ(device, nullptr) << ComName(port);
        EXPECT_FALSE(why.empty()) << ComName(port);
        // Wine links its first ports to /dev/ttyS*, which the session covers
        // with /dev/null: those open and are then refused as no serial line.
        if (port >= 10) {
            EXPECT_EQ(result, SERIAL_ERR_ABSENT) << ComName(port) << ": " << why;
        }
    }
    EXPECT_LT(SecondsSince(start), 5.0);
}

TEST(SerialWin32, LineSettingsThePortCannotHaveAreRefused)
{
    const serial_backend::LineSettings bad[] = {
        {0, 0, 8, 1}, {38400, 5, 8, 1}, {38400, 0, 9, 1}, {38400, 0, 8, 3}};
    for (const auto& line : bad) {
        std::unique_ptr<Device> device;
        std::string why;
        EXPECT_EQ(serial_backend::Open(ComName(90), line, device, why), SERIAL_ERR_CONFIG)
            << line.baud << " " << line.parity << " " << line.dataBits << " " << line.stopBits;
        EXPECT_EQ(device, nullptr);
    }
}

TEST(SerialWin32, OpensConfiguresAndReadsBackInOrderAcrossReads)
{
    auto device = OpenPort(90);
    ASSERT_NE(device, nullptr);
    std::string why;
    EXPECT_EQ(device->SetSoftwareFlowControl(false, why), SERIAL_OK) << why;
    EXPECT_EQ(device->SetHardwareFlowControl(false, why), SERIAL_OK) << why;
    EXPECT_EQ(device->FlushInput(why), SERIAL_OK) << why;
    EXPECT_EQ(device->FlushOutput(why), SERIAL_OK) << why;

    // A line written in two pieces comes back whole and in order, however the
    // reads split it.
    WriteAll(*device, "hel");
    WriteAll(*device, "lo\r\n");
    EXPECT_EQ(ReadBytes(*device, 7, 3), "hello\r\n");

    std::string block;
    for (int i = 0; i < 3000; ++i)
        block.push_back(static_cast<char>(i * 7 % 256));
    WriteAll(*device, block);
    EXPECT_EQ(ReadBytes(*device, block.size()), block);
}

TEST(SerialWin32, InterruptStopsAPendingReadAndOnlyThatOne)
{
    auto device = OpenPort(90);
    ASSERT_NE(device, nullptr);
    unsigned char buffer[16];
    // Set before the Read: the next Read returns at once.
    device->Interrupt();
    auto start = Clock::now();
    EXPECT_EQ(device->Read(buffer, sizeof buffer).kind, ReadResult::Interrupted);
    EXPECT_LT(SecondsSince(start), 0.5);

    auto reading = std::async(std::launch::async, [&] { return device->Read(buffer, sizeof buffer); });
    // Time for the Read to be pending; nothing the test can wait on shows it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    start = Clock::now();
    device->Interrupt();
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(reading.get().kind, ReadResult::Interrupted);
    EXPECT_LT(SecondsSince(start), 0.5);

    // The port still reads.
    WriteAll(*device, "x");
    EXPECT_EQ(ReadBytes(*device, 1), "x");
}

TEST(SerialWin32, CancelEndsAPendingReadPromptlyAndEveryLaterOne)
{
    auto device = OpenPort(90);
    ASSERT_NE(device, nullptr);
    unsigned char buffer[16];
    auto reading = std::async(std::launch::async, [&] { return device->Read(buffer, sizeof buffer); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // let the Read be pending
    auto start = Clock::now();
    device->Cancel();
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(reading.get().kind, ReadResult::Cancelled);
    EXPECT_LT(SecondsSince(start), 0.5);
    EXPECT_EQ(device->Read(buffer, sizeof buffer).kind, ReadResult::Cancelled);
    std::string why;
    EXPECT_EQ(device->Write("x", 1, 5, why), SERIAL_ERR_IO);
    EXPECT_FALSE(why.empty());
}

TEST(SerialWin32, WriteToAPeerThatStopsReadingTimesOut)
{
    auto device = OpenPort(91);
    ASSERT_NE(device, nullptr);
    const std::string lots(256 * 1024, 'a');
    std::string why;
    auto start = Clock::now();
    int n = device->Write(lots.data(), static_cast<int>(lots.size()), 0.5, why);
    double took = SecondsSince(start);
    // The terminal takes what fits (about 20 KB), then the time-out ends the write.
    EXPECT_GT(n, 0) << why;
    EXPECT_LT(n, static_cast<int>(lots.size()));
    EXPECT_GE(took, 0.45);
    EXPECT_LT(took, 3.0);

    // The kernel moves what the terminal holds into the line's own buffer
    // (4 KB) when it gets to it, without waking a writer: room for a little
    // more can appear after the first write gave up. Once that is taken too,
    // a write that gets nothing out ends as a time-out, with its words.
    int extra = 0;
    int result = 0;
    for (int round = 0; round < 64; ++round) {
        start = Clock::now();
        why.clear();
        result = device->Write(lots.data(), 1024, 0.3, why);
        took = SecondsSince(start);
        if (result <= 0)
            break;
        extra += result;
    }
    EXPECT_EQ(result, SERIAL_ERR_TIMEOUT) << why;
    EXPECT_FALSE(why.empty());
    EXPECT_GE(took, 0.25);
    EXPECT_LT(took, 3.0);
    EXPECT_LE(extra, 16 * 1024) << "a terminal nobody reads kept taking bytes";
}

TEST(SerialWin32, CancelEndsAWriteThatWaitsForRoom)
{
    auto device = OpenPort(92);
    ASSERT_NE(device, nullptr);
    const std::string lots(256 * 1024, 'b');
    std::string why;
    auto writing = std::async(std::launch::async, [&] {
        return device->Write(lots.data(), static_cast<int>(lots.size()), 60, why);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // let the terminal fill
    auto start = Clock::now();
    device->Cancel();
    ASSERT_EQ(writing.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    int n = writing.get();
    EXPECT_LT(SecondsSince(start), 0.5);
    // What fitted before the Cancel counts as written; the rest is not.
    EXPECT_LT(n, static_cast<int>(lots.size()));
    std::string later;
    EXPECT_EQ(device->Write("x", 1, 5, later), SERIAL_ERR_IO);
}

TEST(SerialWin32, PeerHangUpEndsTheReadWithGone)
{
    auto device = OpenPort(93);
    ASSERT_NE(device, nullptr);
    unsigned char buffer[16];
    auto reading = std::async(std::launch::async, [&] { return device->Read(buffer, sizeof buffer); });
    std::string why;
    EXPECT_EQ(device->Write("!", 1, 5, why), 1) << why; // the peer hangs up on it
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    ReadResult r = reading.get();
    EXPECT_EQ(r.kind, ReadResult::Gone);
    EXPECT_FALSE(r.why.empty());
}

// What a real Windows answers when another program holds the port (Wine lets
// the second open through, so no test here can make one): the port is busy,
// as on Linux, and gets the same one log line; a port that is not there is
// absent; anything else is a configuration failure.
TEST(OpenRefusals, AreToldApartByTheSystemsErrorCode)
{
    const struct {
        unsigned long code;
        int result;
    } rows[] = {
        {ERROR_ACCESS_DENIED, SERIAL_ERR_BUSY},    {ERROR_SHARING_VIOLATION, SERIAL_ERR_BUSY},
        {ERROR_FILE_NOT_FOUND, SERIAL_ERR_ABSENT}, {ERROR_PATH_NOT_FOUND, SERIAL_ERR_ABSENT},
        {ERROR_GEN_FAILURE, SERIAL_ERR_CONFIG},    {ERROR_NOT_READY, SERIAL_ERR_CONFIG},
    };
    for (const auto& row : rows)
        EXPECT_EQ(SerialResultOfOpenError(row.code), row.result) << "error " << row.code;
}

} // namespace
