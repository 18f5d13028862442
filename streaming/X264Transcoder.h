#pragma once

#include "ClockToNtpMapper.h"
#include "NTPRange.h"

#include <QByteArray>
#include <QSize>

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavutil/rational.h>
}

#include <limits>
#include <memory>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

// Re-encodes one compressed video stream to H.264: FFmpeg decodes the packets, interlaced pictures
// are smoothed, pictures are scaled to the output size when needed, and libx264 (preset
// "medium", CRF 23, an IDR every 25 frames, no B-frames) encodes them. Each frame comes with its
// NTP range (ending where the next begins) and a key-frame flag.
//
// Calling order: receiveTranscodedFrame until it gives an empty frame, then putPacket; after the
// last packet a null packet; then receive until every frame is out (empty frames with true) or
// a call fails. One thread at a time; FFmpeg's and x264's threads run inside the calls.
class X264Transcoder
{
public:
    struct TranscodedFrame
    {
        NTPRange range;
        QByteArray data; // Annex B NAL units, parameter sets in front of key frames
        bool keyFrame = false; // holds an IDR slice

        void clear();
        bool isEmpty() const { return data.isEmpty(); }
        // Returns this frame ending where next begins (when this one is not empty) and becomes next.
        TranscodedFrame exchangeWithFollwingFrame(const TranscodedFrame& next);
    };

    enum STATE
    {
        STATE_RUNNING = 0,
        STATE_DRAINING = 1, // the decoder has delivered its last picture
        STATE_DONE = 2,
        STATE_FAILED = 3
    };

    // Stream timestamp ts maps to start + ts x timeBase. A width or height below 0 keeps the
    // stream's size (width rounded up to 16, height to even); otherwise a positive width is
    // rounded up to 16 and a positive height to even, and 0 keeps that side of the stream. Check
    // isValid before use.
    X264Transcoder(const AVCodecParameters* parameters, const AVRational& timeBase, const NTPTimestamp& start,
        const QSize& size);
    ~X264Transcoder();

    X264Transcoder(const X264Transcoder&) = delete;
    X264Transcoder& operator=(const X264Transcoder&) = delete;

    // The decoder and the x264 encoder were opened.
    bool isValid() const;
    // error (when given) is 0, or FFmpeg's error when the decoder refuses the packet. A null
    // packet starts draining. False in any state but running.
    bool putPacket(const AVPacket* packet, int* error);
    // True with a frame; true with an empty frame when more input is needed or all is done; false
    // (out empty) on failure.
    bool receiveTranscodedFrame(TranscodedFrame* out);

    const ClockToNtpMapper64* getNtpMapper() const { return &m_mapper; }
    QSize outputSize() const { return QSize(m_width, m_height); }
    STATE state() const { return m_state; }

private:
    struct Encoder;

    bool openDecoder(const AVCodecParameters* parameters);
    void openEncoder(const AVCodecParameters* parameters);
    bool drain(TranscodedFrame* out);
    // After the end of the input (a null packet), gives a decoded picture without a time the time
    // after the last one; false before, or when none is known.
    bool extrapolateTimestamp();
    const AVFrame* prepare(AVFrame* decoded, bool* failed);
    bool encode(const AVFrame* picture, TranscodedFrame* out);
    bool doEncode(bool withPicture, TranscodedFrame* out);
    void releasePictures();
    bool fail(TranscodedFrame* out);

    static constexpr int kDurationSlots = 512;

    std::unique_ptr<qint64[]> m_durations; // packet durations, by the pictures in flight in x264
    int m_durationPosition = 0;
    // The time of the last picture handed to x264, and the step to it from the one before.
    qint64 m_lastPts = std::numeric_limits<qint64>::min();
    qint64 m_lastStep = 0;
    bool m_inputEnded = false; // a null packet was taken
    STATE m_state = STATE_RUNNING;
    NTPTimestamp m_start;
    ClockToNtpMapper64 m_mapper;
    AVFrame* m_decoded = nullptr;
    AVFrame* m_deinterlaced = nullptr;
    AVFrame* m_scaled = nullptr;
    AVCodecContext* m_decoder = nullptr;
    std::unique_ptr<Encoder> m_encoder;
    SwsContext* m_scaler = nullptr;
    TranscodedFrame m_pending; // the last frame, waiting for the next one's begin
    int m_width = 0;
    int m_height = 0;
};
