// WorkerPool: a pool of one thread that runs one scheduled function.
//
// Created, scheduled and discarded on the user-interface thread. Discarding
// (the destructor, or Discard) first asks the function to finish, through the
// request given at construction (for the transfer worker: clear TransferActive
// and wake it, RequestWorkerStop in update/update_record.h), and then waits for
// the function to return.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

class WorkerPool {
public:
    explicit WorkerPool(std::function<void()> requestStop) : requestStop_(std::move(requestStop)) {}
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs fn on the pool's thread. Returns 0, or negative if a function is
    // already scheduled or the thread cannot be started.
    int Schedule(std::function<int()> fn);
    // Asks the function to finish, then waits for the function to return. The pool
    // may then be given a new function.
    void Discard();
    // True from Schedule until the scheduled function has returned.
    bool Running() const;

private:
    std::function<void()> requestStop_;
    std::thread thread_;
    std::atomic<bool> running_{false};
};
