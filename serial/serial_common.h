// Inside the serial layer: what a platform's backend supplies to
// serial_common.cpp, which implements serial/serial.h on top of it and keeps
// everything that is the same on every platform (the port table, the queue of
// received bytes and its reader thread, notifications, the writes in flight,
// losses reported once). serial_posix.cpp is the backend on POSIX termios.
//
// A backend opens, configures, reads, writes and closes one device; it never
// sees a COM number's bookkeeping and never calls back into the layer.
#pragma once

#include "serial/serial.h"

#include <cstddef>
#include <memory>
#include <string>

namespace serial_backend {

struct LineSettings {
    long baud = 0;
    int parity = 0; // 0 none, 1 odd, 2 even, 3 mark, 4 space
    int dataBits = 8;
    int stopBits = 1;
};

// What one Read brought.
struct ReadResult {
    enum Kind {
        Bytes, // `count` bytes (at least one) are in the buffer
        Gone, // the device hung up or failed; `why` says how; no Read follows
        Interrupted, // Interrupt was called; nothing read
        Cancelled, // Cancel was called; no Read follows
    };
    Kind kind = Cancelled;
    std::size_t count = 0;
    std::string why;
};

// One open device. Created by Open on the user-interface thread; destroyed
// there by CloseCom, only after Cancel, once the port's reader has returned
// from its last Read and no Write is in flight.
class Device {
public:
    Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    // Puts the line back as the open found it and lets the device go.
    virtual ~Device() = default;

    // User-interface thread. SERIAL_OK, or a negative result with `why` (the
    // system's words where it gave some).
    virtual int SetSoftwareFlowControl(bool on, std::string& why) = 0;
    virtual int SetHardwareFlowControl(bool on, std::string& why) = 0;
    virtual int FlushInput(std::string& why) = 0;
    virtual int FlushOutput(std::string& why) = 0;

    // The port's reader thread, one call at a time: waits, without a time-out,
    // until the device has bytes (and reads up to `size` of them, `size` > 0),
    // goes away, or Interrupt or Cancel is called.
    virtual ReadResult Read(unsigned char* buffer, std::size_t size) = 0;
    // Any thread: the Read in progress, or else the next one, returns
    // Interrupted at once. Writes are not affected.
    virtual void Interrupt() = 0;

    // User-interface thread, with the port's lock held (so it calls nothing
    // of the layer): WaitInQLen is about to wait up to `seconds` for a first
    // byte, none being queued. Returns whether bytes may come meanwhile. A
    // device that knows what it receives (one simulated inside the program)
    // hands that to the reader's Read and answers true, or answers false when
    // nothing comes, and the wait is spared. A line cannot know: the default.
    virtual bool InputAwaited(double seconds)
    {
        static_cast<void>(seconds);
        return true;
    }

    // Any thread, several at once: writes `count` bytes, waiting for room up to
    // `seconds` in all. Returns the count written when it is more than 0 (or
    // when `count` is 0), else a negative result with `why`. Returns promptly
    // once Cancel is called, and writes nothing after it.
    virtual int Write(const char* bytes, int count, double seconds, std::string& why) = 0;

    // Any thread, once or more: every Read and Write in progress returns, and
    // every later one returns at once.
    virtual void Cancel() = 0;
};

// Opens the device called `name` with the line `line`, once it is sure the
// device is a serial line that no other program holds. User-interface thread.
// SERIAL_OK with `device` set, or a negative result with `why`.
int Open(const std::string& name, const LineSettings& line, std::unique_ptr<Device>& device,
         std::string& why);

// The span of a PortSurvey (they nest): Open may reuse what it learnt about
// other programs' devices within it.
void BeginSurvey();
void EndSurvey();

} // namespace serial_backend
