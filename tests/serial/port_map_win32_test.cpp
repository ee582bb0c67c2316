// The Win32 port map: COMn's default device, the port map file's device names,
// and files that are ignored whole. The end-to-end case opens a mapped number
// on the pty that tools/wine/pty_peer publishes as COM90.
#include "serial/port_map.h"
#include "serial/serial_common.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

// Runs the process-wide port map through its defaults, map text, map files and a real open. Each
// test gets an emptied folder named after itself and starts from a reset map; the reset at the end
// keeps its mappings from reaching later tests. Tests write a map file with Write, load it by
// path, then ask PortDevicePath what a number now means.
class PortMapWin32 : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() /
               ("port_map_win32_" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        ResetPortMap();
    }
    void TearDown() override
    {
        ResetPortMap();
        std::filesystem::remove_all(dir_);
    }
    std::string Write(const std::string& text)
    {
        auto path = dir_ / PORT_MAP_FILE;
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the path is returned to a loader.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    std::filesystem::path dir_;
};

TEST_F(PortMapWin32, EveryNumberDefaultsToItsOwnComDevice)
{
    for (int port = FIRST_PORT; port <= LAST_PORT; ++port)
        EXPECT_EQ(PortDevicePath(port), "\\\\.\\COM" + std::to_string(port));
    // Numbers just outside the range give an empty path, not a made-up COM name.
    EXPECT_EQ(PortDevicePath(0), "");
    EXPECT_EQ(PortDevicePath(LAST_PORT + 1), "");
}

TEST_F(PortMapWin32, FileMovesNumbersToDeviceNamesAndRefusesOtherNames)
{
    const int ignored = ApplyPortMapText("COM5 = \\\\.\\COM90\n"
                                         "com6 = none   # nothing there\n"
                                         "COM7 = /dev/ttyACM0\n" // a Linux path: ignored
                                         "COM8 = COM9\n" // not a device name: ignored
                                         "COM9 = \\\\?\\GLOBALROOT\\Device\\Serial0\n"
                                         "COM10\n",
                                         "test");
    // The three are COM7, COM8 and the COM10 line, which has no equals sign. "none" counts as
    // valid and empties COM6, while a refused line leaves its number at the default.
    EXPECT_EQ(ignored, 3);
    EXPECT_EQ(PortDevicePath(5), "\\\\.\\COM90");
    EXPECT_EQ(PortDevicePath(6), "");
    EXPECT_EQ(PortDevicePath(7), "\\\\.\\COM7");
    EXPECT_EQ(PortDevicePath(8), "\\\\.\\COM8");
    EXPECT_EQ(PortDevicePath(9), "\\\\?\\GLOBALROOT\\Device\\Serial0");
}

TEST_F(PortMapWin32, LoadReadsThePlainFileAndIgnoresWhatIsNotOne)
{
    LoadPortMap(Write("COM3 = \\\\.\\COM90\n"));
    EXPECT_EQ(PortDevicePath(3), "\\\\.\\COM90");

    // Each of these leaves the defaults, whatever was loaded before.
    LoadPortMap((dir_ / "absent.ports").string());
    EXPECT_EQ(PortDevicePath(3), "\\\\.\\COM3");

    // A mapping other than the default goes in first, so the check below proves that the load
    // itself cleared it.
    SetPortDevicePath(3, "\\\\.\\COM90");
    // The valid first line puts the file over the limit by its own length. COM91 would show up if
    // the file were cut short and parsed instead of dropped whole.
    LoadPortMap(Write("COM3 = \\\\.\\COM91\n" + std::string(PORT_MAP_MAX_BYTES, '#')));
    EXPECT_EQ(PortDevicePath(3), "\\\\.\\COM3");

    SetPortDevicePath(3, "\\\\.\\COM90");
    LoadPortMap(dir_.string()); // a folder
    EXPECT_EQ(PortDevicePath(3), "\\\\.\\COM3");
}

TEST_F(PortMapWin32, MappedNumberOpensThePortItNames)
{
    LoadPortMap(Write("COM5 = \\\\.\\COM90\n"));
    std::unique_ptr<serial_backend::Device> device;
    std::string why;
    ASSERT_EQ(serial_backend::Open(PortDevicePath(5), {38400, 0, 8, 1}, device, why), SERIAL_OK) << why;
    EXPECT_EQ(device->Write("ok", 2, 5, why), 2) << why;
    unsigned char buffer[2];
    std::string got;
    while (got.size() < 2) {
        // A read may bring one byte, so each asks only for what is still missing: after "o", one
        // more. The far end must send the same two bytes back.
        auto r = device->Read(buffer, sizeof buffer - got.size());
        ASSERT_EQ(r.kind, serial_backend::ReadResult::Bytes) << r.why;
        got.append(reinterpret_cast<char*>(buffer), r.count);
    }
    EXPECT_EQ(got, "ok");
}

} // namespace
