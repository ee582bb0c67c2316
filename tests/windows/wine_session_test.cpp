// The Wine session the Windows tests run in (tools/wine/session.sh): Wine
// links COM1 to /dev/ttyS0, the kernel console on the build machines, and
// the session puts /dev/null in its place, so a port scan in a test cannot
// write to the console. The other ports Wine links to /dev/ttyS* likewise.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

TEST(WineSession, SerialConsoleIsOutOfReach)
{
    for (int n = 1; n <= 4; ++n) {
        const std::wstring name = L"\\\\.\\COM" + std::to_wstring(n);
        HANDLE port =
            CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (port == INVALID_HANDLE_VALUE)
            continue; // no such port: nothing to reach
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        // /dev/null is no terminal: a real serial line would answer.
        EXPECT_FALSE(GetCommState(port, &dcb)) << "COM" << n << " is a serial line";
        CloseHandle(port);
    }
}

} // namespace
