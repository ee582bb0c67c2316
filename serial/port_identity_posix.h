// The POSIX port identity's reading of sysfs, with the sysfs root given, so
// that a test can hand it a tree of its own (port_identity_posix.cpp).
#pragma once

#include "serial/port_identity.h"

#include <string>

// The longest value read from one sysfs file; anything beyond is dropped.
inline constexpr int SYSFS_VALUE_MAX_BYTES = 512;

// `device` is followed through its links to the device's name (ttyACM0);
// `<sysfsRoot>/class/tty/<name>/device` is followed and walked up to the first
// folder that holds idVendor and idProduct: the USB device. Its serial,
// manufacturer and product are read beside them. Only regular files are read.
PortIdentity PortIdentityFromSysfs(const std::string& device, const std::string& sysfsRoot);
