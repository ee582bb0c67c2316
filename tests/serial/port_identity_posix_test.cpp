// The USB identity of a port on Linux, read from a sysfs tree built in a
// temporary folder the way the kernel lays it out (a CDC ACM port under its
// USB interface under its USB device, an FTDI port one level further down, a
// serial port on the board with no USB above it), and the list of present
// ports over real pseudo-terminals.
#include "serial/port_identity.h"
#include "serial/port_identity_posix.h"
#include "serial/port_map.h"
#include "serial/serial.h"
#include "tests/serial/pty.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class FakeSysfs : public ::testing::Test {
protected:
    void SetUp() override
    {
        base_ =
            fs::temp_directory_path() /
            ("port_identity_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
             "_" + std::to_string(getpid()));
        fs::remove_all(base_);
        sys_ = base_ / "sys";
        dev_ = base_ / "dev";
        fs::create_directories(sys_ / "class" / "tty");
        fs::create_directories(dev_ / "serial" / "by-id");
        const fs::path pci = sys_ / "devices" / "pci0000:00" / "0000:00:14.0";
        // The root hub has ids too: the walk must stop at the first device up.
        const fs::path hub = pci / "usb1";
        Write(hub / "idVendor", "1d6b\n");
        Write(hub / "idProduct", "0002\n");
        Write(hub / "serial", "0000:00:14.0\n");

        // A CDC ACM instrument: device 1-2, interface 1-2:1.0, tty ttyACM0.
        acmDevice_ = hub / "1-2";
        Write(acmDevice_ / "idVendor", "0483\n");
        Write(acmDevice_ / "idProduct", "5740\n");
        Write(acmDevice_ / "serial", "00000000001A\n");
        Write(acmDevice_ / "manufacturer", "STMicroelectronics\n");
        Write(acmDevice_ / "product", "RV2207 Bootloader\n");
        Tty("ttyACM0", acmDevice_ / "1-2:1.0", acmDevice_ / "1-2:1.0");

        // An FTDI cable: device 1-3, interface 1-3:1.0, usb-serial port ttyUSB0 under it.
        const fs::path ftdi = hub / "1-3";
        Write(ftdi / "idVendor", "0403\n");
        Write(ftdi / "idProduct", "6001\n");
        Write(ftdi / "serial", "A50285BI\n");
        Write(ftdi / "manufacturer", "FTDI\n");
        Write(ftdi / "product", "FT232R USB UART\n");
        Tty("ttyUSB0", ftdi / "1-3:1.0" / "ttyUSB0", ftdi / "1-3:1.0" / "ttyUSB0");

        // The board's own serial port: no ids anywhere above it.
        const fs::path pnp = sys_ / "devices" / "pnp0" / "00:04";
        Write(pnp / "id", "PNP0501\n");
        Tty("ttyS0", pnp, pnp);

        fs::create_symlink("../../ttyACM0", dev_ / "serial" / "by-id" / "usb-STMicroelectronics_RV2207-if00");
    }
    void TearDown() override { fs::remove_all(base_); }

    static void Write(const fs::path& path, const std::string& text)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // The tty's class folder, its `device` link to `device`, the class entry
    // linking to it and the device node's stand-in under dev/.
    void Tty(const std::string& name, const fs::path& under, const fs::path& device)
    {
        const fs::path dir = under / "tty" / name;
        fs::create_directories(dir);
        fs::create_directory_symlink(fs::relative(device, dir), dir / "device");
        fs::create_directory_symlink(fs::relative(dir, sys_ / "class" / "tty"),
                                     sys_ / "class" / "tty" / name);
        Write(dev_ / name, "");
    }
    PortIdentity Look(const std::string& device) { return PortIdentityFromSysfs(device, sys_.string()); }

    fs::path base_, sys_, dev_, acmDevice_;
};

TEST_F(FakeSysfs, IdentityOfEachKindOfPort)
{
    struct Case {
        const char* what;
        std::string device;
        PortIdentity expected;
    };
    const PortIdentity acm{"0483", "5740", "00000000001A", "STMicroelectronics", "RV2207 Bootloader"};
    const Case cases[] = {
        {"ACM port", (dev_ / "ttyACM0").string(), acm},
        {"ACM port by its link", (dev_ / "serial" / "by-id" / "usb-STMicroelectronics_RV2207-if00").string(),
         acm},
        {"FTDI port", (dev_ / "ttyUSB0").string(), {"0403", "6001", "A50285BI", "FTDI", "FT232R USB UART"}},
        {"board's serial port", (dev_ / "ttyS0").string(), {}},
        {"absent device", (dev_ / "ttyACM7").string(), {}},
        {"no name", "", {}},
    };
    for (const Case& c : cases) {
        const PortIdentity got = Look(c.device);
        EXPECT_EQ(got.vendorId, c.expected.vendorId) << c.what;
        EXPECT_EQ(got.productId, c.expected.productId) << c.what;
        EXPECT_EQ(got.serial, c.expected.serial) << c.what;
        EXPECT_EQ(got.manufacturer, c.expected.manufacturer) << c.what;
        EXPECT_EQ(got.product, c.expected.product) << c.what;
    }
}

TEST_F(FakeSysfs, WhatTheDeviceFolderHoldsOrLacks)
{
    struct Case {
        const char* what;
        void (*change)(const fs::path& device);
        PortIdentity expected;
    };
    const Case cases[] = {
        {"no serial number or names",
         [](const fs::path& d) {
             fs::remove(d / "serial");
             fs::remove(d / "manufacturer");
             fs::remove(d / "product");
         },
         {"0483", "5740", "", "", ""}},
        {"upper-case ids, no line end, a carriage return",
         [](const fs::path& d) {
             Write(d / "idVendor", "04D8");
             Write(d / "idProduct", "000A\r\n");
         },
         {"04d8", "000a", "00000000001A", "STMicroelectronics", "RV2207 Bootloader"}},
        {"ids that are not 4 hexadecimal digits",
         [](const fs::path& d) { Write(d / "idVendor", "483\n"); },
         {}},
        {"a product name far too long is cut",
         [](const fs::path& d) { Write(d / "product", std::string(5000, 'x') + "\n"); },
         {"0483", "5740", "00000000001A", "STMicroelectronics", std::string(SYSFS_VALUE_MAX_BYTES, 'x')}},
        // A folder where a file should be: not read, and not taken for the device.
        {"serial is a folder",
         [](const fs::path& d) {
             fs::remove(d / "serial");
             fs::create_directory(d / "serial");
         },
         {"0483", "5740", "", "STMicroelectronics", "RV2207 Bootloader"}},
    };
    for (const Case& c : cases) {
        SetUp(); // a fresh tree for each case
        c.change(acmDevice_);
        const PortIdentity got = Look((dev_ / "ttyACM0").string());
        EXPECT_EQ(got.vendorId, c.expected.vendorId) << c.what;
        EXPECT_EQ(got.productId, c.expected.productId) << c.what;
        EXPECT_EQ(got.serial, c.expected.serial) << c.what;
        EXPECT_EQ(got.manufacturer, c.expected.manufacturer) << c.what;
        EXPECT_EQ(got.product, c.expected.product) << c.what;
    }
}

TEST_F(FakeSysfs, MissingTree)
{
    EXPECT_FALSE(PortIdentityFromSysfs((dev_ / "ttyACM0").string(), (base_ / "no-sys").string()).IsUsb());
    fs::remove_all(sys_ / "class");
    EXPECT_FALSE(Look((dev_ / "ttyACM0").string()).IsUsb());
}

// A serial number that is a FIFO with nobody writing: opening it to read
// would wait for a writer for ever.
TEST_F(FakeSysfs, FifoIsNotRead)
{
    const fs::path fifo = acmDevice_ / "serial";
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto look = std::async(std::launch::async, [&] { return Look((dev_ / "ttyACM0").string()); });
    if (look.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // Let the stuck read go: a writer that comes and goes ends it.
        const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            close(writer);
        ADD_FAILURE() << "the lookup waited on the FIFO";
    }
    const PortIdentity got = look.get();
    EXPECT_EQ(got.vendorId, "0483");
    EXPECT_EQ(got.serial, "");
    EXPECT_EQ(got.product, "RV2207 Bootloader");
}

// The list of present ports: mapped numbers whose device is there, each device
// once, under its lowest number; absent and unmapped numbers are left out.
TEST(PresentPorts, MappedDevicesThatAreThereEachOnce)
{
    Pty first, second;
    const fs::path link = fs::temp_directory_path() / ("present_ports_link_" + std::to_string(getpid()));
    fs::remove(link);
    fs::create_symlink(second.slave(), link);
    for (int port = FIRST_PORT; port <= LAST_PORT; ++port)
        SetPortDevicePath(port, "");
    SetPortDevicePath(3, AbsentDevice());
    SetPortDevicePath(5, second.slave());
    SetPortDevicePath(9, first.slave());
    SetPortDevicePath(12, link.string()); // the device of COM5 again
    const std::vector<PresentPort> ports = ListPresentPorts();
    ResetPortMap();
    fs::remove(link);
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].port, 5);
    EXPECT_EQ(ports[0].device, second.slave());
    EXPECT_EQ(ports[1].port, 9);
    EXPECT_EQ(ports[1].device, first.slave());
    for (const PresentPort& p : ports)
        EXPECT_FALSE(p.identity.IsUsb()) << p.device; // a pseudo-terminal is no USB device
}

} // namespace
