/*
 * Blocks the calling thread for fractional seconds.
 */
#include "update/delay.h"

#include <chrono>
#include <thread>

void Delay(double seconds)
{
    // Zero, negative or NaN returns at once.
    if (seconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}
