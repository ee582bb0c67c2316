// WorkerPool: the one thread that runs the transfer worker of an update.
//
// Owned by the update record and used on the user-interface thread only: the
// dialogue schedules the worker on "START OK"; Start, Stop and shutdown discard
// the pool, which waits for the worker after telling it to finish.
#include "base/worker_pool.h"

#include <system_error>

WorkerPool::~WorkerPool() { Discard(); }

int WorkerPool::Schedule(std::function<int()> fn)
{
    if (thread_.joinable() || !fn)
        return -1;
    running_ = true;
    try {
        thread_ = std::thread([this, fn = std::move(fn)] {
            fn();
            running_ = false;
        });
    } catch (const std::system_error&) {
        running_ = false;
        return -2;
    }
    return 0;
}

void WorkerPool::Discard()
{
    if (requestStop_)
        requestStop_();
    if (thread_.joinable())
        thread_.join();
}

bool WorkerPool::Running() const { return running_.load(); }
