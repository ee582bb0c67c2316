// What Windows' device instance ids and hardware ids say of a USB serial
// device. Platform-free: checked on both builds.
#include "serial/port_identity.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(InstanceId, VendorProductAndSerial)
{
    struct Case {
        const char* id;
        const char* vendor;
        const char* product;
        const char* serial;
    };
    const Case cases[] = {
        // A CDC device with its own serial number.
        {"USB\\VID_0483&PID_5740\\00000000001A", "0483", "5740", "00000000001A"},
        {"usb\\vid_0483&pid_5740\\00000000001a", "0483", "5740", "00000000001a"},
        // Lower-case hexadecimal digits in the ids, as some drivers write them.
        {"USB\\VID_04d8&PID_000A\\S1", "04d8", "000a", "S1"},
        // One interface of a composite device: the last part is the system's.
        {"USB\\VID_0483&PID_5740&MI_00\\6&2A1B3C4D&0&0000", "0483", "5740", ""},
        // A device without a serial number: the system makes one up, with '&'.
        {"USB\\VID_0483&PID_5740\\5&1F2E3D4C&0&2", "0483", "5740", ""},
        // A hardware id: no instance part at all.
        {"USB\\VID_0483&PID_5740&REV_0200", "0483", "5740", ""},
        // FTDI's driver: the chip's serial number, then the channel's letter.
        {"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", "0403", "6001", "A50285BI"},
        {"FTDIBUS\\VID_0403+PID_6010+FT4XYZ12B\\0000", "0403", "6010", "FT4XYZ12"},
        // No channel letter after it: not the form FTDI's driver writes, so no serial number.
        {"FTDIBUS\\VID_0403+PID_6001+A50285B9\\0000", "0403", "6001", ""},
        {"FTDIBUS\\VID_0403+PID_6001\\0000", "0403", "6001", ""},
        // Not USB, or no usable ids: nothing.
        {"ACPI\\PNP0501\\1", "", "", ""},
        {"ROOT\\PORTS\\0000", "", "", ""},
        {"USB\\ROOT_HUB30\\4&1234&0&0", "", "", ""},
        {"USB\\VID_483&PID_5740\\X", "", "", ""}, // three digits
        {"USB\\VID_0483&PID_57G0\\X", "", "", ""}, // not hexadecimal
        {"USB\\VID_0483\\X", "", "", ""}, // no product id
        {"USB", "", "", ""},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        const PortIdentity identity = IdentityFromInstanceId(c.id);
        EXPECT_EQ(identity.vendorId, c.vendor) << c.id;
        EXPECT_EQ(identity.productId, c.product) << c.id;
        EXPECT_EQ(identity.serial, c.serial) << c.id;
        EXPECT_EQ(identity.IsUsb(), *c.vendor != '\0') << c.id;
        EXPECT_EQ(identity.manufacturer, "") << c.id;
        EXPECT_EQ(identity.product, "") << c.id;
    }
}

} // namespace
