// Delay on POSIX: the C++ library's sleep, on the steady clock, which never
// returns before the time has passed.
#include "base/delay.h"

#include <chrono>
#include <thread>

void Delay(double seconds)
{
    if (seconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}
