// A device that is no instrument: it only streams zero bytes on its line.
//
// Owns: the pace of the stream (a batch of zero bytes at each deadline, so the
// line sees RATE bytes per second for the stream's duration) and the wait that
// follows it until the simulator is stopped or the line is closed.
//
// Called by: sim_instrument's poll loop with --zero-stream, and the unit
// tests, on one thread. Like the bootloader (sim_protocol.h) it does no I/O
// and reads no clock: the caller passes the time with every event and writes
// the bytes handed to the Writer.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

#include "sim_protocol.h"

namespace sim {

// Least time between two batches, so a fast stream is written in batches
// rather than one write per byte.
inline constexpr double ZERO_STREAM_TICK = 0.01;

class ZeroStream {
public:
    ZeroStream(unsigned rate, double duration, Bootloader::Writer writer, Bootloader::Recorder recorder,
               double now);

    void OnInput(double now, std::string_view bytes);
    void OnTime(double now);
    void OnHangup(double now);
    void OnStop(double now);

    double NextDeadline() const { return deadline_; }
    bool Finished() const { return finished_; }
    int ExitCode() const { return EXIT_GAVE_UP; }
    bool WantsLineClosed() const { return false; }

private:
    void Finish(double now, const char* why);

    unsigned rate_;
    double start_;
    std::uint64_t total_;
    std::uint64_t sent_ = 0;
    Bootloader::Writer write_;
    Bootloader::Recorder record_;
    double deadline_ = std::numeric_limits<double>::infinity();
    bool streaming_ = true;
    bool finished_ = false;
};

} // namespace sim
