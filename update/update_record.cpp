#include "update/update_record.h"

#include "base/worker_pool.h"

#include <condition_variable>
#include <mutex>

UpdateRecord Update;

namespace {
std::mutex holdMutex;
std::condition_variable holdChanged;
} // namespace

void WakeWorker()
{
    // Taking the mutex orders the store the caller made before this call with
    // the waiter's check of it, so the wake-up cannot fall between the two.
    {
        std::lock_guard<std::mutex> lock(holdMutex);
    }
    holdChanged.notify_all();
}

void RequestWorkerStop()
{
    Update.TransferActive = 0;
    WakeWorker();
}

void WaitWhileDataHeld(std::chrono::milliseconds poll)
{
    std::unique_lock<std::mutex> lock(holdMutex);
    while (Update.DataHold.load() == 1 && Update.TransferActive.load() != 0)
        holdChanged.wait_for(lock, poll);
}
