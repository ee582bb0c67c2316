// The Win32 identity lookup against the system's own device records: names
// that are no COM port and COM numbers with no device give nothing, and a COM
// port that is there but not USB is listed with no USB ids. The reading of the ids themselves is
// port_identity_test.cpp's.
#include "serial/port_identity.h"

#include "tests/serial/machine_com1_win32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// The test session's prefix lists COM1 from the start (the serial console,
// kept out of reach; nothing is opened here): it is listed once, under the port
// map's name, with no USB ids, and the list is in order.
TEST(PortIdentityWin32, PresentPortsAreListedWithoutUsbIds)
{
    if (const std::string why = WhyNoCom1(); !why.empty())
        GTEST_SKIP() << why;
    const std::vector<PresentPort> ports = ListPresentPorts();
    int found = 0;
    for (const PresentPort& port : ports) {
        EXPECT_EQ(port.device, "\\\\.\\COM" + std::to_string(port.port));
        EXPECT_FALSE(port.identity.IsUsb()) << port.device;
        found += port.port == 1;
    }
    EXPECT_EQ(found, 1);
    for (std::size_t i = 1; i < ports.size(); ++i)
        EXPECT_LT(ports[i - 1].port, ports[i].port);
    EXPECT_FALSE(LookUpPortIdentity("\\\\.\\com1").IsUsb());
}

} // namespace
