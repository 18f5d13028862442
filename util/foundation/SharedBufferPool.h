#pragma once

#include "VariableBuffer.h"

#include <QAtomicInt>
#include <QMutex>

class SharedPoolBuffer;

// A pool of reference-counted VariableBuffer records, handed out as SharedPoolBuffer handles.
// Create it with new and end it with release(): the pool then deletes itself when its last
// record comes back, in whatever thread drops the last handle.
class SharedBufferPool
{
public:
    // One pooled record.
    struct BUFFER
    {
        BUFFER* next = nullptr; // free-list link, meaningful only while on the free list
        SharedBufferPool* pool = nullptr;
        VariableBuffer buffer { 16 };
        QAtomicInt refCount { 0 };
    };

    SharedBufferPool();
    // Frees the records on the free list. Owners call release() instead of deleting a pool.
    virtual ~SharedBufferPool();

    SharedBufferPool(const SharedBufferPool&) = delete;
    SharedBufferPool& operator=(const SharedBufferPool&) = delete;

    // A handle on a free (or new) record, emptied (size 0, capacity kept).
    SharedPoolBuffer getBuffer();
    // Called by the handle that drops the last reference.
    void returnBuffer(BUFFER* record);
    // Gives up the owner's reference; deletes the pool now when no record is out.
    void release();

private:
    QMutex m_mutex;
    bool m_released = false;
    qint32 m_buffersOut = 0;
    BUFFER* m_freeList = nullptr;
};

#include "SharedPoolBuffer.h"
