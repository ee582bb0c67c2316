// Delay on Windows. The system's timer ticks every 15.6 ms by default, so a
// plain Sleep(50) can last 62 ms, and a block's 128 pauses would grow by a
// second: the process asks for a 1 ms timer resolution (timeBeginPeriod, once)
// and sleeps whole milliseconds, rounded up. Never shorter than asked: the
// sleep is repeated until the steady clock says the time has passed.
//
// Measured under Wine 8 (50 ms pauses): Sleep with the 1 ms resolution
// overshoots by 0.17 ms on average, std::this_thread::sleep_for by 0.84 ms and
// a high-resolution waitable timer by 0.71 ms.
#include "base/delay.h"

#include <chrono>
#include <mutex>

#include <windows.h>

#include <timeapi.h>

void Delay(double seconds)
{
    if (!(seconds > 0))
        return;
    static std::once_flag resolution;
    std::call_once(resolution, [] { timeBeginPeriod(1); });
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (Clock::time_point now = Clock::now(); now < deadline; now = Clock::now()) {
        const long long left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
        Sleep(static_cast<DWORD>((left + 999999) / 1000000));
    }
}
