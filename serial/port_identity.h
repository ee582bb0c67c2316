// Who stands behind a serial port: the USB vendor and product ids, the serial
// number and the device's own names, as the system knows them, and the list
// of the ports that are present with theirs. Nothing here opens a port: the
// system's device records are read, so a look disturbs no program that holds
// the port.
//
// LookUpPortIdentity is one file per platform (port_identity_posix.cpp: sysfs;
// port_identity_win32.cpp: SetupAPI); the reading of Windows' device instance
// ids and the list are platform-free (port_identity.cpp), so both are checked
// on every build. Any thread; no state.
#pragma once

#include <string>
#include <vector>

struct PortIdentity {
    std::string vendorId; // 4 hexadecimal digits, lower case ("0483"); "" when not USB or unknown
    std::string productId; // likewise ("5740")
    std::string serial; // the device's serial number; "" when it has none or it is unknown
    std::string manufacturer; // the device's own names; "" where the system does not know them
    std::string product;
    bool IsUsb() const { return !vendorId.empty(); }
};

// `device` is a device name as the port map gives it (a path on Linux, such as
// /dev/ttyACM0 or a link under /dev/serial/by-id; "\\.\COM7" on Windows).
// Everything empty when the device is absent, not USB, or unknown.
PortIdentity LookUpPortIdentity(const std::string& device);

// What Windows' device instance id or hardware id of a USB serial device says:
// "USB\VID_0483&PID_5740\00000000001A" (the last part is the serial number),
// "USB\VID_0483&PID_5740&MI_00\6&2A1B3C4D&0&0000" (one interface of a composite
// device: the last part is made up by the system, so there is no serial
// number), "FTDIBUS\VID_0403+PID_6001+A50285BIA\0000" (FTDI's driver: the
// serial number followed by the letter of the chip's channel). Ids that name
// no vendor and product give an empty identity.
PortIdentity IdentityFromInstanceId(const std::string& id);

struct PresentPort {
    int port = 0; // COMn
    std::string device; // the port map's device name for it
    PortIdentity identity;
};

// The numbers of the port map (serial/port_map.h, as it stands: the caller
// loads the port map file first, as Start does) whose device is present now,
// in order, each device once (under its lowest number, as Start opens it),
// each with its identity.
std::vector<PresentPort> ListPresentPorts();
