// The port map: which device stands behind COM1..COM99.
//
// On Linux the defaults follow the order in which the kernel names serial
// devices: COM1-32 /dev/ttyACM0-31, COM33-64 /dev/ttyUSB0-31, COM65-96
// /dev/ttyS0-31, COM97-99 none. A port map file beside the executable moves
// chosen numbers elsewhere ("COMn = /dev/path" or "COMn = none" lines, "#"
// comments, paths absolute).
//
// Threads: the user-interface thread (the port scan at every Start, the
// serial layer when it opens a port).
#pragma once

#include "serial/serial.h"

#include <string>

std::string PortDevicePath(int port); // "" = none
inline constexpr const char* PORT_MAP_FILE = "loaderRV2207-KD818.ports";
inline constexpr long PORT_MAP_MAX_BYTES = 64 * 1024;
// Resets to the defaults, then applies the port map file at `path` if it exists.
// Malformed lines are reported on stderr with their line number and ignored; a
// file that is not a regular file, cannot be read or is larger than
// PORT_MAP_MAX_BYTES is reported on stderr with its path and ignored whole.
void LoadPortMap(const std::string& path);
// Parses port map text onto the current map; returns the number of lines ignored.
int ApplyPortMapText(const std::string& text, const std::string& sourceName);
void ResetPortMap();
void SetPortDevicePath(int port, const std::string& path); // tests
// Gives COM`port` the device `path` until the end of the run, over the
// defaults and the file at every load ("" lets the number go back to them):
// how the command line names a device by its path.
void PinPortDevicePath(int port, const std::string& path);
// Whether COM`port` is a device the command line named by its path: the user
// knows it by that path, not by its number.
bool PortDevicePathPinned(int port);
