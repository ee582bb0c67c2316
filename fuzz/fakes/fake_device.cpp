// Fuzz-only serial devices, below the real serial layer (serial_common.h):
// the device of each present COM number receives what the fuzz target hands
// it, and hands each write to the target's hook. Everything above the device
// (port table, reader threads, queues, notifications, writes in flight) is
// the layer's own.
//
// Owns, per COM number: whether its device opens, the open device's bytes not
// yet read by the layer's reader, the bytes the reader has taken that the
// target has not yet seen read, and where the reader is.
//
// Threads: the user-interface thread opens, flushes and destroys a device,
// and hands it bytes; the port's reader thread reads; writers write; the
// layer interrupts and cancels from any thread. One mutex guards it all; the
// layer may hold a port's lock while it calls in here (Interrupt, FlushInput,
// InputAwaited), so nothing here calls the layer with that mutex held.
//
// Steering stays synchronous: bytes reach the reader only when the target
// hands them, and QueueInput and Settle wait (on a condition, with a deadline
// that only a hang reaches) until each reader is back in Read with nothing
// left to do, so every notification it was to post has been posted.
#include "fuzz/fakes/fake_hooks.h"
#include "ui/panel.h"
#include "serial/serial.h"
#include "serial/serial_common.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>

namespace {

using serial_backend::ReadResult;

constexpr auto HANG_DEADLINE = std::chrono::seconds(30);
const std::string NAME_PREFIX = "/fuzz/COM";

class FakeDevice;

struct Line {
    bool present = false;
    FakeDevice* device = nullptr; // the open device
    std::deque<std::uint8_t> pending; // handed to the device, not yet read by the reader
    std::deque<std::uint8_t> inLayer; // read by the reader: queued in the layer, or read since the last look
    bool readerInRead = false; // blocked in Read with nothing to return
    bool interrupted = false;
};

std::mutex mutex;
std::condition_variable changed;
std::array<Line, LAST_PORT + 1> lines;
std::uint64_t readerWakes = 0;

// What the target sees read in the notification in progress.
int watchedPort = 0;
std::string nonZeroRead;
std::size_t bytesRead = 0;

fuzzfake::WriteHook writeHook = nullptr;
fuzzfake::WaitHook waitHook = nullptr;

bool Valid(int port) { return port >= FIRST_PORT && port <= LAST_PORT; }

// `count` bytes at the front of the reader's take have left the layer's
// queue: read in the notification the target watches when `seen`, else
// flushed or read on another port. `mutex` held.
void TakeRead(Line& line, std::size_t count, bool seen)
{
    count = std::min(count, line.inLayer.size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t byte = line.inLayer.front();
        line.inLayer.pop_front();
        if (!seen)
            continue;
        ++bytesRead;
        if (byte != 0)
            nonZeroRead.push_back(static_cast<char>(byte));
    }
}

// Whether a line's reader has nothing left to do. `mutex` held.
bool Idle(const Line& line)
{
    return !line.device || (line.readerInRead && line.pending.empty() && !line.interrupted);
}

void WaitUntilIdle(std::unique_lock<std::mutex>& lock, int port)
{
    const bool idle = changed.wait_for(lock, HANG_DEADLINE, [port] {
        if (port != 0)
            return Idle(lines[port]);
        return std::all_of(lines.begin(), lines.end(), Idle);
    });
    if (!idle) {
        std::fprintf(stderr, "fake serial device: a port's reader did not come back to its device\n");
        std::abort();
    }
}

class FakeDevice final : public serial_backend::Device {
public:
    explicit FakeDevice(int port) : port_(port) {}

    ~FakeDevice() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        Line& line = lines[port_];
        line.device = nullptr;
        line.pending.clear();
        line.inLayer.clear();
        line.readerInRead = false;
        line.interrupted = false;
        changed.notify_all();
    }

    int SetSoftwareFlowControl(bool, std::string&) override { return SERIAL_OK; }
    int SetHardwareFlowControl(bool, std::string&) override { return SERIAL_OK; }

    // The layer's queue goes with the device's: what the reader took and was
    // not seen read is dropped unseen. This program flushes a port only as it
    // opens it, before anything is read.
    int FlushInput(std::string&) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        Line& line = lines[port_];
        line.pending.clear();
        TakeRead(line, line.inLayer.size(), false);
        return SERIAL_OK;
    }

    int FlushOutput(std::string&) override { return SERIAL_OK; }

    ReadResult Read(unsigned char* buffer, std::size_t size) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        Line& line = lines[port_];
        line.readerInRead = true;
        changed.notify_all();
        changed.wait(lock, [&] { return cancelled_ || line.interrupted || !line.pending.empty(); });
        line.readerInRead = false;
        if (cancelled_)
            return {ReadResult::Cancelled, 0, {}};
        ++readerWakes;
        if (line.interrupted) {
            line.interrupted = false;
            return {ReadResult::Interrupted, 0, {}};
        }
        const std::size_t count = std::min(size, line.pending.size());
        for (std::size_t i = 0; i < count; ++i) {
            buffer[i] = line.pending.front();
            line.inLayer.push_back(line.pending.front());
            line.pending.pop_front();
        }
        return {ReadResult::Bytes, count, {}};
    }

    void Interrupt() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines[port_].interrupted = true;
        changed.notify_all();
    }

    // The layer's queue is empty: whatever the reader took has been read.
    // What the target says arrives meanwhile goes to the reader at once.
    bool InputAwaited(double) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            Line& line = lines[port_];
            TakeRead(line, line.inLayer.size(), port_ == watchedPort);
        }
        if (!waitHook)
            return false;
        const std::span<const std::uint8_t> bytes = waitHook(port_);
        if (bytes.empty())
            return false;
        std::lock_guard<std::mutex> lock(mutex);
        Line& line = lines[port_];
        line.pending.insert(line.pending.end(), bytes.begin(), bytes.end());
        changed.notify_all();
        return true;
    }

    int Write(const char* bytes, int count, double, std::string& why) override
    {
        const bool open = !cancelled_;
        if (writeHook)
            writeHook(port_, bytes, count, open, ui::IsUiThread());
        if (!open) {
            why = "the port was closed during the write";
            return SERIAL_ERR_IO;
        }
        return count;
    }

    void Cancel() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        cancelled_ = true;
        changed.notify_all();
    }

private:
    const int port_;
    std::atomic<bool> cancelled_{false};
};

} // namespace

namespace serial_backend {

int Open(const std::string& name, const LineSettings&, std::unique_ptr<Device>& device, std::string& why)
{
    int port = 0;
    if (name.size() > NAME_PREFIX.size() && name.size() <= NAME_PREFIX.size() + 2 &&
        name.compare(0, NAME_PREFIX.size(), NAME_PREFIX) == 0) {
        for (std::size_t i = NAME_PREFIX.size(); i < name.size(); ++i)
            port = name[i] >= '0' && name[i] <= '9' && port >= 0 ? port * 10 + (name[i] - '0') : -1;
        if (!Valid(port) || name != fuzzfake::DeviceName(port))
            port = 0;
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (port == 0 || !lines[port].present) {
        why = "No such file or directory";
        return SERIAL_ERR_ABSENT;
    }
    if (lines[port].device) {
        why = "Device or resource busy";
        return SERIAL_ERR_BUSY;
    }
    auto opened = std::make_unique<FakeDevice>(port);
    lines[port] = Line{true, opened.get(), {}, {}, false, false};
    device = std::move(opened);
    return SERIAL_OK;
}

void BeginSurvey() {}
void EndSurvey() {}

} // namespace serial_backend

namespace fuzzfake {

std::string DeviceName(int port) { return NAME_PREFIX + std::to_string(port); }

void ResetSerial(const std::vector<int>& present)
{
    std::lock_guard<std::mutex> lock(mutex);
    for (Line& line : lines) {
        if (line.device) {
            std::fprintf(stderr, "fake serial device: ResetSerial with a port open\n");
            std::abort();
        }
        line.present = false;
    }
    for (int port : present)
        if (Valid(port))
            lines[port].present = true;
    watchedPort = 0;
    nonZeroRead.clear();
    bytesRead = 0;
}

void QueueInput(int port, const std::uint8_t* bytes, std::size_t count)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (!Valid(port) || !lines[port].device || count == 0)
        return;
    lines[port].pending.insert(lines[port].pending.end(), bytes, bytes + count);
    changed.notify_all();
    WaitUntilIdle(lock, port);
}

std::uint64_t Settle()
{
    std::unique_lock<std::mutex> lock(mutex);
    WaitUntilIdle(lock, 0);
    return readerWakes;
}

bool IsOpen(int port)
{
    std::lock_guard<std::mutex> lock(mutex);
    return Valid(port) && lines[port].device;
}

std::size_t InputLength(int port)
{
    if (!IsOpen(port))
        return 0;
    const int queued = GetInQLen(port);
    return queued > 0 ? static_cast<std::size_t>(queued) : 0;
}

namespace {
// Brings what the target has seen read on the watched port up to date with
// the layer's queue. User-interface thread, outside the layer.
void LookAtReads()
{
    const int port = watchedPort;
    if (!IsOpen(port))
        return;
    const int queued = GetInQLen(port);
    if (queued < 0)
        return;
    std::lock_guard<std::mutex> lock(mutex);
    Line& line = lines[port];
    if (line.inLayer.size() > static_cast<std::size_t>(queued))
        TakeRead(line, line.inLayer.size() - static_cast<std::size_t>(queued), true);
}
} // namespace

void BeginNotification(int port)
{
    LookAtReads();
    std::lock_guard<std::mutex> lock(mutex);
    watchedPort = Valid(port) ? port : 0;
    nonZeroRead.clear();
    bytesRead = 0;
}

const std::string& NonZeroBytesRead()
{
    LookAtReads();
    return nonZeroRead;
}

std::size_t BytesRead()
{
    LookAtReads();
    return bytesRead;
}

void SetWriteHook(WriteHook hook) { writeHook = hook; }
void SetWaitHook(WaitHook hook) { waitHook = hook; }

} // namespace fuzzfake
