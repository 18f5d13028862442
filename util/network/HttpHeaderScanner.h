#ifndef ZOL_HTTPHEADERSCANNER_H
#define ZOL_HTTPHEADERSCANNER_H

// Finds the end of a message header ("\r\n\r\n", else "\n\n") in a receive buffer that
// grows with every arrival. It resumes where the previous scan stopped, so a header that
// trickles in byte by byte costs linear time, and it refuses a header beyond the cap, so
// a peer that never ends its header cannot make the receiver buffer without bound.
class HttpHeaderScanner
{
public:
    enum Result
    {
        Incomplete,
        Complete,
        TooLarge
    };

    static const int kDefaultMaxHeaderSize = 64 * 1024;

    explicit HttpHeaderScanner(int maxHeaderSize = kDefaultMaxHeaderSize);

    // data/size is the whole buffer from the first header byte on; it only ever grows
    // between calls until reset().
    Result scan(const char* data, int size);

    // Valid after Complete: the header bytes without the terminator, the terminator's
    // length (4 or 2) and where the content starts.
    int headerLength() const { return m_headerLength; }
    int terminatorLength() const { return m_terminatorLength; }
    int contentOffset() const { return m_headerLength + m_terminatorLength; }

    int maxHeaderSize() const { return m_maxHeaderSize; }
    void setMaxHeaderSize(int maxHeaderSize);

    void reset();

private:
    int m_maxHeaderSize;
    int m_scanned = 0;
    int m_headerLength = -1;
    int m_terminatorLength = 0;
};

#endif // ZOL_HTTPHEADERSCANNER_H
