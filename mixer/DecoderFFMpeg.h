#pragma once

#include "Decoder.h"

#include "VariableBuffer.h"

#include <memory>

class ByteIOBufferFFmpeg;
struct AVChannelLayout;
struct AVCodecParameters;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

// MPEG audio, ADTS AAC, AC-3 and 16-bit big-endian PCM through FFmpeg: payloads go into a byte FIFO
// that a raw demuxer reads until it runs dry; decoded frames are resampled to 48000 Hz mono.
// The first payloads set the decoder up (demuxer, stream, codec); until that succeeds every payload
// is kept for the next try, up to 8 tries or 64 KiB, after which what is kept is dropped (with one
// warning per decoder) and the tries start afresh. Only the first failed try is logged as critical. Once set up, the decoder stays bound to that stream and codec; the
// resampler is rebuilt when the decoded layout or rate changes (the first frame at the new format
// is dropped).
class DecoderFFMpeg : public Decoder
{
public:
    DecoderFFMpeg(double volumeFactor, DecoderType type);
    ~DecoderFFMpeg() override;

    DecoderFFMpeg(const DecoderFFMpeg&) = delete;
    DecoderFFMpeg& operator=(const DecoderFFMpeg&) = delete;

    // Frames that do not fit the capacity are dropped with "DecoderFFMpeg::decode: buffer overflow".
    void decode(const unsigned char* payload, int length, unsigned char* out, qint64& outLength) override;
    void changeVolumeFactor(double factor) override;
    // What the byte FIFO holds.
    int maxPayloadBytes() const override;

    bool isSetUp() const { return m_codecContext != nullptr; }

private:
    bool setUp();
    bool openDemuxer(const char* demuxerName);
    bool openCodec(const char* demuxerName);
    AVCodecParameters* rawPcmParameters(const AVCodecParameters* probed) const;
    void restartFifo();
    void giveUpSetUpWhenTooLong();
    void setUpFailed(const char* text);
    void setUpFailed(const QByteArray& text) { setUpFailed(text.constData()); }
    void decodePacket(AVPacket* packet, unsigned char* out, int capacity, int* written);
    void convertFrame(unsigned char* out, int capacity, int* written);
    bool buildResampler();
    void freeResampler();
    void applyVolume(unsigned char* out, int bytes);

    std::unique_ptr<ByteIOBufferFFmpeg> m_fifo;
    // Every byte given since construction until the first successful set-up: the demuxer's probe
    // reads the FIFO destructively, and a failed try must not lose what it read.
    VariableBuffer m_pending;
    AVFormatContext* m_formatContext = nullptr;
    AVCodecContext* m_codecContext = nullptr;
    SwrContext* m_resampler = nullptr;
    AVChannelLayout* m_resamplerLayout = nullptr; // what the resampler was built for
    int m_resamplerRate = 0;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    int m_streamIndex = -1;
    int m_setUpTries = 0; // failed since the last fresh start
    bool m_setUpFailureReported = false;
    bool m_giveUpReported = false;
};
