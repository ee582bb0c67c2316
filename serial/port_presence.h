// Whether a port's device is there, found by looking at its name only: the
// device is never opened, so a look disturbs no program that holds it and
// costs next to nothing. One file per platform (port_presence_posix.cpp,
// port_presence_win32.cpp). Any thread; it keeps no state.
#pragma once

#include <string>

struct PortPresence {
    bool present = false; // something answers to the name now
    // The device the name leads to, after every link: two names that lead to
    // one device give the same text. "" when absent.
    std::string device;
    // Changes whenever the name is made anew (a device node created again, a
    // link made again, or pointed elsewhere), even when the device is the
    // same. "" when absent.
    std::string arrival;
};

// `name` is a device name as the port map gives it.
PortPresence LookAtPort(const std::string& name);
