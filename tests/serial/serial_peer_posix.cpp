// The contract suite's far end on POSIX (serial_peer.h): a pseudo-terminal
// whose master side the test holds (tests/serial/pty.h); the layer opens its
// slave.
#include "tests/serial/serial_peer.h"

#include "tests/serial/pty.h"

#include <atomic>
#include <sys/resource.h>
#include <thread>

// Passes LinePeer's calls to one pseudo-terminal, and runs a blocking write on a helper thread.
// That thread publishes its number before writing, so the test can see it blocked in poll and then
// join it.
struct LinePeer::Line {
    Pty pty;
};

LinePeer::LinePeer() : line_(std::make_unique<Line>()) {}
LinePeer::~LinePeer() = default;

const std::string& LinePeer::device() const { return line_->pty.slave(); }
bool LinePeer::Write(const std::string& bytes) { return line_->pty.Write(bytes); }
std::string LinePeer::Read(std::size_t count, double seconds) { return line_->pty.Read(count, seconds); }
void LinePeer::HangUp() { line_->pty.CloseMaster(); }
bool LinePeer::ReleasedByTheLayer(double seconds) { return line_->pty.SlaveClosed(seconds); }
bool LinePeer::HeldByTheLayer() { return line_->pty.HeldHere(); }

const char* NoSuchDevice() { return AbsentDevice(); }
const char* NoSuchDeviceWhy() { return AbsentDeviceWhy(); }

double ProcessCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // User and system time together: 1 s 600000 us and 0 s 700000 us give 1 + 1.3 = 2.3.
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

namespace {

std::thread writer;
std::atomic<pid_t> writerTid{0};

} // namespace

void StartWriter(std::function<void()> write)
{
    // Cleared before the thread starts, so an earlier writer's number cannot pass for the new
    // one's.
    writerTid = 0;
    // Assigning over an unjoined thread would terminate the process: JoinWriter must come between
    // two starts.
    writer = std::thread([write = std::move(write)] {
        writerTid = CurrentThreadId();
        write();
    });
}

bool WriterWaitsForRoom() { return writerTid != 0 && BlockedInPoll(writerTid); }

void JoinWriter()
{
    // With no writer started, or one already joined, join would throw.
    if (writer.joinable())
        writer.join();
}

std::string WhyASecondOpenCannotBeRefusedHere() { return ""; }
