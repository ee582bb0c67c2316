// The watch over the port map's devices while the connection prompt is up:
// which ports appear (a USB instrument plugged in, a link made at a mapped
// name) and so are to be opened as if they had been there at Start.
//
// Owns: one watcher thread, from StartPortWatch to StopPortWatch, and what it
// knows of each watched port (its name, the arrival last seen, whether it is
// open). The watcher looks at the names every PORT_LOOK_INTERVAL (a look opens
// nothing, port_presence.h), waiting on a condition variable in between, so
// it is stopped at once; it never touches a port itself: it posts the ports
// that appeared to the user-interface thread's event loop (ui::PostToEventLoop),
// where the handler given to StartPortWatch opens them.
//
// Threads: every function here is called on the user-interface thread, and the
// handler runs there, never after StopPortWatch (nor after a later Start's
// StartPortWatch for an earlier watch's ports).
#pragma once

#include <chrono>
#include <string>
#include <vector>

// Half a second: a technician who plugs the cable in and holds 'MEM' for 5
// seconds is found long before the banner; a look at 99 names costs
// microseconds.
inline constexpr std::chrono::milliseconds PORT_LOOK_INTERVAL{500};
// How many times a port that appeared is offered while its open is refused
// (one look apart): a new USB device node gets its group from udev, and
// ModemManager probes it, in the first seconds after it appears.
inline constexpr int PORT_APPEAR_TRIES = 10;

struct WatchedPort {
    int port = 0;
    std::string name; // the device name the port map gives it
    std::string arrival; // as LookAtPort gave it just before Start tried to open it ("" absent)
    bool open = false; // Start opened it: it is not watched until PortWatchLost
};

// Called for a port that appeared. `lastTry` is set on the last offer of one
// appearance. Returns true when the open was refused for a reason that may
// pass (the port is offered again at the next look), false otherwise.
using PortAppearedHandler = bool (*)(int port, bool lastTry);

// Starts watching `ports` (replacing any earlier watch).
void StartPortWatch(std::vector<WatchedPort> ports, PortAppearedHandler handler);
// Stops the watch and waits for the watcher to end; nothing it found is handed on.
void StopPortWatch();
bool PortWatchRunning();
// The handler opened `port`: it is no longer watched.
void PortWatchOpened(int port);
// `port` was open and its device went away: it is closed, and offered again
// once its name shows an arrival other than the one it was opened at.
void PortWatchLost(int port);
