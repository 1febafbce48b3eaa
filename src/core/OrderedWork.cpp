#include "OrderedWork.h"

namespace skervo
{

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
