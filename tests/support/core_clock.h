// The event loop as a front end runs it for the core, for tests with no
// window: the update's clock is ticked (TickCore, CoreSetupNow's rate) while
// an update runs, as the window's timer control or the command line's loop
// would. User-interface thread.
#pragma once

#include "ui/panel.h"
#include "update/loader_core.h"

#include <chrono>
#include <functional>

namespace support {

// Runs the event loop until `done` or `seconds` have passed; true when `done`.
inline bool RunCoreUntil(const std::function<bool()>& done, double seconds)
{
    using Clock = std::chrono::steady_clock;
    const auto tick = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / CoreSetupNow().ticksPerSecond));
    const Clock::time_point end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    Clock::time_point nextTick = Clock::now() + tick;
    bool wasRunning = Status().updateRunning;
    for (;;) {
        if (done())
            return true;
        if (Clock::now() >= end)
            return false;
        const bool running = Status().updateRunning;
        if (running && !wasRunning)
            nextTick = Clock::now() + tick; // the clock starts with the update, as the window's timer
        wasRunning = running;
        const Clock::time_point until = running && nextTick < end ? nextTick : end;
        const double wait = std::chrono::duration<double>(until - Clock::now()).count();
        // An update that starts or ends meanwhile changes when the next tick is due.
        ui::ProcessEventsUntil(
            [&] { return done() || Clock::now() >= until || Status().updateRunning != running; },
            wait > 0 ? wait : 0);
        if (running && Status().updateRunning && Clock::now() >= nextTick) {
            TickCore();
            nextTick += tick;
            if (Clock::now() >= nextTick)
                nextTick = Clock::now() + tick; // late: no burst of ticks
        }
    }
}

} // namespace support
