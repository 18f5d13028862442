#pragma once

#include "MediaFileDecoder.h"

#include <QList>
#include <QtGlobal>

struct AVCodec;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

// The preview decoder of a video file through FFmpeg. The indexing pass reads every packet once,
// counts video frames and audio packets and keeps one entry per key packet of the video stream;
// getFrame then seeks to the last key frame at or before the frame asked for and shows that key
// frame (never the frame itself), converted to an "I420" picture whose width is a multiple of 16.
// The demuxer and decoder are used by the decoder thread during the pass and by the owner's
// thread after it, never by both.
class MediaFileDecoderFFMpeg : public MediaFileDecoder
{
    Q_OBJECT

public:
    // One key packet of the video stream; times in the stream's time base.
    struct IndexEntry
    {
        qint64 position; // byte position as the demuxer reports it
        qint64 pts; // or the dts when the pts is unset
        qint64 dts; // or the pts when the dts is unset
        qint32 frameNumber; // video frames before this packet
    };

    // What getFFMpegInfo hands out; time bases as whole rates (0 for a missing stream).
    struct FFMpegInfo
    {
        AVFormatContext* format = nullptr;
        int videoIndex = -1;
        int audioIndex = -1;
        int videoTimeBaseRate = 0;
        int audioTimeBaseRate = 0;
    };

    explicit MediaFileDecoderFFMpeg(const QString& path);
    ~MediaFileDecoderFFMpeg() override;

    // Opens the file, finds its streams and opens the video decoder; false with a critical log.
    bool initialize();

    int getTotalFrames() override;
    double getFrameRate() override;
    int getTotalSamples() override;
    int getAudioRate() override;
    void getFrame(int frame) override;

    // The decoded picture into the frame buffer.
    void fillFrameBuffer();
    // Rewinds the demuxer to the first key frame and flushes the decoder.
    FFMpegInfo getFFMpegInfo() const;

    const QList<IndexEntry>& getIndex() const { return m_index; }

protected:
    void run() override;

private:
    void closeFile();
    void buildIndex();
    // The index entry shown for the frame number; null for an empty index.
    const IndexEntry* entryFor(int frame) const;
    // Reads up to the key packet of the entry; false when it is not found.
    bool seekToKeyPacket(const IndexEntry& entry, AVPacket* packet);
    // Decodes the key packet (and what follows, when the decoder needs more); true when a
    // picture came out.
    bool decodeFromKeyPacket(AVPacket* packet);
    bool decodeForward();
    bool receivePicture();
    void emitPicture();

    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_codec = nullptr;
    const AVCodec* m_decoder = nullptr;
    AVFrame* m_decoded = nullptr;
    AVFrame* m_converted = nullptr;
    int m_videoIndex = -1;
    int m_audioIndex = -1;
    QList<IndexEntry> m_index;
    quint32 m_audioPackets = 0;
    quint32 m_videoFrames = 0;
    SwsContext* m_scaler = nullptr;
};
