#pragma once

#include "SharedBufferPool.h"

#include <QMetaType>

// A one-pointer handle on a SharedBufferPool record. Copies share the bytes (no copy on write:
// fill a record before handing out copies); the last handle returns the record to its pool.
// One handle object belongs to one thread; copies of it may live in any thread.
// Registered as the metatype "SharedPoolBuffer" when the library is loaded.
class SharedPoolBuffer
{
public:
    SharedPoolBuffer() = default;
    // Takes the record with a reference count of 1 (used by the pool).
    explicit SharedPoolBuffer(SharedBufferPool::BUFFER* record);
    SharedPoolBuffer(const SharedPoolBuffer& other);
    SharedPoolBuffer& operator=(const SharedPoolBuffer& other);
    ~SharedPoolBuffer();

    // Drops this handle's reference; the handle becomes empty.
    void deref();

    // Sizes the record's buffer to len and copies len bytes; only logs on an empty handle.
    void setData(const void* src, int len);

    VariableBuffer* getVariableBuffer() { return m_record ? &m_record->buffer : nullptr; }
    const VariableBuffer* getVariableBuffer() const { return m_record ? &m_record->buffer : nullptr; }
    int getBufferSize() const { return m_record ? int(m_record->buffer.size()) : 0; }
    char* getBuffer() const { return m_record ? m_record->buffer.getBuffer() : nullptr; }
    bool isEmpty() const { return getBufferSize() == 0; }

private:
    SharedBufferPool::BUFFER* m_record = nullptr;
};

Q_DECLARE_METATYPE(SharedPoolBuffer)
