// The Win32 port presence (serial/port_presence.h) against the system's own
// list of DOS device names, under Wine: the test session's prefix lists COM1
// from the start (the serial console, which the session keeps out of reach;
// nothing is opened here in any case).
#include "serial/port_presence.h"

#include "tests/serial/machine_com1_win32.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PortPresenceWin32, AListedNumberIsThereAndLeadsToItsDevice)
{
    if (const std::string why = WhyNoCom1(); !why.empty())
        GTEST_SKIP() << why;
    const PortPresence com1 = LookAtPort("\\\\.\\COM1");
    ASSERT_TRUE(com1.present);
    EXPECT_EQ(com1.device.rfind("\\DEVICE\\", 0), 0u) << com1.device;
    EXPECT_FALSE(com1.arrival.empty());

    // The system's names are not case-sensitive: one device, one identity.
    const PortPresence lower = LookAtPort("\\\\.\\com1");
    EXPECT_TRUE(lower.present);
    EXPECT_EQ(lower.device, com1.device);
}

TEST(PortPresenceWin32, NamesThatCannotBeLookedAt)
{
    struct Row {
        const char* name;
        bool present;
    };
    // No name after "\\.\" asks the system for its whole list.
    for (const Row& row :
         {Row{"\\\\.\\COM98", false}, Row{"\\\\.\\", false}, Row{"", false},
          // An interface path is never opened to look: it counts as there, unchanging.
          Row{"\\\\?\\usb#vid_0483&pid_5740#0001#{86e0d1e0-8089-11d0-9ce4-08003e301f73}", true}}) {
        const PortPresence look = LookAtPort(row.name);
        EXPECT_EQ(look.present, row.present) << row.name;
        EXPECT_EQ(look.device.empty(), !row.present) << row.name;
        EXPECT_EQ(look.arrival, LookAtPort(row.name).arrival) << row.name;
    }
}

} // namespace
