// The serial layer: COM1..COM99 over POSIX termios.
//
// Owns: each open port's descriptor, settings, time-out and receive watch; the
// port map (COM number -> device path) is update/port_map.h's.
//
// Threads: every call is made on the user-interface thread, except ComWrt,
// which the transfer worker calls on its own thread while the user-interface
// thread reads (and may close) the same port. A descriptor is never closed
// while a write may still use its number: a write racing CloseCom returns an
// error or a short count, promptly.
//
// Receive notifications come through the panel layer's descriptor watch, on the
// user-interface thread, only after bytes have arrived. A port whose device has
// gone away (hang-up, EIO) stops being watched, GetInQLen fails from then on,
// and PortLost tells so.
//
// A port is left alone, refused before anything on its line changes, when it
// is the kernel's console, when a UUCP lock file names a live process, or when
// another process has the device open; a port map entry that is not a terminal
// is refused as a configuration error. Closing a port puts back the line
// settings it had when it was opened, for whoever uses the device next.
//
// Results: 0 or a count on success, negative on failure.
#pragma once

#include <string>

inline constexpr int FIRST_PORT = 1;
inline constexpr int LAST_PORT = 99;

// Error results.
inline constexpr int SERIAL_ERR_BAD_PORT = -1; // number outside 1..99, or port not open
inline constexpr int SERIAL_ERR_ABSENT = -2; // no device at the mapped path (or none mapped)
inline constexpr int SERIAL_ERR_PERMISSION = -3; // device exists, access refused
inline constexpr int SERIAL_ERR_BUSY = -4; // device held by another program
inline constexpr int SERIAL_ERR_CONFIG = -5; // not a serial device, or settings refused
inline constexpr int SERIAL_ERR_IO = -6; // read or write failed, or the device is gone
inline constexpr int SERIAL_ERR_TIMEOUT = -7; // nothing could be written before the time-out
inline constexpr int SERIAL_ERR_CONSOLE = -8; // the device is the kernel's console: never opened

using ComCallback = void (*)(int port, int eventMask, void* data);

inline constexpr int EVENT_RXCHAR = 1; // event mask bit: a character was received

// deviceName "" = the mapped device of `port`. parity 0 none; queue sizes are
// accepted and not needed here.
int OpenComConfig(int port, const std::string& deviceName, long baud, int parity, int dataBits, int stopBits,
                  int inputQueueSize, int outputQueueSize);
int SetComTime(int port, double seconds); // time-out of ComWrt
int SetXMode(int port, int mode); // 0 = software flow control off
int SetCTSMode(int port, int mode); // 0 = hardware flow control off
int FlushInQ(int port);
int FlushOutQ(int port);
// mask EVENT_RXCHAR installs `callback`; mask 0 removes it.
int InstallComCallback(int port, int eventMask, int notifyCount, int eventChar, ComCallback callback,
                       void* data);
int GetInQLen(int port); // bytes waiting, negative on error
int ComRdByte(int port); // one byte (low 8 bits), negative on error
int ComWrt(int port, const char* bytes, int count); // count written, negative on error
int CloseCom(int port);

// True once the port's device has gone away (until it is closed).
bool PortLost(int port);
// Called on the user-interface thread, once, when a watched port's device goes
// away (the dialogue treats the loss of the boot port as a failed update).
using PortLostCallback = void (*)(int port);
void SetPortLostCallback(PortLostCallback callback);
// Why the last OpenComConfig on `port` failed (an errno text or the layer's
// own reason), "" if it did not.
std::string LastOpenError(int port);

// While one of these exists, opens share one survey of the devices other
// processes hold open, taken at the first open that needs it: a scan opens up
// to 99 ports in a row. Without one, every open surveys afresh.
// User-interface thread.
class PortSurvey {
public:
    PortSurvey();
    ~PortSurvey();
    PortSurvey(const PortSurvey&) = delete;
    PortSurvey& operator=(const PortSurvey&) = delete;
};
