// Linux: the session is asked to wait through a logind inhibitor lock
// (org.freedesktop.login1.Manager.Inhibit on the system bus, through
// libsystemd's sd-bus). The lock is the descriptor logind hands back; closing
// it lets the session end again.
//
// Owns: that descriptor. User-interface thread.
#include "update/session_inhibit.h"

#include "base/paths.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace {

constexpr const char* kWhat = "shutdown:sleep";
// The same words as the Windows build shows when it refuses the session's end.
constexpr const char* kWhy = "A firmware update is running: the instrument must not be left half-written.";
// The bus answers a local call within milliseconds; a bus that does not must
// not hold the window for long: the request is made on the user-interface
// thread as an update starts, and at most two calls are made ("block", then
// "delay"), so 0.3 s at the worst.
constexpr std::uint64_t kCallTimeoutUs = 150000;

int lockFd = -1;
bool toldUnavailable = false;
SessionUnavailableReport reportUnavailable = nullptr;

void SayUnavailable(const std::string& why)
{
    if (toldUnavailable)
        return;
    toldUnavailable = true;
    if (reportUnavailable) {
        reportUnavailable(why);
        return;
    }
    std::fprintf(stderr, "%s: the session cannot be asked to wait during an update: %s\n", PROGRAM_NAME,
                 why.c_str());
}

// One Inhibit call in `mode`; the lock's descriptor (our own copy), or -1 with
// `why` said.
int Inhibit(sd_bus* bus, const char* mode, std::string* why, bool* denied)
{
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    int fd = -1;
    int r = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.login1", "/org/freedesktop/login1",
                                           "org.freedesktop.login1.Manager", "Inhibit");
    if (r >= 0)
        r = sd_bus_message_append(call, "ssss", kWhat, PROGRAM_NAME, kWhy, mode);
    if (r >= 0)
        r = sd_bus_call(bus, call, kCallTimeoutUs, &error, &reply);
    int received = -1;
    if (r >= 0)
        r = sd_bus_message_read(reply, "h", &received);
    if (r >= 0) {
        // The reply owns the descriptor it carries.
        fd = ::fcntl(received, F_DUPFD_CLOEXEC, 3);
        if (fd < 0)
            r = -errno;
    }
    if (r < 0) {
        *why = error.message ? error.message : std::strerror(-r);
        *denied = sd_bus_error_has_name(&error, SD_BUS_ERROR_ACCESS_DENIED) ||
                  sd_bus_error_has_name(&error, "org.freedesktop.PolicyKit1.Error.NotAuthorized");
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    return fd;
}

} // namespace

void SetSessionUnavailableReport(SessionUnavailableReport report) { reportUnavailable = report; }

void InhibitSessionEnd(bool held)
{
    if (!held) {
        if (lockFd >= 0)
            ::close(lockFd);
        lockFd = -1;
        return;
    }
    if (lockFd >= 0)
        return;
    sd_bus* bus = nullptr;
    if (const int r = sd_bus_open_system(&bus); r < 0) {
        SayUnavailable(std::string("no system bus (") + std::strerror(-r) + ")");
        return;
    }
    // Blocking keeps the session from ending until the update has; a session
    // whose policy refuses that may still grant a delay.
    std::string why;
    bool denied = false;
    lockFd = Inhibit(bus, "block", &why, &denied);
    if (lockFd < 0 && denied)
        lockFd = Inhibit(bus, "delay", &why, &denied);
    if (lockFd < 0)
        SayUnavailable("no login manager answered (" + why + ")");
    sd_bus_flush_close_unref(bus);
}
