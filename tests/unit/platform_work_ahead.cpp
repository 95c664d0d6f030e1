#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/workers.hpp"

namespace {

// Every piece is done once, on a slot of its own thread, and each is done
// when the consumer takes it: with no worker, one, and several.
TEST(PlatformWorkAhead, DoesEveryPieceOnceBeforeItIsTaken)
{
    for (unsigned workers : {0u, 1u, 3u}) {
        SCOPED_TRACE(workers);
        constexpr std::size_t kPieces = 200;
        std::vector<std::atomic<int>> done(kPieces);
        std::atomic<bool> badSlot{false};
        unsigned slots = 0;
        plat::WorkAhead work(kPieces, [&](std::size_t p, unsigned slot) {
            if (slot >= slots)
                badSlot = true;
            done[p].fetch_add(1);
        });
        slots = workers + 1;
        (void)work.Start(workers);
        EXPECT_EQ(work.ConsumerSlot(), workers);
        for (std::size_t p = 0; p < kPieces; ++p) {
            work.Take(p);
            EXPECT_EQ(done[p].load(), 1) << p;
            work.Release(p);
        }
        EXPECT_FALSE(badSlot.load());
    }
}

// The pieces claimed and not released never weigh more than the bound,
// however far the workers could go; a piece heavier than the bound is still
// done when it is the next one.
TEST(PlatformWorkAhead, WorkersStayWithinTheBound)
{
    const std::vector<std::int64_t> weight = {10, 10, 30, 10, 10, 10, 10, 10, 10, 10,
                                              10, 10, 10, 10, 10, 10, 10, 10, 10, 10};
    constexpr std::int64_t kMost = 25;
    std::atomic<std::int64_t> ahead{0}, most{0};
    plat::WorkAhead work(
        weight.size(),
        [&](std::size_t p, unsigned) {
            const std::int64_t now = ahead.fetch_add(weight[p]) + weight[p];
            std::int64_t seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
        },
        [&](std::size_t p) { return weight[p]; }, kMost);
    (void)work.Start(3);
    for (std::size_t p = 0; p < weight.size(); ++p) {
        work.Take(p);
        // Room for the workers to run ahead, were they not held back.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ahead.fetch_sub(weight[p]);
        work.Release(p);
    }
    EXPECT_LE(most.load(), 30); // the heavy piece alone, or at most kMost
}

// Going out of scope with pieces left, workers held back by the bound or
// busy, stops and joins them.
TEST(PlatformWorkAhead, StopsWithPiecesLeft)
{
    std::atomic<int> done{0};
    {
        plat::WorkAhead work(
            1000, [&](std::size_t, unsigned) { done.fetch_add(1); },
            [](std::size_t) { return std::int64_t{1}; }, 4);
        (void)work.Start(2);
        work.Take(0);
    }
    EXPECT_LT(done.load(), 1000);
}

} // namespace
