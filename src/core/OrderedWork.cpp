/*
 * Counts the cores the calling thread may use and implements the budget's reservations. A
 * Reservation is a move-only receipt that hands its bytes back through give() when it is released,
 * moved over or destroyed. reserve() and give() share held_ under mutex_, and give() wakes every
 * waiter so each rechecks whether its own request now fits.
 */
#include "OrderedWork.h"

#include <cerrno>
#include <sched.h>

namespace skervo
{

std::size_t coresToRunOn() noexcept
{
    // A mask too small for the machine's processor numbers is refused; try larger ones.
    for (int processors = 1024; processors <= (1 << 20); processors *= 4) {
        cpu_set_t* mask = CPU_ALLOC(processors);
        if (!mask) {
            break;
        }
        const std::size_t size = CPU_ALLOC_SIZE(processors);
        const bool read = sched_getaffinity(0, size, mask) == 0;
        const int count = read ? CPU_COUNT_S(size, mask) : 0;
        CPU_FREE(mask);
        if (read) {
            return static_cast<std::size_t>(std::max(count, 1));
        }
        if (errno != EINVAL) {
            break;
        }
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

MemoryBudget::Reservation::Reservation(MemoryBudget* budget, std::uint64_t bytes) noexcept
    : budget_(budget)
    , bytes_(bytes)
{}

MemoryBudget::Reservation::Reservation(Reservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr))
    , bytes_(std::exchange(other.bytes_, 0))
{}

MemoryBudget::Reservation& MemoryBudget::Reservation::operator=(Reservation&& other) noexcept
{
    if (this != &other) {
        // This reservation's own bytes go back to its old budget first.
        release();
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

MemoryBudget::Reservation::~Reservation()
{
    release();
}

void MemoryBudget::Reservation::release() noexcept
{
    if (budget_) {
        budget_->give(bytes_);
        budget_ = nullptr;
        bytes_ = 0;
    }
}

MemoryBudget::Reservation MemoryBudget::reserve(std::uint64_t bytes)
{
    std::unique_lock lock(mutex_);
    // The room left is limit_ - min(held_, limit_), 0 rather than a wrapped value once an
    // oversized grant has pushed held_ past limit_; with limit 100 and 70 held, 30 bytes fit and
    // 31 wait.
    returned_.wait(lock, [&] { return held_ == 0 || bytes <= limit_ - std::min(held_, limit_); });
    held_ += bytes;
    return Reservation(this, bytes);
}

void MemoryBudget::give(std::uint64_t bytes) noexcept
{
    {
        std::lock_guard lock(mutex_);
        held_ -= bytes;
    }
    returned_.notify_all();
}

} // namespace skervo
