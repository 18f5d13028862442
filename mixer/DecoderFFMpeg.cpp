#include "DecoderFFMpeg.h"

#include "MixerLog_p.h"
#include "SampleBytes_p.h"

#include "ByteIOBufferFFmpeg.h"
#include "FFMpegInit.h"

#include <QDebug>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace {

constexpr int kFifoChunkSize = 4096;
constexpr int kFifoMaxChunks = 1000;
constexpr int kOutputRate = 48000;
// A stream whose payloads the demuxer does not open within this many tries, or this many bytes,
// starts afresh: every try reads everything kept so far, in the thread that receives the stream.
constexpr int kMaxSetUpTries = 8;
constexpr unsigned kMaxSetUpBytes = 64 * 1024;

// One row per FFmpeg-decoded type: the raw demuxer and the codecs whose stream it takes.
struct FormatRow
{
    Decoder::DecoderType type;
    const char* demuxer;
    AVCodecID codecs[3];
};

const FormatRow kFormats[] = {
    { Decoder::MPEG_AUDIO, "mp3", { AV_CODEC_ID_MP2, AV_CODEC_ID_MP3, AV_CODEC_ID_MP1 } },
    { Decoder::AAC, "aac", { AV_CODEC_ID_AAC, AV_CODEC_ID_NONE, AV_CODEC_ID_NONE } },
    { Decoder::AC3, "ac3", { AV_CODEC_ID_AC3, AV_CODEC_ID_NONE, AV_CODEC_ID_NONE } },
    { Decoder::PCM_S16BE, "s16be", { AV_CODEC_ID_PCM_S16BE, AV_CODEC_ID_NONE, AV_CODEC_ID_NONE } },
};

const FormatRow* formatFor(Decoder::DecoderType type)
{
    for (const FormatRow& row : kFormats)
        if (row.type == type)
            return &row;
    return nullptr;
}

bool takesCodec(const FormatRow& row, AVCodecID codec)
{
    return codec != AV_CODEC_ID_NONE
        && std::find(std::begin(row.codecs), std::end(row.codecs), codec) != std::end(row.codecs);
}

// A positive decimal value of the configuration, or 0.
int positiveValue(const QMap<QString, QString>& configuration, const char* key)
{
    bool ok = false;
    const int value = configuration.value(QLatin1String(key)).toInt(&ok);
    return ok && value > 0 ? value : 0;
}

} // namespace

DecoderFFMpeg::DecoderFFMpeg(double volumeFactor, DecoderType type)
    : Decoder(type, volumeFactor)
    , m_fifo(std::make_unique<ByteIOBufferFFmpeg>(kFifoChunkSize, kFifoMaxChunks))
    , m_pending(16)
    , m_frame(av_frame_alloc())
    , m_packet(av_packet_alloc())
{
    initFFMpeg();
}

DecoderFFMpeg::~DecoderFFMpeg()
{
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    avcodec_free_context(&m_codecContext);
    // The I/O context belongs to the FIFO: a demuxer given its own I/O does not free it.
    avformat_close_input(&m_formatContext);
    freeResampler();
    shutdownFFMpeg();
    m_fifo.reset();
}

void DecoderFFMpeg::changeVolumeFactor(double factor)
{
    QMutexLocker lock(&m_mutex);
    m_volumeFactor = factor;
}

int DecoderFFMpeg::maxPayloadBytes() const
{
    return kFifoChunkSize * kFifoMaxChunks;
}

void DecoderFFMpeg::decode(const unsigned char* payload, int length, unsigned char* out, qint64& outLength)
{
    const int capacity = int(std::clamp<qint64>(outLength, 0, std::numeric_limits<int>::max()));
    outLength = 0;
    if (payload && length > 0) {
        const int taken = m_fifo->putBytes(payload, length);
        if (!m_codecContext)
            m_pending.append(payload, taken);
    }
    if (!m_codecContext) {
        if (!setUp()) {
            giveUpSetUpWhenTooLong();
            restartFifo();
            return;
        }
        m_pending.clearAndSqueeze(0);
        m_setUpTries = 0;
    }

    int written = 0;
    int result;
    while ((result = av_read_frame(m_formatContext, m_packet)) >= 0) {
        if (m_packet->stream_index == m_streamIndex)
            decodePacket(m_packet, out, capacity, &written);
        av_packet_unref(m_packet);
    }
    outLength = written;
    applyVolume(out, written);
    if (result != AVERROR_EOF)
        qWarning("DecoderFFMpeg::decode: av_read_frame failed with %d", result);
}

// Counts a failed set-up; past the bounds what is kept is dropped, with one warning per stream.
void DecoderFFMpeg::giveUpSetUpWhenTooLong()
{
    if (++m_setUpTries < kMaxSetUpTries && m_pending.size() < kMaxSetUpBytes)
        return;
    if (!m_giveUpReported) {
        m_giveUpReported = true;
        qWarning("DecoderFFMpeg::decode: %u bytes in %d payloads set up no %s stream; dropped, starting afresh",
            m_pending.size(), m_setUpTries, formatFor(m_type) ? formatFor(m_type)->demuxer : "unknown");
    }
    m_pending.clearAndSqueeze(0);
    m_setUpTries = 0;
}

// The first failure of a stream's set-up is logged as critical, the later ones at debug level: a
// stream that does not open would log once per payload otherwise.
void DecoderFFMpeg::setUpFailed(const char* text)
{
    if (m_setUpFailureReported) {
        qCDebug(lcMixer, "%s", text);
        return;
    }
    m_setUpFailureReported = true;
    qCritical("%s", text);
}

// A failed try has consumed bytes from the FIFO and left its I/O context somewhere in them: start
// both afresh with everything given so far.
void DecoderFFMpeg::restartFifo()
{
    m_fifo = std::make_unique<ByteIOBufferFFmpeg>(kFifoChunkSize, kFifoMaxChunks);
    m_fifo->putBytes(reinterpret_cast<const unsigned char*>(m_pending.constData()), int(m_pending.size()));
}

bool DecoderFFMpeg::setUp()
{
    const FormatRow* row = formatFor(m_type);
    const char* demuxer = row ? row->demuxer : "unknown";
    if (!openDemuxer(demuxer))
        return false;
    if (openCodec(demuxer))
        return true;
    avformat_close_input(&m_formatContext);
    m_streamIndex = -1;
    return false;
}

bool DecoderFFMpeg::openDemuxer(const char* demuxerName)
{
    const AVInputFormat* format = av_find_input_format(demuxerName);
    if (!format) {
        setUpFailed(QByteArray("DecoderFFMpeg::decode:  input format ") + demuxerName + " not available");
        return false;
    }
    AVFormatContext* context = avformat_alloc_context();
    if (!context) {
        setUpFailed("DecoderFFMpeg::decode: avformat_open_input failed");
        return false;
    }
    context->pb = m_fifo->ioContext();
    // On failure FFmpeg frees the context (not the I/O context, which is ours).
    if (avformat_open_input(&context, "", format, nullptr) < 0) {
        setUpFailed("DecoderFFMpeg::decode: avformat_open_input failed");
        return false;
    }
    context->flags |= AVFMT_FLAG_NONBLOCK;
    m_formatContext = context;
    if (avformat_find_stream_info(m_formatContext, nullptr) < 0) {
        setUpFailed("DecoderFFMpeg::decode: av_find_stream_info failed");
        avformat_close_input(&m_formatContext);
        return false;
    }
    return true;
}

bool DecoderFFMpeg::openCodec(const char* demuxerName)
{
    const FormatRow* row = formatFor(m_type);
    const AVStream* stream = nullptr;
    for (unsigned i = 0; row && i < m_formatContext->nb_streams && !stream; ++i) {
        if (takesCodec(*row, m_formatContext->streams[i]->codecpar->codec_id)) {
            stream = m_formatContext->streams[i];
            m_streamIndex = int(i);
        }
    }
    if (!stream) {
        setUpFailed(QByteArray("DecoderFFMpeg::decode: no ") + demuxerName + " stream");
        return false;
    }
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) {
        setUpFailed("DecoderFFMpeg::decode: avcodec_find_decoder failed");
        return false;
    }
    AVCodecParameters* raw = m_type == PCM_S16BE ? rawPcmParameters(stream->codecpar) : nullptr;
    const AVCodecParameters* parameters = m_type == PCM_S16BE ? raw : stream->codecpar;
    m_codecContext = avcodec_alloc_context3(codec);
    const bool ready
        = parameters && m_codecContext && avcodec_parameters_to_context(m_codecContext, parameters) >= 0;
    avcodec_parameters_free(&raw);
    if (ready) {
        m_codecContext->thread_count = 1;
        if (m_type == PCM_S16BE)
            m_codecContext->time_base = AVRational { 1, m_codecContext->sample_rate };
    }
    if (!ready || avcodec_open2(m_codecContext, codec, nullptr) < 0) {
        setUpFailed("DecoderFFMpeg::decode: avcodec_open failed");
        avcodec_free_context(&m_codecContext);
        return false;
    }
    return true;
}

// Raw PCM carries no format: rate and channels come from the session description's parameters.
// The parameters are built afresh, not edited: FFmpeg 5.1 still carries the old channel fields
// beside the new layout and, where the two disagree, takes the old ones.
AVCodecParameters* DecoderFFMpeg::rawPcmParameters(const AVCodecParameters* probed) const
{
    int rate = positiveValue(m_configuration, "samplerate");
    if (rate == 0) {
        qWarning("DecoderFFMpeg::decode: guessing audio sample rate of 48000");
        rate = 48000;
    }
    int channels = positiveValue(m_configuration, "channels");
    if (channels == 0) {
        qWarning("DecoderFFMpeg::decode: guessing number of audio channels to 1");
        channels = 1;
    }
    AVCodecParameters* parameters = avcodec_parameters_alloc();
    if (!parameters)
        return nullptr;
    parameters->codec_type = AVMEDIA_TYPE_AUDIO;
    parameters->codec_id = probed->codec_id;
    parameters->format = probed->format;
    parameters->bits_per_coded_sample = probed->bits_per_coded_sample;
    parameters->sample_rate = rate;
    av_channel_layout_default(&parameters->ch_layout, channels);
    parameters->block_align = channels * 2;
    return parameters;
}

void DecoderFFMpeg::decodePacket(AVPacket* packet, unsigned char* out, int capacity, int* written)
{
    if (avcodec_send_packet(m_codecContext, packet) < 0)
        return;
    while (avcodec_receive_frame(m_codecContext, m_frame) >= 0) {
        if (!m_resampler) {
            if (buildResampler())
                convertFrame(out, capacity, written);
        } else if (av_channel_layout_compare(m_resamplerLayout, &m_frame->ch_layout) != 0
            || m_resamplerRate != m_frame->sample_rate) {
            // The first frame at a new format only rebuilds the resampler.
            freeResampler();
            buildResampler();
        } else {
            convertFrame(out, capacity, written);
        }
        av_frame_unref(m_frame);
    }
}

bool DecoderFFMpeg::buildResampler()
{
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    int result = swr_alloc_set_opts2(&m_resampler, &mono, AV_SAMPLE_FMT_S16, kOutputRate, &m_frame->ch_layout,
        m_codecContext->sample_fmt, m_frame->sample_rate, 0, nullptr);
    if (result >= 0)
        result = swr_init(m_resampler);
    if (result < 0) {
        qCWarning(lcMixer) << "DecoderFFMpeg::decode: no resampler for" << m_frame->sample_rate << "Hz,"
                           << m_frame->ch_layout.nb_channels << "channels";
        swr_free(&m_resampler);
        return false;
    }
    m_resamplerLayout = static_cast<AVChannelLayout*>(av_mallocz(sizeof(AVChannelLayout)));
    if (!m_resamplerLayout || av_channel_layout_copy(m_resamplerLayout, &m_frame->ch_layout) < 0) {
        freeResampler();
        return false;
    }
    m_resamplerRate = m_frame->sample_rate;
    return true;
}

void DecoderFFMpeg::freeResampler()
{
    swr_free(&m_resampler);
    if (m_resamplerLayout)
        av_channel_layout_uninit(m_resamplerLayout);
    av_freep(&m_resamplerLayout);
    m_resamplerRate = 0;
}

void DecoderFFMpeg::convertFrame(unsigned char* out, int capacity, int* written)
{
    const int room = (capacity - *written) / 2;
    if (room <= 0) {
        qWarning("DecoderFFMpeg::decode: buffer overflow");
        return;
    }
    uint8_t* destination = out + *written;
    const int samples = swr_convert(m_resampler, &destination, room,
        const_cast<const uint8_t**>(m_frame->extended_data), std::min(room, m_frame->nb_samples));
    // A resampler still filling its delay line gives 0 samples, which is no failure.
    const int bytes
        = samples <= 0 ? samples : av_samples_get_buffer_size(nullptr, 1, samples, AV_SAMPLE_FMT_S16, 1);
    if (bytes < 0) {
        qWarning("DecoderFFMpeg::decode: swr_convert failed");
        return;
    }
    *written += bytes;
}

void DecoderFFMpeg::applyVolume(unsigned char* out, int bytes)
{
    QMutexLocker lock(&m_mutex);
    if (m_volumeFactor == 1.0)
        return;
    for (unsigned i = 0; i < unsigned(bytes) / 2; ++i)
        writeSample(out, i, truncatedSample(readSample(out, i) * m_volumeFactor));
}
