#pragma once

// Fixed-size blocks carved from larger 16-byte-aligned chunks. Allocation and release are a few
// pointer operations; memory only goes back to the heap through freeAll/freeAllUnusedBufs.
// Not thread-safe: see MemBlockPoolMT.
class MemBlockPool
{
public:
    // blockSize below 8 becomes 8 (a free block holds the free-list link); 0 blocks per chunk become 1.
    MemBlockPool(unsigned blockSize, unsigned blocksPerChunk);
    virtual ~MemBlockPool();

    MemBlockPool(const MemBlockPool&) = delete;
    MemBlockPool& operator=(const MemBlockPool&) = delete;

    // Null only when a new chunk cannot be allocated.
    void* allocBuf();
    // The block must come from this pool; null is ignored.
    void freeBuf(void* block);
    // Frees every chunk; blocks still in use become invalid.
    void freeAll();
    // Frees every chunk whose blocks are all free.
    void freeAllUnusedBufs();

    unsigned getBlockSize() const { return m_blockSize; }
    unsigned getBlocksPerChunk() const { return m_blocksPerChunk; }

private:
    bool allocChunk();

    unsigned m_blockSize;
    unsigned m_blocksPerChunk;
    char* m_chunks = nullptr; // most recent first, linked through the chunk header
    char* m_freeList = nullptr; // linked through the first 8 bytes of each free block
};
