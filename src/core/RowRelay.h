#pragma once

// A row sink that hands what it takes to another sink on a thread of its own, so that the
// decoding, the resampling and the encoding of one large image overlap on several cores. The
// rows are copied into one of a few bands, a band handed on once it is full; the producer waits
// only while every band is still being taken. The thread ends by the time `finish` returns or
// the relay is destroyed. Nothing here throws; what the other sink throws counts as a refusal.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "ImageCodec.h"

namespace skervo
{

class RowRelay final : public RowSink
{
public:
    explicit RowRelay(RowSink& next) noexcept
        : next_(next)
    {}
    RowRelay(const RowRelay&) = delete;
    RowRelay& operator=(const RowRelay&) = delete;
    ~RowRelay() override;

    // Begins `next` on the calling thread, then starts the relay's thread; without a thread the
    // rows go straight to `next`.
    bool begin(std::int64_t width, std::int64_t height, RasterImage::Space space) override;
    bool takeRows(const std::uint8_t* rows, std::int64_t count) override;

    // Hands on the last rows and waits until `next` has taken them all; false when it refused
    // any, or when a band could not be had.
    bool finish() noexcept;

private:
    struct Band
    {
        SampleBytes bytes;
        std::int64_t rows = 0;
    };

    void run() noexcept;
    bool handOn() noexcept;
    // Ends the thread once it has taken every band handed on, or at once unless `drain`.
    void stop(bool drain) noexcept;

    RowSink& next_;
    std::int64_t rowBytes_ = 0;
    std::int64_t bandRows_ = 0;
    Band filling_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Band> full_;  // waiting for `next`, oldest first
    std::vector<Band> free_; // taken and ready to be filled again
    bool ending_ = false;
    bool refused_ = false;
    bool begun_ = false;
    std::thread thread_;
};

} // namespace skervo
