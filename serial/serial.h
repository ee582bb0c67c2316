// The serial layer: COM1..COM99, each the serial device the port map
// (serial/port_map.h) puts behind its number, opened, configured, read,
// written and closed.
//
// Owns: each open port's device, its line settings, its write time-out, the
// bytes it has received and nobody has read yet (its queue), its receive
// handler and whether its device has gone away.
//
// Threads: every call is made on the user-interface thread, except ComWrt,
// which the transfer worker calls on its own thread while the user-interface
// thread reads (and may close) the same port. Each open port has a reader
// thread of the layer's own that takes whatever the device receives into the
// port's queue; GetInQLen and ComRdByte read the queue. CloseCom stops the
// reader and waits for the writes in flight: a write racing CloseCom returns
// an error or a short count, promptly, and never reaches a device the close
// has let go of.
//
// Receive notifications: the installed handler is called on the
// user-interface thread, from its event loop (never inside a panel call that
// thread is making), only while bytes are queued, and the bytes are read in
// the order they came. One notification is pending at a time: bytes that
// come while one is pending or running are its to read. When the handler
// returns with bytes still queued, another notification follows, provided it
// read some or more came meanwhile (a handler that reads nothing is called
// again when the next bytes come, never in a loop). A notification posted
// before its port was closed (or closed and opened again) is dropped.
//
// A port whose device goes away (it hangs up, or fails) is reported once, on
// the user-interface thread, through the PortLost callback, once the handler
// has been offered the bytes that came before and has returned: whatever the
// device sent before it went is acted on before its loss is. GetInQLen,
// WaitInQLen and ComRdByte fail as soon as those bytes are read (inside the
// handler too); from the report on PortLost is true, until the port is closed.
//
// A port is left alone, refused before anything on its line changes, when its
// device is the system console or another program holds it; a device that is
// not a serial line is refused as a configuration error. Closing a port puts
// back the line settings it had when it was opened, for whoever uses the
// device next.
//
// Results: SERIAL_OK (0) or a count on success, one of the negative results
// below on failure. The reason a call on a port failed stays in LastError(port)
// until the next failure, in the system's own words where the system gave
// some.
#pragma once

#include <string>

inline constexpr int FIRST_PORT = 1;
inline constexpr int LAST_PORT = 99;

enum SerialResult : int {
    SERIAL_OK = 0,
    SERIAL_ERR_BAD_PORT = -1, // the number is outside FIRST_PORT..LAST_PORT
    SERIAL_ERR_ABSENT = -2, // no device behind the port: none mapped, or none by the mapped name
    SERIAL_ERR_PERMISSION = -3, // the device is there and the system refuses this user access to it
    SERIAL_ERR_BUSY = -4, // another program holds the device
    SERIAL_ERR_CONFIG = -5, // the device cannot be used with the settings asked for (not a serial line, a
                            // rate or framing it does not take)
    SERIAL_ERR_IO = -6, // the device failed a transfer: it has gone away, or broke down
    SERIAL_ERR_TIMEOUT = -7, // the time-out passed with nothing written (ComWrt) or read (ComRdByte)
    SERIAL_ERR_CONSOLE = -8, // the device is the system console: never opened
    SERIAL_ERR_NOT_OPEN = -9, // the port is not open
    SERIAL_ERR_BAD_ARGUMENT = -10, // an argument outside its range: a negative time-out or count, no bytes
    SERIAL_ERR_NO_UI_THREAD = -11, // notifications asked for with no user-interface thread to deliver them
    SERIAL_ERR_RESOURCES = -12, // the system refused what an open port needs (its reader thread, a wake-up)
};

using ComCallback = void (*)(int port, int eventMask, void* data);

inline constexpr int EVENT_RXCHAR = 1; // event mask bit: a character was received

// deviceName "" = the device the port map gives `port`. parity 0 none, 1 odd,
// 2 even, 3 mark, 4 space; the queue sizes are accepted and not needed here.
int OpenComConfig(int port, const std::string& deviceName, long baud, int parity, int dataBits, int stopBits,
                  int inputQueueSize, int outputQueueSize);
int SetComTime(int port, double seconds); // time-out of ComWrt and ComRdByte
int SetXMode(int port, int mode); // 0 = software flow control off
int SetCTSMode(int port, int mode); // 0 = hardware flow control off
int FlushInQ(int port); // drops what was received and not read
int FlushOutQ(int port); // drops what was written and not sent
// mask EVENT_RXCHAR installs `callback`; mask 0 removes it. Installing fails
// on a port whose device has gone away. User-interface thread only.
int InstallComCallback(int port, int eventMask, int notifyCount, int eventChar, ComCallback callback,
                       void* data);
int GetInQLen(int port); // bytes queued, negative on error
// Bytes queued, waiting up to `seconds` (not the port's time-out) for the
// first when none is; 0 when none came, negative on error.
int WaitInQLen(int port, double seconds);
// The next queued byte (low 8 bits), waiting up to the time-out for one;
// negative on error.
int ComRdByte(int port);
int ComWrt(int port, const char* bytes, int count); // count written, negative on error
int CloseCom(int port);

// True once the port's device has gone away (until it is closed).
bool PortLost(int port);
// Called on the user-interface thread, once per opening, when a port's device
// goes away (the dialogue treats the loss of the boot port as a failed update).
using PortLostCallback = void (*)(int port);
void SetPortLostCallback(PortLostCallback callback);
// True when `deviceName` (a name as the port map gives it) leads to the
// system console, which no open touches: a list of the ports leaves it out.
// Looks at the name only.
bool IsSystemConsole(const std::string& deviceName);
// Why the last OpenComConfig on `port` failed (the system's message or the
// layer's own reason), "" if it did not.
std::string LastOpenError(int port);
// Why the last failed call on `port` failed, whichever it was (the system's
// message or the layer's own reason); "" if none has failed since the start.
std::string LastError(int port);

// While one of these exists, opens share one look at what other programs
// hold, taken at the first open that needs it: a scan opens up to 99 ports in
// a row. Without one, every open looks afresh. User-interface thread.
class PortSurvey {
public:
    PortSurvey();
    ~PortSurvey();
    PortSurvey(const PortSurvey&) = delete;
    PortSurvey& operator=(const PortSurvey&) = delete;
};
