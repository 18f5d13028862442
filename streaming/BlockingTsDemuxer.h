#pragma once

#include "ByteIOBufferFFmpeg.h"

#include <QMutex>
#include <QThread>
#include <QVector>
#include <QWaitCondition>

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;

// Runs FFmpeg's demuxer on a thread of its own whose read callback waits for more bytes instead
// of reporting the end of the data, so that a live stream never ends for the demuxer. The
// caller and the thread hand over strictly: exactly one of them works at a time, and the byte
// FIFO is touched by the thread only while the caller waits in readFrame.
class BlockingTsDemuxer : public QThread
{
    Q_OBJECT

public:
    enum COMMAND : uint
    {
        COMMAND_NONE = 0,
        COMMAND_START = 1,
        COMMAND_READ = 2,
        COMMAND_STOP = 3
    };

    enum RESULT : uint
    {
        RESULT_NONE = 0,
        RESULT_STARTED = 1,
        RESULT_STOPPED = 2,
        RESULT_PACKET_READY = 3,
        RESULT_NEED_MORE_DATA = 4,
        RESULT_ERROR = 5
    };

    BlockingTsDemuxer(int ioChunkSize, int maxChunks);
    // Stops the thread; the format context stays the caller's.
    ~BlockingTsDemuxer() override;

    // Returns the number of bytes taken (short when the FIFO is full; logged).
    int putBytes(const uchar* data, int length);
    AVIOContext* ioContext() const { return m_io.ioContext(); }
    AVFormatContext* formatCtx() const { return m_pFormatCtx; }
    // Once, before the thread runs.
    bool setFormatCtx(AVFormatContext* context);
    // Only packets of these streams are handed out.
    void setStreamIndices(const QVector<int>& indices);

    bool startThread();
    // RESULT_PACKET_READY with the packet (the demuxer's; unreference it before the next read),
    // RESULT_NEED_MORE_DATA, or RESULT_ERROR (also when the thread does not run).
    RESULT readFrame(AVPacket** packet);
    void stopThread();

protected:
    void run() override;

private:
    static int readBytesCallback(void* opaque, uint8_t* buffer, int size);
    int readBytes(uint8_t* buffer, int size);
    // With m_mutex held: waits for a command, takes it and clears it.
    uint takeCommand();
    void answer(RESULT result);

    ByteIOBufferFFmpeg m_io;
    AVFormatContext* m_pFormatCtx = nullptr;
    AVPacket* m_packet;

    QMutex m_mutex;
    QWaitCondition m_commandCondition;
    QWaitCondition m_resultCondition;
    // -- Protected by m_mutex.
    uint m_userCommand = COMMAND_NONE;
    uint m_result = RESULT_NONE;
    bool m_stopping = false; // a stop arrived inside the read callback
    bool m_threadRunning = false;
    QVector<int> m_streamIndices;
};
