// The --port values turned into COM numbers, checked before any port is
// opened: a COMn in any case and with any leading zeros, or (Linux) a device
// path, which must be a character device when something is there (a path
// with nothing behind it yet is waited for). One port named twice, by two
// spellings or by two names of one device, is refused.
//
// Looks at names only (serial/port_presence.h): nothing is opened. The port
// map must be loaded first. A path no port map entry names is given a COM
// number the map leaves unused (PinPortDevicePath). Platform-free; the main
// thread, before the run.
#pragma once

#include <string>
#include <vector>

// The COM numbers of `names`, in their order; false with a one-line `error`.
bool PortNumbersOf(const std::vector<std::string>& names, std::vector<int>& ports, std::string& error);
