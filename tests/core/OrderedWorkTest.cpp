// Work spread over a few threads whose results come back in order, and the byte budget those
// threads share.

#include "OrderedWork.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <vector>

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

// Records which items ran, and lets a thread wait until every one has.
struct RanItems
{
    explicit RanItems(std::size_t count)
        : ran(count, false)
    {}

    void add(std::size_t k)
    {
        {
            std::lock_guard lock(mutex);
            ran[k] = true;
            ++count;
        }
        changed.notify_all();
    }
    // False when they have not all run within a generous time.
    bool waitForAll()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(
            lock, std::chrono::seconds(30), [&] { return count == ran.size(); });
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> ran;
    std::size_t count = 0;
};

// The thread whose worker fails gives up only once the others have run every item, so that
// what ran is known: every item, the failing ones included.
TEST(RunInOrderFailures, AFailingItemOrWorkerGivesDefaultResultsAndTheRestGoOn)
{
    constexpr std::size_t count = 40;
    RanItems ran(count);
    std::atomic<int> workersMade = 0;
    std::atomic<bool> othersRanEverything = false;
    std::vector<Item> results;
    const bool done = runInOrder<Item>(
        count,
        4,
        8,
        [&] {
            if (workersMade++ == 0) {
                othersRanEverything = ran.waitForAll();
                throw std::runtime_error("no worker for this thread");
            }
            return [&](std::size_t k) {
                ran.add(k);
                if (k % 7 == 3) {
                    throw std::bad_alloc();
                }
                return Item{k, true};
            };
        },
        [&](std::size_t, Item item) { results.push_back(item); });
    ASSERT_TRUE(done);
    EXPECT_TRUE(othersRanEverything);
    EXPECT_EQ(workersMade.load(), 4);
    ASSERT_EQ(results.size(), count);
    for (std::size_t k = 0; k < count; ++k) {
        EXPECT_TRUE(ran.ran[k]) << k;
        EXPECT_EQ(results[k].made, k % 7 != 3) << k;
        if (results[k].made) {
            EXPECT_EQ(results[k].k, k);
        }
    }
}

TEST(RunInOrderFailures, ThreadsWithoutAWorkerGiveDefaultResults)
{
    std::vector<Item> results;
    const bool done = runInOrder<Item>(
        20,
        3,
        4,
        [&]() -> std::function<Item(std::size_t)> {
            throw std::runtime_error("no worker for this thread");
        },
        [&](std::size_t, Item item) { results.push_back(item); });
    ASSERT_TRUE(done);
    ASSERT_EQ(results.size(), 20u);
    for (std::size_t k = 0; k < results.size(); ++k) {
        EXPECT_FALSE(results[k].made) << k;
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

// The worker count follows the cores a process may run on, as taskset or a container narrows
// them, not the machine's.
TEST(CoresToRunOn, FollowsTheCallingThreadsAffinityMask)
{
    cpu_set_t original;
    CPU_ZERO(&original);
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    struct Restore
    {
        cpu_set_t mask;
        ~Restore()
        {
            sched_setaffinity(0, sizeof mask, &mask);
        }
    } restore{original};
    EXPECT_EQ(coresToRunOn(), static_cast<std::size_t>(CPU_COUNT(&original)));

    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &original)) {
            allowed.push_back(cpu);
        }
    }
    for (const std::size_t cores : {std::size_t{1}, std::size_t{2}}) {
        if (allowed.size() < cores) {
            continue;
        }
        cpu_set_t narrowed;
        CPU_ZERO(&narrowed);
        for (std::size_t i = 0; i < cores; ++i) {
            CPU_SET(allowed[i], &narrowed);
        }
        ASSERT_EQ(sched_setaffinity(0, sizeof narrowed, &narrowed), 0);
        EXPECT_EQ(coresToRunOn(), cores);
    }
}

} // namespace
} // namespace skervo
