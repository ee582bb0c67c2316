// The request that the session wait during an update, as a login manager sees
// it: a private message bus (dbus-daemon, its own process) stands for the
// system bus, and a login manager of the test's own answers Inhibit on it,
// granting a lock (the write end of a pipe, whose read end shows when the lock
// is let go) or refusing the blocking kind as a session's policy may.
#include "base/paths.h"
#include "update/session_inhibit.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <ostream>
#include <string>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr double READY_SECONDS = 10.0;
constexpr const char* WHY = "A firmware update is running: the instrument must not be left half-written.";

struct InhibitCall {
    std::string what, who, why, mode;
};

// A bus of its own: the address it prints once it accepts connections.
class PrivateBus {
public:
    bool Start()
    {
        if (!daemon_.Start("/usr/bin/dbus-daemon",
                           {"--session", "--nofork", "--nopidfile", "--print-address=1"}))
            return false;
        address_ = daemon_.ReadLine(READY_SECONDS);
        return !address_.empty();
    }
    const std::string& address() const { return address_; }

private:
    support::ChildProcess daemon_; // killed at the end
    std::string address_;
};

// org.freedesktop.login1 on the private bus, served on a thread of its own.
class FakeLoginManager {
public:
    explicit FakeLoginManager(bool refuseBlock) : refuseBlock_(refuseBlock) {}
    ~FakeLoginManager()
    {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] ssize_t n = write(stop_, &one, sizeof one);
            thread_.join();
        }
        if (stop_ >= 0)
            close(stop_);
        for (int fd : locks_)
            close(fd);
        sd_bus_flush_close_unref(bus_);
    }

    bool Start(const std::string& address)
    {
        stop_ = eventfd(0, EFD_CLOEXEC);
        if (stop_ < 0 || sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 ||
            sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_negotiate_fds(bus_, 1) < 0 || sd_bus_start(bus_) < 0)
            return false;
        if (sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", kVtable, this) < 0)
            return false;
        // Owned before the thread starts: a call made after Start finds it.
        if (sd_bus_request_name(bus_, "org.freedesktop.login1", 0) < 0)
            return false;
        thread_ = std::thread([this] { Serve(); });
        return true;
    }

    std::vector<InhibitCall> calls()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    // The read end of the last lock granted, or -1.
    int lastLock()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return locks_.empty() ? -1 : locks_.back();
    }

private:
    static int OnInhibit(sd_bus_message* m, void* self, sd_bus_error*)
    {
        auto* me = static_cast<FakeLoginManager*>(self);
        const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
        if (sd_bus_message_read(m, "ssss", &what, &who, &why, &mode) < 0)
            return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_INVALID_ARGS, "not ssss");
        {
            std::lock_guard<std::mutex> lock(me->mutex_);
            me->calls_.push_back({what, who, why, mode});
        }
        if (me->refuseBlock_ && std::string(mode) == "block")
            return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_ACCESS_DENIED, "Permission denied");
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_FAILED, "no pipe");
        {
            // Kept before the reply goes: the caller may ask for it as soon as it has the reply.
            std::lock_guard<std::mutex> lock(me->mutex_);
            me->locks_.push_back(ends[0]);
        }
        const int r = sd_bus_reply_method_return(m, "h", ends[1]); // the message holds its own copy
        close(ends[1]);
        return r;
    }

    void Serve()
    {
        for (;;) {
            int r;
            while ((r = sd_bus_process(bus_, nullptr)) > 0) {
            }
            if (r < 0)
                return;
            pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                             {stop_, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN))
                return;
        }
    }

    static const sd_bus_vtable kVtable[];

    const bool refuseBlock_;
    sd_bus* bus_ = nullptr;
    int stop_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<InhibitCall> calls_;
    std::vector<int> locks_;
};

const sd_bus_vtable FakeLoginManager::kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ssss", "h", FakeLoginManager::OnInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// True once the lock whose read end is `fd` has been let go by every holder.
bool Released(int fd, double seconds)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(seconds * 1000)) == 1 && (p.revents & POLLHUP);
}

class SessionInhibit : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.Start());
        ASSERT_EQ(setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1), 0);
    }
    void TearDown() override
    {
        InhibitSessionEnd(false);
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    PrivateBus bus;
};

struct GrantCase {
    const char* name;
    bool refuseBlock;
    std::vector<std::string> modesAsked;
};
void PrintTo(const GrantCase& c, std::ostream* os) { *os << c.name; }

class Granted : public SessionInhibit, public ::testing::WithParamInterface<GrantCase> {};

TEST_P(Granted, TheLockIsHeldUntilLetGo)
{
    FakeLoginManager login(GetParam().refuseBlock);
    ASSERT_TRUE(login.Start(bus.address()));
    InhibitSessionEnd(true);
    InhibitSessionEnd(true); // held already: not asked again

    const auto calls = login.calls();
    ASSERT_EQ(calls.size(), GetParam().modesAsked.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].what, "shutdown:sleep");
        EXPECT_EQ(calls[i].who, PROGRAM_NAME);
        EXPECT_EQ(calls[i].why, WHY);
        EXPECT_EQ(calls[i].mode, GetParam().modesAsked[i]);
    }
    const int lock = login.lastLock();
    ASSERT_GE(lock, 0);
    EXPECT_FALSE(Released(lock, 0.0)) << "the lock was let go while the update runs";
    InhibitSessionEnd(false);
    EXPECT_TRUE(Released(lock, READY_SECONDS));

    // The next update asks again, and holds the new lock. (Its descriptor may
    // well reuse the number of the one let go.)
    InhibitSessionEnd(true);
    EXPECT_EQ(login.calls().size(), 2 * GetParam().modesAsked.size());
    const int again = login.lastLock();
    ASSERT_GE(again, 0);
    EXPECT_FALSE(Released(again, 0.0)) << "the second lock was let go while the update runs";
    InhibitSessionEnd(false);
    EXPECT_TRUE(Released(again, READY_SECONDS));
}

INSTANTIATE_TEST_SUITE_P(Table, Granted,
                         ::testing::Values(GrantCase{"Block", false, {"block"}},
                                           GrantCase{
                                               "DelayWhereBlockingIsRefused", true, {"block", "delay"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// No login manager on the bus, then no bus at all: nothing is held, and
// stderr says so once in the process's life, not at every update.
TEST_F(SessionInhibit, WithoutALoginManagerNothingIsHeldAndItIsSaidOnce)
{
    testing::internal::CaptureStderr();
    InhibitSessionEnd(true);
    InhibitSessionEnd(false);
    InhibitSessionEnd(true);
    ASSERT_EQ(setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1), 0);
    InhibitSessionEnd(false);
    InhibitSessionEnd(true);
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string line =
        std::string(PROGRAM_NAME) + ": the session cannot be asked to wait during an update: ";
    EXPECT_EQ(said.find(line), 0u) << said;
    EXPECT_EQ(said.find(line, 1), std::string::npos) << said;
    EXPECT_NE(said.find("login1"), std::string::npos) << said;
    EXPECT_EQ(said.back(), '\n');

    // A login manager that comes later is still asked.
    ASSERT_EQ(setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1), 0);
    FakeLoginManager login(false);
    ASSERT_TRUE(login.Start(bus.address()));
    InhibitSessionEnd(true);
    EXPECT_EQ(login.calls().size(), 1u);
}

} // namespace
