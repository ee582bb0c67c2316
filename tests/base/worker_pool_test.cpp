// WorkerPool: one function on one thread, and a discard that ends a worker
// waiting for the bootloader.
#include "base/worker_pool.h"

#include "update/update_record.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

TEST(WorkerPoolTest, RunsTheFunctionOnItsOwnThreadAndOnlyOne)
{
    WorkerPool pool{RequestWorkerStop};
    std::promise<std::thread::id> ranOn;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_EQ(pool.Schedule([&] {
        ranOn.set_value(std::this_thread::get_id());
        released.wait();
        return 0;
    }),
              0);
    EXPECT_NE(ranOn.get_future().get(), std::this_thread::get_id());
    EXPECT_TRUE(pool.Running());
    EXPECT_LT(pool.Schedule([] { return 0; }), 0) << "a second function was accepted";

    release.set_value();
    pool.Discard();
    EXPECT_FALSE(pool.Running());
    // Once discarded, the pool takes a new function.
    std::atomic<bool> second{false};
    ASSERT_EQ(pool.Schedule([&] {
        second = true;
        return 0;
    }),
              0);
    pool.Discard();
    EXPECT_TRUE(second.load());
}

// A worker waiting on DataHold with a poll far longer than the test allows:
// only the discard's wake-up ends its wait in time.
TEST(WorkerPoolTest, DiscardClearsTransferActiveAndWakesAWaitingWorker)
{
    Update.TransferActive = 1;
    Update.DataHold = 1;
    std::promise<void> waiting;
    std::atomic<bool> returned{false};
    auto pool = std::make_unique<WorkerPool>(RequestWorkerStop);
    ASSERT_EQ(pool->Schedule([&] {
        waiting.set_value();
        WaitWhileDataHeld(std::chrono::seconds(90));
        returned = true;
        return 0;
    }),
              0);
    waiting.get_future().wait();

    auto discarding = std::async(std::launch::async, [&] { pool.reset(); }); // the destructor discards
    EXPECT_EQ(discarding.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the discard did not wake the waiting worker";
    discarding.wait();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(Update.TransferActive.load(), 0);
    EXPECT_EQ(Update.DataHold.load(), 1) << "the discard must not fake a data request";
}

} // namespace
