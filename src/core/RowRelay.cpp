// The relay of rows from one thread to another: bands filled by the producer, taken by the
// other sink in order.

#include "RowRelay.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <system_error>
#include <utility>

namespace skervo
{

namespace
{

// Bytes a band holds: enough that handing one on costs little beside its rows, and few enough
// that the bands in flight stay in the processor's caches.
constexpr std::int64_t bandBytes = std::int64_t{256} << 10;
// Bands filled or being taken at once.
constexpr std::size_t bandCount = 4;

} // namespace

RowRelay::~RowRelay()
{
    stop(false);
}

bool RowRelay::begin(std::int64_t width, std::int64_t height, RasterImage::Space space)
{
    if (begun_ || width <= 0 || height <= 0 || !next_.begin(width, height, space)) {
        return false;
    }
    begun_ = true;
    rowBytes_ = width * (space == RasterImage::Space::rgb ? 3 : 1);
    bandRows_ = std::max<std::int64_t>(1, bandBytes / rowBytes_);
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // Without a thread of its own the relay is only a way through.
    }
    return true;
}

bool RowRelay::takeRows(const std::uint8_t* rows, std::int64_t count)
{
    if (!begun_) {
        return false;
    }
    if (!thread_.joinable()) {
        return next_.takeRows(rows, count);
    }
    while (count > 0) {
        if (filling_.bytes.empty()) {
            std::unique_lock lock(mutex_);
            changed_.wait(
                lock, [&] { return refused_ || !free_.empty() || full_.size() < bandCount; });
            if (refused_) {
                return false;
            }
            if (!free_.empty()) {
                filling_ = std::move(free_.back());
                free_.pop_back();
            }
            lock.unlock();
            try {
                filling_.bytes.resize(static_cast<std::size_t>(bandRows_ * rowBytes_));
            } catch (const std::exception&) {
                return false;
            }
            filling_.rows = 0;
        }
        const std::int64_t taken = std::min(count, bandRows_ - filling_.rows);
        std::memcpy(
            filling_.bytes.data() + filling_.rows * rowBytes_,
            rows,
            static_cast<std::size_t>(taken * rowBytes_));
        filling_.rows += taken;
        rows += taken * rowBytes_;
        count -= taken;
        if (filling_.rows == bandRows_ && !handOn()) {
            return false;
        }
    }
    return true;
}

bool RowRelay::handOn() noexcept
{
    std::lock_guard lock(mutex_);
    if (refused_) {
        return false;
    }
    full_.push_back(std::move(filling_));
    filling_ = Band{};
    changed_.notify_all();
    return true;
}

bool RowRelay::finish() noexcept
{
    if (!begun_) {
        return false;
    }
    if (!thread_.joinable()) {
        return true;
    }
    const bool handed = filling_.rows == 0 || handOn();
    stop(true);
    return handed && !refused_;
}

void RowRelay::stop(bool drain) noexcept
{
    if (!thread_.joinable()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
        if (!drain) {
            refused_ = true;
        }
    }
    changed_.notify_all();
    thread_.join();
}

void RowRelay::run() noexcept
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return ending_ || refused_ || !full_.empty(); });
        if (refused_ || full_.empty()) {
            return; // refused, or ending with every band taken
        }
        Band band = std::move(full_.front());
        full_.pop_front();
        lock.unlock();
        bool taken = false;
        try {
            taken = next_.takeRows(band.bytes.data(), band.rows);
        } catch (...) {
            taken = false;
        }
        lock.lock();
        refused_ = !taken;
        free_.push_back(std::move(band));
        changed_.notify_all();
    }
}

} // namespace skervo
