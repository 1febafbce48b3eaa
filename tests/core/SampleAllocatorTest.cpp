#include "SampleAllocator.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace
{

using skervo::SampleBytes;

constexpr std::size_t hugePage = std::size_t{2} << 20;

class SampleBytesTest : public testing::TestWithParam<std::size_t>
{};

// A buffer that shrinks and grows again within its room keeps the bytes it had: growing leaves
// them as they are rather than zero-filling them, which is what spares a decoder a pass.
TEST_P(SampleBytesTest, GrowingWithinItsRoomLeavesTheBytesAsTheyAre)
{
    const std::size_t length = GetParam();
    SampleBytes bytes(length);
    for (std::size_t i = 0; i < length; i += 4093) {
        bytes[i] = static_cast<std::uint8_t>(i % 251 + 1);
    }
    bytes[length - 1] = 0xAB;
    const auto* data = bytes.data();
    bytes.resize(1);
    bytes.resize(length);
    ASSERT_EQ(bytes.data(), data);
    for (std::size_t i = 4093; i < length; i += 4093) {
        ASSERT_EQ(bytes[i], i % 251 + 1) << i;
    }
    EXPECT_EQ(bytes[length - 1], 0xAB);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes,
    SampleBytesTest,
    testing::Values(std::size_t{5000}, 3 * hugePage - 17, 9 * hugePage + 1));

#if !defined(__SANITIZE_ADDRESS__)
// Large buffers start on a huge-page boundary, so the kernel can back them with huge pages.
TEST(SampleBytes, LargeBuffersAreAlignedForHugePages)
{
    for (const std::size_t length : {4 * hugePage, 7 * hugePage + 3, 40 * hugePage}) {
        SampleBytes bytes(length);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes.data()) % hugePage, 0u) << length;
        bytes.back() = 1; // the whole length is mapped
    }
}

// Giving back what a reader is done with frees whole huge pages only: a byte not yet read keeps
// its value, also in the page that holds the last byte read.
TEST(SampleBytes, ReleasingWhatWasReadKeepsEveryByteNotYetRead)
{
    SampleBytes bytes(8 * hugePage, 0xAB);
    const std::size_t done = 3 * hugePage + hugePage / 2;
    skervo::sampleMemory::release(bytes.data(), bytes.capacity(), done);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[3 * hugePage - 1], 0);
    for (std::size_t i = 3 * hugePage; i < bytes.size(); i += 4096) {
        ASSERT_EQ(bytes[i], 0xAB) << i;
    }
    EXPECT_EQ(bytes.back(), 0xAB);
}
#endif

// A pool hands a buffer given back to the next request of a like size, and makes a new one for
// a request it would be more than twice the size of.
TEST(SampleMemoryPool, ReusesABufferForALikeSize)
{
    skervo::SampleMemoryPool pool;
    std::size_t size = 0;
    void* first = pool.allocate(5 * hugePage, size);
    EXPECT_EQ(size, 5 * hugePage);
    static_cast<unsigned char*>(first)[size - 1] = 7;
    pool.deallocate(first, size);
    std::size_t again = 0;
    void* second = pool.allocate(3 * hugePage, again);
    EXPECT_EQ(second, first);
    EXPECT_EQ(again, 5 * hugePage);
    EXPECT_EQ(static_cast<unsigned char*>(second)[again - 1], 7);
    pool.deallocate(second, again);
    std::size_t small = 0;
    void* third = pool.allocate(2 * hugePage, small);
    EXPECT_EQ(small, 2 * hugePage);
    pool.deallocate(third, small);
}

} // namespace
