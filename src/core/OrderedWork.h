#pragma once

// Work items done on a few threads of one call, whose results the calling thread takes in
// ascending order, and a budget of bytes those threads share. Nothing here is global: each call
// owns its threads, which end before it returns, also when the calling thread's handling of a
// result throws. An exception thrown by a work item never leaves its thread: that item's result
// is then a default-constructed Result.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace skervo
{

// The cores the calling thread may run on: those of its affinity mask, which taskset or a
// container may narrow, or all the machine's when the mask cannot be read. At least 1.
std::size_t coresToRunOn() noexcept;

// Bytes that the threads of one call may hold at once. A reservation that does not fit waits
// until the others have been returned; one larger than the whole budget is granted when it is
// the only one, so every reservation is granted in the end.
class MemoryBudget
{
public:
    class Reservation
    {
    public:
        Reservation() = default;
        Reservation(Reservation&& other) noexcept;
        Reservation& operator=(Reservation&& other) noexcept;
        ~Reservation();

    private:
        friend class MemoryBudget;
        Reservation(MemoryBudget* budget, std::uint64_t bytes) noexcept;
        void release() noexcept;

        MemoryBudget* budget_ = nullptr;
        std::uint64_t bytes_ = 0;
    };

    explicit MemoryBudget(std::uint64_t bytes) noexcept
        : limit_(bytes)
    {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // Blocks until `bytes` fit, then holds them until the reservation ends.
    Reservation reserve(std::uint64_t bytes);

private:
    void give(std::uint64_t bytes) noexcept;

    std::mutex mutex_;
    std::condition_variable returned_;
    std::uint64_t limit_;
    std::uint64_t held_ = 0;
};

// Calls `makeWorker()` once on each of up to `threads` new threads, and each thread's worker
// `worker(k)` for items k taken in ascending order from [0, count); `take(k, result)` runs on
// the calling thread for k = 0, 1, … in that order. At most `window` items are taken beyond the
// last one handed to `take`, so that a slow item holds back memory of no more than that many
// results. False, with nothing done, when no thread could be started.
template <typename Result, typename MakeWorker, typename Take>
bool runInOrder(
    std::size_t count, std::size_t threads, std::size_t window, MakeWorker makeWorker, Take take)
{
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::optional<Result>> ready; // item k waits in slot k % window
        std::size_t next = 0;                     // the next item to take
        std::size_t handed = 0;                   // items handed to `take` so far
        bool stop = false;
    } shared;
    window = std::max<std::size_t>(window, 1);
    shared.ready.resize(window);

    auto run = [&] {
        auto worker = [&]() -> std::optional<decltype(makeWorker())> {
            try {
                return makeWorker();
            } catch (...) {
                return std::nullopt;
            }
        }();
        std::unique_lock lock(shared.mutex);
        for (;;) {
            shared.changed.wait(lock, [&] {
                return shared.stop || shared.next >= count || shared.next < shared.handed + window;
            });
            if (shared.stop || shared.next >= count) {
                return;
            }
            const std::size_t k = shared.next++;
            lock.unlock();
            Result result{};
            try {
                if (worker) {
                    result = (*worker)(k);
                }
            } catch (...) {
                result = Result{};
            }
            lock.lock();
            shared.ready[k % window].emplace(std::move(result));
            shared.changed.notify_all();
        }
    };

    std::vector<std::thread> pool;
    // Stops and joins the threads however the calling thread leaves.
    struct Joiner
    {
        Shared& shared;
        std::vector<std::thread>& pool;
        ~Joiner()
        {
            {
                std::lock_guard lock(shared.mutex);
                shared.stop = true;
            }
            shared.changed.notify_all();
            for (auto& thread : pool) {
                thread.join();
            }
        }
    } joiner{shared, pool};
    pool.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        try {
            pool.emplace_back(run);
        } catch (const std::system_error&) {
            break; // the threads already running do the work
        }
    }
    if (pool.empty()) {
        return false;
    }

    for (std::size_t k = 0; k < count; ++k) {
        std::optional<Result> result;
        {
            std::unique_lock lock(shared.mutex);
            auto& slot = shared.ready[k % window];
            shared.changed.wait(lock, [&] { return slot.has_value(); });
            result = std::move(slot);
            slot.reset();
            shared.handed = k + 1;
        }
        shared.changed.notify_all();
        take(k, std::move(*result));
    }
    return true;
}

} // namespace skervo
