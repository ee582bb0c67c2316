// The zero-byte stream; see sim_zero_stream.h.
#include "sim_zero_stream.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace sim {
namespace {

// Keeps a product such as 2000 * 0.5 from flooring to one byte short.
constexpr double ROUNDING = 1e-9;

} // namespace

// The writer and recorder must be ready before construction, since both may be called from here.
ZeroStream::ZeroStream(unsigned rate, double duration, Bootloader::Writer writer,
                       Bootloader::Recorder recorder, double now)
    : rate_(rate), start_(now), total_(static_cast<std::uint64_t>(std::floor(rate * duration + ROUNDING))),
      write_(std::move(writer)), record_(std::move(recorder))
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "streaming zero bytes, %u per second, %.6f s", rate, duration);
    record_(now, '-', buf);
    // The default deadline is infinity, which would make OnTime return without scheduling
    // anything.
    deadline_ = now;
    OnTime(now);
}

void ZeroStream::OnTime(double now)
{
    if (!streaming_ || now < deadline_)
        return;
    // Due by the clock, not by the ticks seen, so a late tick catches up.
    const double byClock = std::floor(rate_ * std::max(0.0, now - start_) + ROUNDING);
    // At 2000 bytes per second, with 20 sent and a tick at 0.025 s, 50 are due and 30 go out. The
    // cap keeps a late tick from exceeding the total.
    const std::uint64_t due = std::min(total_, static_cast<std::uint64_t>(byClock));
    if (due > sent_) {
        write_(std::string(static_cast<std::size_t>(due - sent_), '\0'));
        sent_ = due;
    }
    // A zero rate or duration gives a total of 0 and ends here on the first call, before the
    // division by the rate below. Finished() stays false until OnHangup or OnStop.
    if (sent_ == total_) {
        streaming_ = false;
        deadline_ = std::numeric_limits<double>::infinity();
        record_(now, '-', std::to_string(sent_) + " zero bytes sent, waiting to be stopped");
        return;
    }
    // At 10 bytes per second the next byte's due time, 0.1 s on, wins; at 2000 the minimum tick
    // does.
    deadline_ = std::max(now + ZERO_STREAM_TICK, start_ + static_cast<double>(sent_ + 1) / rate_);
}

void ZeroStream::OnInput(double now, std::string_view bytes)
{
    if (!finished_)
        record_(now, '<', std::to_string(bytes.size()) + " bytes ignored");
}

void ZeroStream::OnHangup(double now) { Finish(now, "the line was closed"); }

void ZeroStream::OnStop(double now) { Finish(now, "stopped by a signal"); }

void ZeroStream::Finish(double now, const char* why)
{
    // Only the first ending is recorded.
    if (finished_)
        return;
    record_(now, '-', why);
    record_(now, '-', "exit " + std::to_string(EXIT_GAVE_UP));
    finished_ = true;
    streaming_ = false;
    deadline_ = std::numeric_limits<double>::infinity();
}

} // namespace sim
