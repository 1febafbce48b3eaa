#pragma once

// The allocator of the image path's large buffers: decoded and resampled samples and the stored
// bytes read to decode them. A buffer's elements are left uninitialised when it grows, since a
// decoder, the resampler or a reader overwrites every one of them next; zero-filling tens of
// megabytes first would cost a pass over them for nothing. A buffer of a huge page (2 MB) or
// more gets a mapping of its own, aligned for transparent huge pages and advised to use them, so
// that touching a 70 MB image costs tens of page faults, not tens of thousands. The buffers are
// kept from image to image by their owners (see ImageBuffers and SampleMemoryPool), so the
// pages are touched once. Any thread may allocate and free.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace skervo
{

namespace sampleMemory
{

// Gives `bytes` bytes, huge-page backed from hugeFrom bytes on; throws std::bad_alloc.
void* allocate(std::size_t bytes);
void deallocate(void* memory, std::size_t bytes) noexcept;
// Gives the memory of the first `done` bytes of `memory`, which `allocate(bytes)` gave, back to
// the system where it can, in whole huge pages: they read as zeros from then on.
void release(void* memory, std::size_t bytes, std::size_t done) noexcept;

} // namespace sampleMemory

// Large buffers that one owner gives back, kept for its next requests of a like size, so that
// a worker taking one page of a book after another touches its pages once instead of mapping,
// faulting in and unmapping them for every image. Any thread may allocate and free; the buffers
// kept go when the pool does.
class SampleMemoryPool
{
public:
    SampleMemoryPool();
    SampleMemoryPool(const SampleMemoryPool&) = delete;
    SampleMemoryPool& operator=(const SampleMemoryPool&) = delete;
    ~SampleMemoryPool();

    // A kept buffer of at least `bytes` and at most twice that, else a new one; throws
    // std::bad_alloc. Gives the buffer's own size in `size`, which deallocate takes back.
    void* allocate(std::size_t bytes, std::size_t& size);
    void deallocate(void* memory, std::size_t size) noexcept;

private:
    struct Kept
    {
        void* memory;
        std::size_t size;
    };

    std::mutex mutex_;
    std::vector<Kept> kept_;
};

template <typename T>
class SampleAllocator
{
public:
    using value_type = T;

    SampleAllocator() noexcept = default;
    template <typename U>
    SampleAllocator(const SampleAllocator<U>&) noexcept
    {}

    T* allocate(std::size_t count)
    {
        if (count > std::size_t(-1) / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        return static_cast<T*>(sampleMemory::allocate(count * sizeof(T)));
    }
    void deallocate(T* memory, std::size_t count) noexcept
    {
        sampleMemory::deallocate(memory, count * sizeof(T));
    }

    // Default-initialises: a new sample's value is whatever the memory holds.
    template <typename U>
    void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void*>(at)) U;
    }
    template <typename U, typename... Args>
    void construct(U* at, Args&&... args)
    {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }

    template <typename U>
    friend bool operator==(const SampleAllocator&, const SampleAllocator<U>&) noexcept
    {
        return true;
    }
};

// Bytes of samples, or of a stream's stored data, on the image path.
using SampleBytes = std::vector<std::uint8_t, SampleAllocator<std::uint8_t>>;

} // namespace skervo
