// The serial layer's bookkeeping, the same on every platform: the port table,
// each open port's reader thread and queue of received bytes, receive
// notifications and losses delivered on the user-interface thread, and the
// writes in flight that a close waits for. The device itself is the backend's
// (serial_common.h).
//
// Threads and locks: a port's mutex guards everything its reader thread and
// writers share with the user-interface thread (the device pointer, the
// queue, the closing flag, the writers in flight, the time-out, the state of
// notifications, the last error). The user-interface thread alone changes the
// device pointer, the handler and the generation, and calls the handler and
// the PortLost callback, never with the mutex held. The reader thread blocks
// in the backend's Read; it posts notifications to the user-interface thread's
// event loop with ui::PostToEventLoop (never run inside another panel call, so
// the handler is never entered in the middle of another handler's work); a
// notification that has to follow another is asked of the reader (Interrupt)
// rather than posted from the user-interface thread.
#include "serial/serial_common.h"

#include "base/thread_name.h"
#include "ui/panel.h"
#include "serial/port_map.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace {

using serial_backend::Device;
using serial_backend::ReadResult;

// Bytes a port queues before its reader waits for room; past that the
// device's own buffer fills and the sender is held back as it would be by a
// program that reads slowly.
constexpr std::size_t QUEUE_CAPACITY = 64 * 1024;
constexpr std::size_t READ_SIZE = 4096;

struct Port {
    std::mutex lock;
    std::condition_variable changed; // queue, loss, closing, room, writers in flight, notification asked
    // Guarded by `lock`:
    std::unique_ptr<Device> device; // set while open; changed on the user-interface thread only
    bool closing = false;
    int writers = 0;
    double timeout = 1.0;
    std::deque<unsigned char> queue;
    std::uint64_t received = 0; // bytes queued since the open
    std::uint64_t taken = 0; // bytes read or flushed from the queue since the open
    bool listening = false; // a handler is installed
    bool notifyPending = false; // a notification is posted or running
    bool notifyAsked = false; // the reader is to post one
    bool gone = false; // the reader found the device gone
    std::string goneWhy;
    bool flushing = false; // FlushInQ wants the reader out of the device
    bool readerWaiting = false; // the reader is between reads, waiting on `changed`
    unsigned generation = 0; // changes at every open and close
    std::string lastError;
    std::string lastOpenError;

    // User-interface thread only:
    std::thread reader;
    ComCallback callback = nullptr;
    void* callbackData = nullptr;

    std::atomic<bool> lost{false}; // the loss has been applied (and reported)
};

// Never destroyed: a port still open when the program ends keeps its reader
// thread to the end, and the system closes its device as it ends the process.
Port* const ports = new Port[LAST_PORT + 1];
std::atomic<PortLostCallback> lostCallback{nullptr};

bool ValidPort(int port) { return port >= FIRST_PORT && port <= LAST_PORT; }

void Deliver(int port, unsigned generation);

// Posts a notification: one the user-interface thread asked for, or one that
// is due for what the reader found, unless one is pending already. `p.lock`
// held; reader thread.
void Post(int port, Port& p, unsigned generation, bool asked)
{
    if (!asked) {
        const bool due = (p.listening && !p.queue.empty()) || p.gone;
        if (!due || p.notifyPending)
            return;
        p.notifyPending = true;
    }
    ui::PostToEventLoop([port, generation] { Deliver(port, generation); });
}

// Reads until the close: whatever the device receives goes to the queue, a
// loss ends the reading. Between reads it posts the notifications the
// user-interface thread asks for.
void ReaderLoop(int port, Device* device, unsigned generation)
{
    NameThisThread(("reader COM" + std::to_string(port)).c_str());
    Port& p = ports[port];
    unsigned char buffer[READ_SIZE];
    for (;;) {
        std::size_t room = 0;
        {
            std::unique_lock<std::mutex> guard(p.lock);
            p.readerWaiting = true;
            if (p.flushing)
                p.changed.notify_all();
            p.changed.wait(guard, [&p] {
                return p.closing || p.notifyAsked ||
                       (!p.flushing && !p.gone && p.queue.size() < QUEUE_CAPACITY);
            });
            p.readerWaiting = false;
            if (p.closing)
                return;
            if (p.notifyAsked) {
                p.notifyAsked = false;
                Post(port, p, generation, true);
            }
            if (p.flushing || p.gone || p.queue.size() >= QUEUE_CAPACITY)
                continue; // not now, nothing more to read, or no room yet
            room = std::min(READ_SIZE, QUEUE_CAPACITY - p.queue.size());
        }
        ReadResult r = device->Read(buffer, room);
        if (r.kind == ReadResult::Interrupted)
            continue;
        std::lock_guard<std::mutex> guard(p.lock);
        if (r.kind == ReadResult::Cancelled || p.closing)
            return;
        if (r.kind == ReadResult::Bytes) {
            p.queue.insert(p.queue.end(), buffer, buffer + r.count);
            p.received += r.count;
        } else {
            p.gone = true;
            p.goneWhy = r.why;
        }
        p.changed.notify_all();
        Post(port, p, generation, false);
    }
}

// Has the reader post a notification (from the user-interface thread it would
// be another call for this same turn of the loop). It usually runs after the
// event loop has had a turn, and within the same turn when the reader posts it
// before the loop has finished what it was given. User-interface thread,
// `p.lock` held.
void AskNotification(Port& p)
{
    p.notifyPending = true;
    p.notifyAsked = true;
    p.changed.notify_all();
    p.device->Interrupt();
}

// The device has gone away: from now on GetInQLen fails, and the owner is
// told, once. The owner may close the port from inside its callback, so
// callers use nothing of the port after this. User-interface thread.
void ApplyLoss(int port)
{
    Port& p = ports[port];
    {
        std::lock_guard<std::mutex> guard(p.lock);
        if (!p.device || p.lost)
            return;
        p.lost = true;
        p.lastError = p.goneWhy;
        p.taken += p.queue.size();
        p.queue.clear();
    }
    if (PortLostCallback cb = lostCallback.load())
        cb(port);
}

// A notification, on the user-interface thread.
void Deliver(int port, unsigned generation)
{
    Port& p = ports[port];
    ComCallback callback = nullptr;
    void* data = nullptr;
    std::uint64_t received = 0, taken = 0;
    {
        std::lock_guard<std::mutex> guard(p.lock);
        if (p.generation != generation)
            return; // posted before a close: another opening's, or nobody's
        if (p.lost) {
            p.notifyPending = false;
            return;
        }
        received = p.received;
        taken = p.taken;
        if (!p.queue.empty() && p.callback) {
            callback = p.callback;
            data = p.callbackData;
        }
    }
    // The handler may close or reopen this port.
    if (callback)
        callback(port, EVENT_RXCHAR, data);
    bool lose = false;
    {
        std::lock_guard<std::mutex> guard(p.lock);
        if (p.generation != generation)
            return;
        if (p.lost) {
            p.notifyPending = false;
            return;
        }
        const bool moved = p.received != received || p.taken != taken;
        if (!p.queue.empty() && p.callback && moved) {
            // Bytes are left, and the handler reads, or more came: another
            // notification.
            AskNotification(p);
            return;
        }
        p.notifyPending = false;
        // Whatever came before the loss has been offered: a handler that
        // takes nothing more will get nothing more.
        lose = p.gone;
    }
    if (lose)
        ApplyLoss(port);
}

// The open port's state for a call from the user-interface thread, or a
// result: SERIAL_ERR_BAD_PORT, SERIAL_ERR_NOT_OPEN.
int CheckOpen(int port)
{
    if (!ValidPort(port))
        return SERIAL_ERR_BAD_PORT;
    Port& p = ports[port];
    std::lock_guard<std::mutex> guard(p.lock);
    if (!p.device) {
        p.lastError = "the port is not open";
        return SERIAL_ERR_NOT_OPEN;
    }
    return SERIAL_OK;
}

int Failed(Port& p, int result, const std::string& why)
{
    std::lock_guard<std::mutex> guard(p.lock);
    p.lastError = why;
    return result;
}

} // namespace

int OpenComConfig(int port, const std::string& deviceName, long baud, int parity, int dataBits, int stopBits,
                  int /*inputQueueSize*/, int /*outputQueueSize*/)
{
    if (!ValidPort(port))
        return SERIAL_ERR_BAD_PORT;
    Port& p = ports[port];
    if (p.device)
        CloseCom(port); // reopening starts afresh
    auto refuse = [&p](int result, const std::string& why) {
        std::lock_guard<std::mutex> guard(p.lock);
        p.lastOpenError = why;
        p.lastError = why;
        return result;
    };
    {
        std::lock_guard<std::mutex> guard(p.lock);
        p.lastOpenError.clear();
    }

    const std::string name = deviceName.empty() ? PortDevicePath(port) : deviceName;
    if (name.empty())
        return refuse(SERIAL_ERR_ABSENT, "no device mapped");
    std::unique_ptr<Device> device;
    std::string why;
    const int result = serial_backend::Open(
        name, serial_backend::LineSettings{baud, parity, dataBits, stopBits}, device, why);
    if (result != SERIAL_OK)
        return refuse(result, why);

    unsigned generation = 0;
    {
        std::lock_guard<std::mutex> guard(p.lock);
        p.device = std::move(device);
        p.closing = false;
        p.writers = 0;
        p.queue.clear();
        p.received = p.taken = 0;
        p.listening = p.notifyPending = p.notifyAsked = false;
        p.gone = false;
        p.goneWhy.clear();
        generation = ++p.generation;
    }
    p.lost = false;
    try {
        p.reader = std::thread(ReaderLoop, port, p.device.get(), generation);
    } catch (const std::system_error& e) {
        {
            std::lock_guard<std::mutex> guard(p.lock);
            device = std::move(p.device);
            ++p.generation;
        }
        device->Cancel();
        device.reset();
        return refuse(SERIAL_ERR_RESOURCES, std::string("no reader thread: ") + e.what());
    }
    return SERIAL_OK;
}

int SetComTime(int port, double seconds)
{
    if (int rc = CheckOpen(port); rc != SERIAL_OK)
        return rc;
    Port& p = ports[port];
    std::lock_guard<std::mutex> guard(p.lock);
    if (!(seconds >= 0)) {
        p.lastError = "a time-out cannot be negative";
        return SERIAL_ERR_BAD_ARGUMENT;
    }
    p.timeout = seconds;
    return SERIAL_OK;
}

namespace {

// A backend call on the open port, its failure kept in LastError.
template <class F>
int OnDevice(int port, F call)
{
    if (int rc = CheckOpen(port); rc != SERIAL_OK)
        return rc;
    Port& p = ports[port];
    std::string why;
    const int rc = call(*p.device, why);
    return rc == SERIAL_OK ? rc : Failed(p, rc, why);
}

} // namespace

int SetXMode(int port, int mode)
{
    return OnDevice(port,
                    [mode](Device& d, std::string& why) { return d.SetSoftwareFlowControl(mode != 0, why); });
}

int SetCTSMode(int port, int mode)
{
    return OnDevice(port,
                    [mode](Device& d, std::string& why) { return d.SetHardwareFlowControl(mode != 0, why); });
}

int FlushInQ(int port)
{
    if (int rc = CheckOpen(port); rc != SERIAL_OK)
        return rc;
    Port& p = ports[port];
    std::unique_lock<std::mutex> guard(p.lock);
    // The reader is brought out of the device first: bytes it has read are in
    // the queue and go with it, and whatever comes after the device's own
    // flush stays for the next read.
    p.flushing = true;
    p.device->Interrupt();
    p.changed.wait(guard, [&p] { return p.readerWaiting; });
    std::string why;
    const int rc = p.device->FlushInput(why);
    if (rc == SERIAL_OK) {
        p.taken += p.queue.size();
        p.queue.clear();
    } else {
        p.lastError = why;
    }
    p.flushing = false;
    p.changed.notify_all();
    return rc;
}

int FlushOutQ(int port)
{
    return OnDevice(port, [](Device& d, std::string& why) { return d.FlushOutput(why); });
}

int InstallComCallback(int port, int eventMask, int /*notifyCount*/, int /*eventChar*/, ComCallback callback,
                       void* data)
{
    if (int rc = CheckOpen(port); rc != SERIAL_OK)
        return rc;
    Port& p = ports[port];
    if (!(eventMask & EVENT_RXCHAR) || !callback) {
        p.callback = nullptr;
        p.callbackData = nullptr;
        std::lock_guard<std::mutex> guard(p.lock);
        p.listening = false;
        return SERIAL_OK;
    }
    if (!ui::IsUiThread())
        return Failed(p, SERIAL_ERR_NO_UI_THREAD, "no user-interface thread to notify on");
    p.callback = callback;
    p.callbackData = data;
    bool lose = false;
    {
        std::lock_guard<std::mutex> guard(p.lock);
        if (p.lost) {
            p.lastError = p.goneWhy;
            return SERIAL_ERR_IO;
        }
        lose = p.gone && p.queue.empty();
        if (!lose) {
            p.listening = true;
            if ((!p.queue.empty() || p.gone) && !p.notifyPending)
                AskNotification(p);
        }
    }
    if (lose) {
        ApplyLoss(port);
        return SERIAL_ERR_IO;
    }
    return SERIAL_OK;
}

int GetInQLen(int port) { return WaitInQLen(port, 0); }

int WaitInQLen(int port, double seconds)
{
    if (int rc = CheckOpen(port); rc != SERIAL_OK)
        return rc;
    Port& p = ports[port];
    std::unique_lock<std::mutex> guard(p.lock);
    if (!(seconds >= 0)) {
        p.lastError = "a time-out cannot be negative";
        return SERIAL_ERR_BAD_ARGUMENT;
    }
    if (!p.lost && p.queue.empty() && !p.gone && seconds > 0 && p.device->InputAwaited(seconds)) {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(std::min(seconds, 1e6)));
        p.changed.wait_until(guard, deadline, [&p] { return !p.queue.empty() || p.gone; });
    }
    if (!p.queue.empty() && !p.lost)
        return static_cast<int>(p.queue.size()); // at most QUEUE_CAPACITY
    if (!p.lost && !p.gone)
        return 0;
    // Everything received before the loss has been read. The loss itself is
    // applied once the notification in progress has returned (Deliver), so
    // that what was read is acted on first.
    p.lastError = p.goneWhy;
    return SERIAL_ERR_IO;
}

int ComRdByte(int port)
{
    if (int rc = CheckOpen(port); rc != SERIAL_OK)
        return rc;
    Port& p = ports[port];
    std::unique_lock<std::mutex> guard(p.lock);
    if (p.lost) {
        p.lastError = p.goneWhy;
        return SERIAL_ERR_IO;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(std::min(p.timeout, 1e6)));
    p.changed.wait_until(guard, deadline, [&p] { return !p.queue.empty() || p.gone; });
    if (!p.queue.empty()) {
        const unsigned char byte = p.queue.front();
        if (p.queue.size() == QUEUE_CAPACITY)
            p.changed.notify_all(); // room for the reader
        p.queue.pop_front();
        ++p.taken;
        return byte;
    }
    if (!p.gone) {
        p.lastError = "nothing received before the time-out";
        return SERIAL_ERR_TIMEOUT;
    }
    // As in WaitInQLen: the loss is applied once the notification has returned.
    p.lastError = p.goneWhy;
    return SERIAL_ERR_IO;
}

int ComWrt(int port, const char* bytes, int count)
{
    if (!ValidPort(port))
        return SERIAL_ERR_BAD_PORT;
    Port& p = ports[port];
    Device* device = nullptr;
    double timeout = 0;
    {
        std::lock_guard<std::mutex> guard(p.lock);
        if (!p.device || p.closing) {
            p.lastError = "the port is not open";
            return SERIAL_ERR_NOT_OPEN;
        }
        if (count < 0 || (count > 0 && !bytes)) {
            p.lastError = "no bytes to write";
            return SERIAL_ERR_BAD_ARGUMENT;
        }
        ++p.writers;
        device = p.device.get();
        timeout = p.timeout;
    }
    std::string why;
    const int result = device->Write(bytes, count, timeout, why);
    std::lock_guard<std::mutex> guard(p.lock);
    if (--p.writers == 0)
        p.changed.notify_all();
    if (result < 0)
        p.lastError = why;
    return result;
}

int CloseCom(int port)
{
    if (int rc = CheckOpen(port); rc != SERIAL_OK)
        return rc;
    Port& p = ports[port];
    p.callback = nullptr;
    p.callbackData = nullptr;
    {
        std::lock_guard<std::mutex> guard(p.lock);
        p.closing = true;
        p.listening = false;
        p.changed.notify_all();
    }
    p.device->Cancel(); // wakes the reader and every writer
    {
        std::unique_lock<std::mutex> guard(p.lock);
        p.changed.wait(guard, [&p] { return p.writers == 0; });
    }
    if (p.reader.joinable())
        p.reader.join();
    std::unique_ptr<Device> device;
    {
        std::lock_guard<std::mutex> guard(p.lock);
        device = std::move(p.device);
        p.closing = false;
        p.queue.clear();
        p.received = p.taken = 0;
        p.notifyPending = p.notifyAsked = false;
        p.gone = false;
        p.goneWhy.clear();
        ++p.generation; // notifications already posted are dropped
    }
    p.lost = false;
    // Nobody uses the device any more: it puts the line back and lets go.
    device.reset();
    return SERIAL_OK;
}

bool PortLost(int port) { return ValidPort(port) && ports[port].lost.load(); }

void SetPortLostCallback(PortLostCallback callback) { lostCallback.store(callback); }

std::string LastOpenError(int port)
{
    if (!ValidPort(port))
        return std::string();
    std::lock_guard<std::mutex> guard(ports[port].lock);
    return ports[port].lastOpenError;
}

std::string LastError(int port)
{
    if (!ValidPort(port))
        return std::string();
    std::lock_guard<std::mutex> guard(ports[port].lock);
    return ports[port].lastError;
}

PortSurvey::PortSurvey() { serial_backend::BeginSurvey(); }

PortSurvey::~PortSurvey() { serial_backend::EndSurvey(); }
