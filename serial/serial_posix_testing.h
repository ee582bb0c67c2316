// Test hooks of the POSIX serial layer (serial/serial_posix.cpp): where it
// looks for what else claims a device.
#pragma once

#include <string>
#include <vector>

// The directories searched for UUCP lock files (an empty list restores
// /var/lock and /run/lock), and the file listing the console devices ("" restores
// /sys/class/tty/console/active; its text is names under /dev, e.g. "tty0 ttyS0").
void SetLockDirsForTesting(std::vector<std::string> dirs);
void SetConsoleListForTesting(const std::string& path);
