// The Win32 identity lookup against the system's own device records: names
// that are no COM port and COM numbers with no device give nothing, and a COM
// port that is there but not USB (the ports Wine makes of the host's serial
// devices) gives no USB ids. The reading of the ids themselves is
// port_identity_test.cpp's.
#include "update/port_identity.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PortIdentityWin32, NamesWithoutAUsbDeviceGiveNothing)
{
    const char* const names[] = {
        "",
        "COM1", // not a device name
        "\\\\.\\",
        "\\\\.\\COM",
        "\\\\.\\COMX",
        "\\\\.\\LPT1",
        "\\\\.\\COM250", // no such port
        "\\\\?\\GLOBALROOT\\Device\\Serial0",
    };
    for (const char* name : names) {
        const PortIdentity identity = LookUpPortIdentity(name);
        EXPECT_FALSE(identity.IsUsb()) << name;
        EXPECT_EQ(identity.productId, "") << name;
        EXPECT_EQ(identity.serial, "") << name;
        EXPECT_EQ(identity.product, "") << name;
    }
}

TEST(PortIdentityWin32, PresentPortsAreListedWithoutUsbIds)
{
    // Whatever COM ports this system has: each is listed once, with a device
    // name of the port map's form; under Wine none is USB.
    for (const PresentPort& port : ListPresentPorts()) {
        EXPECT_EQ(port.device, "\\\\.\\COM" + std::to_string(port.port));
        EXPECT_FALSE(port.identity.IsUsb()) << port.device;
    }
}

} // namespace
