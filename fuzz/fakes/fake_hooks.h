// What the fuzz-only fakes of the serial devices and of Delay let a fuzz
// target see and steer. The serial layer is the real one (its port table,
// reader threads, queues and notifications); the fake devices below it stand
// where the instrument's USB port would be, so a target can drive the receive
// handler and the dialogue with arbitrary byte streams at full speed. The
// panel layer is the real one, with the renderer that shows no window.
//
// Threads: the fuzz target's thread is the user-interface thread (it calls
// ui::InitUserInterface), and every function here is called on it. The
// transfer worker calls ComWrt and Delay from its own thread; the fakes are
// safe for that, and the hooks they call may run on either thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fuzzfake {

// ---- serial devices ----
// The name of the fake device for COM`port`: a port map file that puts each
// number's name behind it gives the layer these devices.
std::string DeviceName(int port);
// Makes `present` the ports whose device opens (no port may be open).
void ResetSerial(const std::vector<int>& present);
// Hands bytes to an open port's device and returns once the layer's reader has
// taken them into the port's queue, and has posted the notification that is
// due (ignored when the port is not open).
void QueueInput(int port, const std::uint8_t* bytes, std::size_t count);
// Waits until no open port's reader has anything left to do; returns how many
// times, in all, a reader has come out of its device so far (with bytes, or
// to post a notification asked of it). The same count before and after a
// turn of the event loop: the turn left nothing posted for the next.
std::uint64_t Settle();
// Bytes queued in the layer for an open port, 0 for any other.
std::size_t InputLength(int port);
bool IsOpen(int port);
// From a notification's start on `port`: the non-zero bytes read from the
// port's queue, in order, and how many bytes were read in all. Reads are
// seen by the queue's length, so these are asked while the port is open (a
// notification reads nothing once its handler has closed the port).
void BeginNotification(int port);
const std::string& NonZeroBytesRead();
std::size_t BytesRead();

// Called for every write that reaches a device, before it is carried out, on
// the writing thread. `open` tells whether the port's close had not yet begun;
// `uiThread` whether the user-interface thread wrote. A write on a port that
// is not open is refused by the layer and reaches no device.
using WriteHook = void (*)(int port, const char* bytes, int count, bool open, bool uiThread);
void SetWriteHook(WriteHook hook);

// Called when the layer is about to wait for a port's next byte (WaitInQLen
// with nothing queued), on the user-interface thread, inside the layer: the
// hook calls nothing of the serial layer. It returns the bytes that arrive
// meanwhile (none: nothing comes, and the wait ends at once).
using WaitHook = std::span<const std::uint8_t> (*)(int port);
void SetWaitHook(WaitHook hook);

// ---- Delay ----
// Called for every Delay made off the user-interface thread (the worker's pacing).
using DelayHook = void (*)(double seconds);
void SetWorkerDelayHook(DelayHook hook);

} // namespace fuzzfake
