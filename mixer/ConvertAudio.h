#pragma once

#include <QtGlobal>

#include <cstddef>
#include <memory>

struct SRC_STATE_tag;

// A float buffer of fixed size left unfilled: the converter writes every sample before it reads
// it, so pages no block reaches stay untouched (short blocks, a sender heard once).
class FloatBuffer
{
public:
    void allocate(size_t size)
    {
        m_data.reset(new float[size]);
        m_size = size;
    }
    float* data() { return m_data.get(); }
    const float* data() const { return m_data.get(); }
    size_t size() const { return m_size; }

private:
    std::unique_ptr<float[]> m_data;
    size_t m_size = 0;
};

// What one libsamplerate converter needs. Owned and set up by AudioConverter; ConvertAudio only
// runs it. The float buffers bound one block: the input holds the frame before the block and at
// most input.size() - channels samples of it over all channels, the output output.size() samples.
struct RESAMPLE_CONTEXT
{
    int converterType = -1;
    SRC_STATE_tag* state = nullptr; // null without a valid quality: resampled blocks are empty
    double ratio = 1.0; // destination rate / source rate
    double previousRatio = 1.0; // the ratio of the last resampled block
    int channels = 1;
    FloatBuffer input;
    FloatBuffer output;
    // The last block.
    long inputFrames = 0;
    long inputFramesUsed = 0;
    long outputFramesGenerated = 0;
    int endOfInput = 0; // never signalled: consecutive blocks form one signal
};

// Converts one block between 16-bit linear PCM (host order, interleaved) and A-law and between
// rates; resampling happens exactly when context->ratio differs from 1.0. Writes the produced
// length in bytes; the caller sizes the destination for the converted block. False only when the
// rates differ without a context or the stereo flags differ.
bool ConvertAudio(unsigned sourceRate, bool sourceStereo, bool sourceALaw, const unsigned char* source,
    unsigned sourceLength, unsigned destinationRate, bool destinationStereo, bool destinationALaw,
    unsigned char* destination, quint32* destinationLength, double gain, RESAMPLE_CONTEXT* context);

enum NoConversionKind
{
    NoConversionBytes = 1,
    NoConversionSamples = 2
};

// Copies length bytes; with a gain other than 1.0, kind 2 scales each 16-bit sample (truncated,
// clamped to ±32767) and kind 1 still copies.
void NoConversion(
    const unsigned char* source, unsigned char* destination, unsigned length, int kind, double gain);

// sourceLength is in bytes of floats. Full scale 1.0 maps to 32767; results clamp to ±32767.
void Float2Linear(const float* source, unsigned char* destination, unsigned sourceLength, double gain);
// sourceLength is in bytes of 16-bit samples; each sample becomes sample / 32767.
void Linear2Float(const unsigned char* source, float* destination, unsigned sourceLength);
