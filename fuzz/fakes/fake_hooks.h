// What the fuzz-only fakes of the serial layer and Delay let a fuzz target see
// and steer. The fakes stand where the instrument's USB port would be, so a
// target can drive the receive handler and the dialogue with arbitrary byte
// streams at full speed. The panel layer is the real one, with the renderer
// that shows no window.
//
// Threads: the fuzz target's thread is the user-interface thread (it calls
// ui::InitUserInterface). The transfer worker calls ComWrt and Delay from its
// own thread; every fake is safe for that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzfake {

// ---- serial ----
// Forgets every port and makes `present` the ports that open.
void ResetSerial(const std::vector<int>& present);
// Appends bytes to a port's input queue (ignored when the port is not open).
void QueueInput(int port, const std::uint8_t* bytes, std::size_t count);
std::size_t InputLength(int port);
// Open ports with a receive handler installed, in port order.
std::vector<int> WatchedPorts();
bool IsOpen(int port);
// Since the last call: the non-zero bytes ComRdByte handed out, in order, and
// how many bytes it handed out in all.
void BeginNotification();
const std::string& NonZeroBytesRead();
std::size_t BytesRead();

// Called for every ComWrt before it is carried out, on the writing thread.
// `open` tells whether the port was open; `uiThread` whether the user-interface
// thread wrote.
using WriteHook = void (*)(int port, const char* bytes, int count, bool open, bool uiThread);
void SetWriteHook(WriteHook hook);

// Called when the receive handler waits for a port's next byte (WaitInQLen)
// and none is queued, on the user-interface thread: the target may queue what
// would arrive meanwhile.
using WaitHook = void (*)(int port);
void SetWaitHook(WaitHook hook);

// ---- Delay ----
// Called for every Delay made off the user-interface thread (the worker's pacing).
using DelayHook = void (*)(double seconds);
void SetWorkerDelayHook(DelayHook hook);

} // namespace fuzzfake
