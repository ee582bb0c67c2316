// The protocol's pauses are lower bounds: the bootloader needs at least that
// long. A Delay never returns before the time asked has passed on the steady
// clock, whatever the system's timer resolution (15.6 ms by default on
// Windows).
#include "base/delay.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

TEST(Delay, NeverReturnsEarly)
{
    using Clock = std::chrono::steady_clock;
    for (double seconds : {0.0005, 0.001, 0.01, 0.05, 0.1}) {
        for (int i = 0; i < 5; ++i) {
            const Clock::time_point start = Clock::now();
            Delay(seconds);
            const double took = std::chrono::duration<double>(Clock::now() - start).count();
            EXPECT_GE(took, seconds) << "Delay(" << seconds << ")";
        }
    }
}

} // namespace
