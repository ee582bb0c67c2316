/*
 * Delay reads its scale and noting switch from process-wide state that ScaledPauses sets, so a
 * second live object would wipe the first's list and end both when destroyed.
 */
#include "tests/support/pauses.h"

#include "base/delay.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

std::atomic<double> scale{1.0};
std::atomic<bool> noting{false};
std::mutex askedLock;
std::vector<double> asked;

} // namespace

void Delay(double seconds)
{
    if (noting.load()) {
        // Released before the sleep, so threads pause side by side.
        std::lock_guard<std::mutex> lock(askedLock);
        asked.push_back(seconds);
    }
    // Asked 0.5 at scale 0.1: notes 0.5, sleeps 0.05.
    const double taken = seconds * scale.load();
    if (taken > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(taken));
}

namespace support {

ScaledPauses::ScaledPauses(double fraction)
{
    {
        std::lock_guard<std::mutex> lock(askedLock);
        asked.clear();
    }
    scale = fraction;
    noting = true;
}

ScaledPauses::~ScaledPauses()
{
    noting = false;
    scale = 1.0;
}

std::vector<double> ScaledPauses::Asked() const
{
    std::lock_guard<std::mutex> lock(askedLock);
    return asked;
}

} // namespace support
