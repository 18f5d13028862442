#pragma once

#include "MemBlockPool.h"

#include <QMutex>

// MemBlockPool for use from several threads: each operation holds the pool's mutex throughout.
// The operations hide the base ones, so use the pool through this type.
class MemBlockPoolMT : public MemBlockPool
{
public:
    MemBlockPoolMT(unsigned blockSize, unsigned blocksPerChunk);

    void* allocBuf();
    void freeBuf(void* block);
    void freeAll();
    void freeAllUnusedBufs();

private:
    QMutex m_mutex;
};
