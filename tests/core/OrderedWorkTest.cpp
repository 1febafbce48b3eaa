// Work spread over a few threads whose results come back in order, and the byte budget those
// threads share.

#include "OrderedWork.h"

#include <atomic>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace skervo
{
namespace
{

struct Item
{
    std::size_t k = 0;
    bool made = false; // false: the default a failed item gives
};

struct OrderCase
{
    std::size_t threads;
    std::size_t window;
};

class RunInOrder : public ::testing::TestWithParam<OrderCase>
{};

TEST_P(RunInOrder, TakesEveryResultInOrderWithinTheWindow)
{
    const auto [threads, window] = GetParam();
    constexpr std::size_t count = 200;
    std::atomic<std::size_t> started = 0;
    std::vector<std::size_t> taken;
    const bool ran = runInOrder<Item>(
        count,
        threads,
        window,
        [&] {
            return [&](std::size_t k) {
                ++started;
                return Item{k, true};
            };
        },
        [&](std::size_t k, Item item) {
            EXPECT_EQ(item.k, k);
            EXPECT_TRUE(item.made);
            // Items after k may have started only up to the window beyond the one in hand.
            EXPECT_LE(started.load(), k + 1 + window) << "at item " << k;
            taken.push_back(k);
        });
    ASSERT_TRUE(ran);
    ASSERT_EQ(taken.size(), count);
    for (std::size_t k = 0; k < count; ++k) {
        EXPECT_EQ(taken[k], k);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    RunInOrder,
    ::testing::Values(
        OrderCase{1, 1}, OrderCase{2, 1}, OrderCase{3, 2}, OrderCase{8, 16}, OrderCase{8, 3}),
    [](const auto& info) {
        return std::to_string(info.param.threads) + "Threads" + std::to_string(info.param.window)
               + "Window";
    });

TEST(RunInOrderFailures, AFailingItemOrWorkerGivesDefaultResultsAndTheRestGoOn)
{
    std::atomic<int> workersMade = 0;
    std::vector<Item> results;
    runInOrder<Item>(
        40,
        4,
        8,
        [&] {
            if (workersMade++ == 0) {
                throw std::runtime_error("no worker for this thread");
            }
            return [](std::size_t k) {
                if (k % 7 == 3) {
                    throw std::bad_alloc();
                }
                return Item{k, true};
            };
        },
        [&](std::size_t, Item item) { results.push_back(item); });
    ASSERT_EQ(results.size(), 40u);
    for (std::size_t k = 0; k < results.size(); ++k) {
        if (k % 7 == 3) {
            EXPECT_FALSE(results[k].made) << k;
        } else if (results[k].made) {
            EXPECT_EQ(results[k].k, k);
        }
    }
}

// The calling thread's exception leaves, and the threads still working end first.
TEST(RunInOrderFailures, ExceptionWhileTakingStopsTheThreads)
{
    std::atomic<std::size_t> started = 0;
    EXPECT_THROW(
        runInOrder<Item>(
            1000,
            4,
            4,
            [&] {
                return [&](std::size_t k) {
                    ++started;
                    return Item{k, true};
                };
            },
            [](std::size_t k, Item) {
                if (k == 2) {
                    throw std::runtime_error("stop");
                }
            }),
        std::runtime_error);
    EXPECT_LE(started.load(), 3u + 4u);
}

// Tracks how many bytes the holders of reservations hold at once.
struct Holding
{
    std::atomic<std::uint64_t> now = 0;
    std::atomic<std::uint64_t> most = 0;
    std::atomic<int> holders = 0;
    std::atomic<int> mostHolders = 0;

    void enter(std::uint64_t bytes)
    {
        const auto held = now += bytes;
        const int count = ++holders;
        for (auto seen = most.load(); held > seen && !most.compare_exchange_weak(seen, held);) {
        }
        for (auto seen = mostHolders.load();
             count > seen && !mostHolders.compare_exchange_weak(seen, count);) {
        }
    }
    void leave(std::uint64_t bytes)
    {
        now -= bytes;
        --holders;
    }
};

TEST(MemoryBudget, HoldersNeverExceedItAndALargerReservationRunsAlone)
{
    MemoryBudget budget(100);
    Holding holding;
    runInOrder<Item>(
        400,
        8,
        16,
        [&] {
            return [&](std::size_t k) {
                // Mostly 30 bytes, so three fit; every tenth wants more than the whole budget.
                const std::uint64_t bytes = k % 10 == 9 ? 250 : 30;
                auto reservation = budget.reserve(bytes);
                holding.enter(bytes);
                volatile std::uint64_t spin = 0;
                for (int i = 0; i < 2000; ++i) {
                    spin = spin + static_cast<std::uint64_t>(i);
                }
                holding.leave(bytes);
                return Item{k, true};
            };
        },
        [](std::size_t, Item item) { EXPECT_TRUE(item.made); });
    // 250 alone, or at most three of 30: never 250 beside another.
    EXPECT_LE(holding.most.load(), 250u);
    EXPECT_LE(holding.mostHolders.load(), 3);
}

} // namespace
} // namespace skervo
