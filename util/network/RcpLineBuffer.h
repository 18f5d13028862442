#pragma once

// Receive state of an RCP line socket: the bytes received but not yet consumed, cut into lines
// by a scan that resumes where the previous block ended, so a long line arriving in many blocks
// is looked at once. A line ends at the first LF outside double quotes; the quote state carries
// over from block to block.
class RcpLineBuffer
{
public:
    // maximum bounds the bytes held at once: the unfinished line plus the block being appended.
    explicit RcpLineBuffer(int maximum);
    ~RcpLineBuffer();

    RcpLineBuffer(const RcpLineBuffer&) = delete;
    RcpLineBuffer& operator=(const RcpLineBuffer&) = delete;

    // False, with nothing appended, when the held bytes plus the block would exceed the maximum.
    // The buffer grows by doubling, at least to what is needed, at most to the maximum.
    bool append(const char* data, int size);

    // Scans on for the next complete line. When one is found, line() points at it, its LF (and a
    // CR right before the LF) are overwritten with NUL and lineLength() counts its bytes up to and
    // including the LF. False when the held bytes run out first.
    bool findLine();
    char* line() { return m_buffer + m_start; }
    int lineLength() const { return m_lineLength; }
    // Drops the line found last from the front.
    void consumeLine();

    // Frees the buffer and forgets everything but the maximum.
    void clear();

    int bytesHeld() const { return m_bytesHeld; }
    int capacity() const { return m_capacity; }
    int maximum() const { return m_maximum; }
    bool isInsideQuotes() const { return m_insideQuotes; }

private:
    void compact();

    char* m_buffer = nullptr;
    int m_start = 0;        // offset of the first unconsumed byte
    int m_bytesHeld = 0;    // unconsumed bytes from m_start on
    int m_maximum;
    int m_capacity = 0;
    int m_lineLength = 0;   // 0 while no complete line is found
    int m_scanPosition = 0; // next byte to look at, relative to m_start
    bool m_insideQuotes = false;
};
