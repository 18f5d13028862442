#pragma once

#include "ConvertAudio.h"

#include <QtGlobal>

// Converts blocks of audio between 16-bit linear PCM and G.711 A-law and between sample rates,
// with a gain. Resampling runs libsamplerate on floats and keeps its filter history across blocks,
// so consecutive blocks form one signal (the first block is shorter by the filter delay). A-law
// steps need _G711_SetALawMode to have run in the process.
//
// No locks inside: one thread at a time (owners that share a converter lock around it).
class AudioConverter
{
public:
    // maxSamples bounds the float buffers: a block of 2 * maxSamples samples (over all channels) is
    // resampled in one step, longer input in several. Quality 0..4: best sinc, medium sinc, fastest
    // sinc, linear, zero-order hold; any other quality leaves resampled blocks empty.
    AudioConverter(unsigned sourceRate, unsigned destinationRate, bool stereo, bool sourceALaw,
        bool destinationALaw, double gain, unsigned maxSamples, int quality);
    ~AudioConverter();

    AudioConverter(const AudioConverter&) = delete;
    AudioConverter& operator=(const AudioConverter&) = delete;

    // Converts one block of any length; *destinationLength receives the bytes written. The caller
    // sizes the destination (estimateDestinationSize plus the resampler's slack).
    bool convert(const unsigned char* source, unsigned sourceLength, unsigned char* destination,
        quint32* destinationLength);
    // The same, writing at most capacity bytes; *truncated tells that input was dropped for want
    // of room.
    bool convert(const unsigned char* source, unsigned sourceLength, unsigned char* destination,
        quint32* destinationLength, unsigned capacity, bool* truncated);

    void setGain(double gain) { m_gain = gain; }
    double gain() const { return m_gain; }
    // Restarts the resampler's history; false, leaving no resampler, for a quality outside 0..4.
    bool setQuality(int quality);
    // The next resampled block glides from the old ratio to the new one. The buffers keep their
    // size: the new ratio must not exceed the first one by more than 0.5.
    void adjustRate(unsigned destinationRate);
    // Whether libsamplerate converts between the rates: a ratio within [1/256, 256].
    static bool isValidRatio(unsigned sourceRate, unsigned destinationRate);
    // floor(count * ratio + 0.5) rounded up to a multiple of granularity (>= 1).
    quint64 estimateDestinationSize(quint64 count, unsigned granularity) const;

    unsigned sourceRate() const { return m_sourceRate; }
    unsigned destinationRate() const { return m_destinationRate; }

private:
    void freeState();

    quint32 m_sourceRate;
    quint32 m_destinationRate;
    bool m_stereo;
    bool m_sourceALaw;
    bool m_destinationALaw;
    double m_gain;
    RESAMPLE_CONTEXT m_context;
};
