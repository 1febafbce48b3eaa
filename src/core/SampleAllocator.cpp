// Sample memory: the heap for small buffers, and for large ones a private mapping aligned to
// the huge-page size and advised to use huge pages.

#include "SampleAllocator.h"

#include <algorithm>
#include <cstdlib>

#include <sys/mman.h>

namespace skervo::sampleMemory
{

namespace
{

constexpr std::size_t hugePage = std::size_t{2} << 20;

// Below this a buffer comes from the heap, which reuses freed memory without a system call.
// Under AddressSanitizer every buffer does, so that it checks every access.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SKERVO_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(SKERVO_ADDRESS_SANITIZER)
constexpr std::size_t hugeFrom = std::size_t(-1);
#else
constexpr std::size_t hugeFrom = hugePage;
#endif

constexpr std::size_t smallPage = 4096;

// Whole small pages: the mapping's last, partial huge page then has small pages, touched only
// as far as they are used, where a huge page would make the whole 2 MB resident.
std::size_t mappedLength(std::size_t bytes)
{
    return (bytes + smallPage - 1) / smallPage * smallPage;
}

// A mapping of `length` bytes (whole small pages) that starts on a huge-page boundary: a larger
// one is made and its unaligned ends given back.
void* alignedMapping(std::size_t length)
{
    const std::size_t padded = length + hugePage;
    void* mapped =
        mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        return nullptr;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + hugePage - 1) / hugePage * hugePage;
    if (const std::size_t head = aligned - start; head > 0) {
        munmap(mapped, head);
    }
    if (const std::size_t tail = start + padded - (aligned + length); tail > 0) {
        munmap(reinterpret_cast<void*>(aligned + length), tail);
    }
    void* memory = reinterpret_cast<void*>(aligned);
    // Only advice: where the kernel offers no huge pages the mapping works with small ones.
    madvise(memory, length, MADV_HUGEPAGE);
    return memory;
}

} // namespace

void* allocate(std::size_t bytes)
{
    if (bytes < hugeFrom) {
        if (void* memory = std::malloc(bytes == 0 ? 1 : bytes)) {
            return memory;
        }
        throw std::bad_alloc();
    }
    if (bytes > std::size_t(-1) - 2 * hugePage) {
        throw std::bad_alloc();
    }
    if (void* memory = alignedMapping(mappedLength(bytes))) {
        return memory;
    }
    throw std::bad_alloc();
}

void deallocate(void* memory, std::size_t bytes) noexcept
{
    if (bytes < hugeFrom) {
        std::free(memory);
    } else {
        munmap(memory, mappedLength(bytes));
    }
}

void release(void* memory, std::size_t bytes, std::size_t done) noexcept
{
    const std::size_t whole = std::min(done, bytes) / hugePage * hugePage;
    if (bytes >= hugeFrom && whole > 0) {
        // The memory is a mapping of its own, which starts on a huge-page boundary.
        madvise(memory, whole, MADV_DONTNEED);
    }
}

} // namespace skervo::sampleMemory

namespace skervo
{

namespace
{

// What a pool keeps at most: the large buffers of a few images in flight.
constexpr std::size_t mostKeptBuffers = 8;

} // namespace

SampleMemoryPool::SampleMemoryPool()
{
    kept_.reserve(mostKeptBuffers); // so that giving a buffer back never allocates
}

SampleMemoryPool::~SampleMemoryPool()
{
    for (const Kept& kept : kept_) {
        sampleMemory::deallocate(kept.memory, kept.size);
    }
}

void* SampleMemoryPool::allocate(std::size_t bytes, std::size_t& size)
{
    std::vector<Kept> unfit;
    unfit.reserve(mostKeptBuffers); // becomes the kept list's room when the two swap
    {
        std::lock_guard lock(mutex_);
        const auto fitting = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& kept) {
            return kept.size >= bytes && kept.size / 2 <= bytes;
        });
        if (fitting != kept_.end()) {
            const Kept found = *fitting;
            kept_.erase(fitting);
            size = found.size;
            return found.memory;
        }
        // Buffers kept for images of another size go before a new one is made, so that the
        // pool never holds what it cannot use beside what it is asked for.
        unfit.swap(kept_);
    }
    for (const Kept& kept : unfit) {
        sampleMemory::deallocate(kept.memory, kept.size);
    }
    void* memory = sampleMemory::allocate(bytes);
    size = bytes;
    return memory;
}

void SampleMemoryPool::deallocate(void* memory, std::size_t size) noexcept
{
    {
        std::lock_guard lock(mutex_);
        if (kept_.size() < kept_.capacity()) {
            kept_.push_back({memory, size});
            return;
        }
    }
    sampleMemory::deallocate(memory, size);
}

} // namespace skervo
