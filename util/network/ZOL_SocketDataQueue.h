#pragma once

#include "ZOL_UtilBuffer.h"

#include <deque>

// Unbounded queue of 1 MiB blocks, oldest first: only the last block is filled further, only the
// first is taken out. Each entry owns its block. Its owner bounds it by watching byteCount().
class ZOL_SocketDataQueue
{
public:
    static constexpr int BlockSize = 1048576;

    ZOL_SocketDataQueue() = default;
    ~ZOL_SocketDataQueue();
    ZOL_SocketDataQueue(const ZOL_SocketDataQueue&) = delete;
    ZOL_SocketDataQueue& operator=(const ZOL_SocketDataQueue&) = delete;

    void appendData(const char* data, int length);
    // The first entry's bytes; null and 0 when empty.
    const char* getNext(int* length) const;
    void removeNext();
    void clear();
    bool isEmpty() const { return m_entries.empty(); }
    int entryCount() const { return int(m_entries.size()); }
    // Bytes held, unsent ones only.
    qint64 byteCount() const { return m_bytes; }

private:
    std::deque<ZOL_Util::BUFFER> m_entries;
    qint64 m_bytes = 0;
};
