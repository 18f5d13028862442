/*
 * Tests the aligned allocation functions and the fixed-size block pool, both on one thread and
 * shared by several. The pool tests follow blocks from chunk to caller to free list and back,
 * comparing addresses to pin down the order in which blocks are handed out. Whether a chunk really
 * went back to the heap is measured as the drop in HeapProbe::bytesInUse() around the call. Blocks
 * are filled with bytes so that the sanitizers notice memory that is too small or already freed.
 */
#include "MemBlockPool.h"
#include "MemBlockPoolMT.h"
#include "ZOL_Malloc.h"

#include "HeapProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Blocks of different chunks are separate allocations, and comparing such pointers with < has no
// specified result in C++; comparing the integers does.
std::uintptr_t addr(const void* p)
{
    return reinterpret_cast<std::uintptr_t>(p);
}

} // namespace

TEST(ZOL_Malloc, AlignedAndSized)
{
    for (std::size_t size : { std::size_t(0), std::size_t(1), std::size_t(17), std::size_t(4096), std::size_t(100000) }) {
        SCOPED_TRACE(size);
        char* extended = static_cast<char*>(ZOL_Malloc(size));
        char* exact = static_cast<char*>(ZOL_MallocNoExtending(size));
        ASSERT_NE(extended, nullptr);
        ASSERT_NE(exact, nullptr);
        EXPECT_EQ(addr(extended) % 16, 0u);
        EXPECT_EQ(addr(exact) % 16, 0u);
        std::memset(extended, 0x5a, size + 16); // the 16 spare bytes are ours (ASan checks)
        if (size > 0)
            std::memset(exact, 0x5a, size);
        ZOL_Free(extended);
        ZOL_Free(exact);
    }
    ZOL_Free(nullptr);
    // With a 64-bit size_t the request is 2^64 - 9, and adding 16 would wrap to 7. A tiny block
    // would then be returned for a huge request.
    EXPECT_EQ(ZOL_Malloc(~std::size_t(0) - 8), nullptr) << "size + 16 must not wrap";
}

// A block size of 4 becomes 8 and a count of 0 becomes 1. With one block per chunk both blocks
// start a chunk and are aligned to 16; a second 8-byte block within one chunk would sit at offset
// 8.
TEST(MemBlockPool, SmallArgumentsAreRaised)
{
    MemBlockPool pool(4, 0);
    EXPECT_EQ(pool.getBlockSize(), 8u);
    EXPECT_EQ(pool.getBlocksPerChunk(), 1u);
    void* a = pool.allocBuf();
    void* b = pool.allocBuf();
    EXPECT_NE(a, b);
    EXPECT_EQ(addr(a) % 16, 0u);
    EXPECT_EQ(addr(b) % 16, 0u) << "each block starts a chunk of its own";
}

// For size 10 and 3 per chunk the blocks lie at offsets 0, 10 and 20: there is no padding between
// them, and only the first is sure to be aligned to 16.
TEST(MemBlockPool, NewChunkBlocksComeInAscendingOrderAndFreedBlocksFirst)
{
    struct Case {
        unsigned blockSize, blocksPerChunk;
    };
    // Odd sizes leave blocks unaligned: the free-list links must cope (UBSan checks).
    for (const Case c : { Case { 16, 3 }, Case { 10, 3 }, Case { 13, 5 }, Case { 64, 1 } }) {
        SCOPED_TRACE(testing::Message() << c.blockSize << "x" << c.blocksPerChunk);
        MemBlockPool pool(c.blockSize, c.blocksPerChunk);
        std::vector<char*> blocks;
        for (unsigned i = 0; i < c.blocksPerChunk; ++i)
            blocks.push_back(static_cast<char*>(pool.allocBuf()));
        EXPECT_EQ(addr(blocks[0]) % 16, 0u);
        for (unsigned i = 1; i < blocks.size(); ++i)
            EXPECT_EQ(addr(blocks[i]), addr(blocks[i - 1]) + c.blockSize);
        for (char* b : blocks)
            std::memset(b, 0xab, c.blockSize);

        // The first chunk is used up, so this block must come from another chunk and lie outside
        // the range of the first one.
        char* fromNextChunk = static_cast<char*>(pool.allocBuf());
        EXPECT_EQ(addr(fromNextChunk) % 16, 0u);
        EXPECT_TRUE(addr(fromNextChunk) < addr(blocks.front()) || addr(fromNextChunk) > addr(blocks.back()));

        const unsigned middle = c.blocksPerChunk / 2;
        // Freeing null must leave the free list alone: the next allocation still returns the block
        // freed before it.
        pool.freeBuf(blocks[middle]);
        pool.freeBuf(nullptr);
        EXPECT_EQ(pool.allocBuf(), blocks[middle]);
        pool.freeBuf(blocks[0]);
        // Freed last and therefore handed out first: the free list works as a stack.
        pool.freeBuf(fromNextChunk);
        EXPECT_EQ(pool.allocBuf(), fromNextChunk);
        EXPECT_EQ(pool.allocBuf(), blocks[0]);
    }
}

TEST(MemBlockPool, FreeAllUnusedBufsFreesOnlyChunksWithoutLiveBlocks)
{
    constexpr unsigned kBlock = 64 * 1024;
    constexpr unsigned kPerChunk = 4;
    // A chunk is 4 x 64 KiB = 256 KiB, large enough for its release to stand out from small heap
    // changes.
    constexpr std::size_t kChunkBytes = std::size_t(kBlock) * kPerChunk;
    MemBlockPool pool(kBlock, kPerChunk);
    pool.freeAllUnusedBufs(); // no chunks yet

    std::vector<void*> first, second;
    for (unsigned i = 0; i < kPerChunk; ++i)
        first.push_back(pool.allocBuf());
    for (unsigned i = 0; i < kPerChunk; ++i)
        second.push_back(pool.allocBuf());

    // Keep one block of the first chunk; return everything else in mixed order.
    for (void* b : { second[2], first[3], second[0], first[0], second[3], second[1], first[2] })
        pool.freeBuf(b);

    std::size_t before = HeapProbe::bytesInUse();
    pool.freeAllUnusedBufs();
    EXPECT_GE(before - HeapProbe::bytesInUse(), kChunkBytes) << "the second chunk goes back to the heap";
    std::memset(first[1], 0x11, kBlock); // still ours

    // The free list is rebuilt lowest address first: the first chunk's free blocks in order.
    EXPECT_EQ(pool.allocBuf(), first[0]);
    EXPECT_EQ(pool.allocBuf(), first[2]);
    EXPECT_EQ(pool.allocBuf(), first[3]);
    for (void* b : { first[0], first[2], first[3] })
        pool.freeBuf(b);

    before = HeapProbe::bytesInUse();
    pool.freeAllUnusedBufs();
    EXPECT_LT(before - HeapProbe::bytesInUse(), kChunkBytes) << "one block still in use keeps its chunk";

    // The last live block of the remaining chunk goes back, so now this chunk can be released as
    // well.
    pool.freeBuf(first[1]);
    before = HeapProbe::bytesInUse();
    pool.freeAllUnusedBufs();
    EXPECT_GE(before - HeapProbe::bytesInUse(), kChunkBytes);

    // Empty again: the next allocation starts a fresh chunk.
    void* fresh = pool.allocBuf();
    ASSERT_NE(fresh, nullptr);
    std::memset(fresh, 0x22, kBlock);
}

TEST(MemBlockPool, FreeAllReturnsEveryChunk)
{
    // Five blocks at two per chunk need three chunks. These hold six blocks, so at least 6 x 256
    // KiB must be returned.
    constexpr unsigned kBlock = 256 * 1024;
    MemBlockPool pool(kBlock, 2);
    for (int i = 0; i < 5; ++i)
        pool.allocBuf(); // three chunks
    const std::size_t before = HeapProbe::bytesInUse();
    // Works while five blocks are still handed out; their pointers are invalid from here on.
    pool.freeAll();
    EXPECT_GE(before - HeapProbe::bytesInUse(), std::size_t(6) * kBlock);
    void* again = pool.allocBuf();
    ASSERT_NE(again, nullptr);
    std::memset(again, 0, kBlock);
}

// Threads mark their blocks with their own number and check the marks again later. If the pool
// gave one block to two owners, one mark would overwrite the other.
TEST(MemBlockPoolMT, ConcurrentUseHandsEveryBlockToOneOwner)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    constexpr unsigned kBlock = 48;
    MemBlockPoolMT pool(kBlock, 16);
    std::atomic<bool> failed { false };

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<unsigned char*> mine;
            for (int round = 0; round < kRounds; ++round) {
                // Takes one to five blocks, varying by round and thread: thread 3 in round 4 takes
                // 1 + 7 % 5 = 3.
                for (int i = 0; i < 1 + (round + t) % 5; ++i) {
                    auto* b = static_cast<unsigned char*>(pool.allocBuf());
                    std::memset(b, t, kBlock);
                    mine.push_back(b);
                }
                for (unsigned char* b : mine)
                    for (unsigned k = 0; k < kBlock; ++k)
                        if (b[k] != t)
                            failed = true; // someone else got this block
                // Two blocks stay in hand from one round to the next, so freeAllUnusedBufs in
                // thread 0 runs while other threads can hold live blocks.
                while (mine.size() > 2) {
                    pool.freeBuf(mine.back());
                    mine.pop_back();
                }
                if (t == 0 && round % 100 == 0)
                    pool.freeAllUnusedBufs();
            }
            for (unsigned char* b : mine)
                pool.freeBuf(b);
        });
    }
    // All threads must have ended before the flag is judged and the pool is emptied.
    for (std::thread& th : threads)
        th.join();
    EXPECT_FALSE(failed);
    pool.freeAllUnusedBufs();
    pool.freeAll();
}
