#include "mixer/AudioConverter.h"
#include "mixer/ConvertAudio.h"
#include "mixer/G711.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// libsamplerate's converters by their names, in the order of the converter's quality numbers.
const char* const kConverterNames[] = {
    "Best Sinc Interpolator",
    "Medium Sinc Interpolator",
    "Fastest Sinc Interpolator",
    "Linear Interpolator",
    "ZOH Interpolator",
};

int converterTypeNamed(const char* name)
{
    for (int type = 0;; ++type) {
        const char* candidate = src_get_name(type);
        if (!candidate)
            return -1;
        if (std::strcmp(candidate, name) == 0)
            return type;
    }
}

std::vector<unsigned char> toBytes(const std::vector<short>& samples)
{
    std::vector<unsigned char> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

std::vector<short> toSamples(const unsigned char* bytes, size_t count)
{
    std::vector<short> samples(count / 2);
    std::memcpy(samples.data(), bytes, samples.size() * 2);
    return samples;
}

// A test tone with a different frequency per channel, as 16-bit interleaved samples.
std::vector<short> tone(int frames, int channels, int rate, int offset)
{
    std::vector<short> samples(size_t(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[size_t(i) * channels + c] = short(
                std::lround(20000.0 * std::sin(2.0 * M_PI * (440.0 + 300.0 * c) * (i + offset) / rate)));
    return samples;
}

// libsamplerate driven directly: the oracle of the converter's resampling.
class Reference
{
public:
    Reference(int quality, int channels, double ratio, unsigned maxSamples)
        : m_channels(channels)
        , m_ratio(ratio)
        , m_output(size_t((0.5 + ratio) * 2.0 * maxSamples))
    {
        int error = 0;
        m_state = src_new(converterTypeNamed(kConverterNames[quality]), channels, &error);
    }
    ~Reference() { src_delete(m_state); }

    void setRatio(double ratio) { m_ratio = ratio; }

    // The floats of one block through src_process, then to 16 bits as the system rounds them.
    std::vector<short> linear(const std::vector<float>& input, double gain = 1.0)
    {
        std::vector<short> out;
        for (float f : process(input)) {
            if (gain == 1.0) {
                const float v = f * 32767.0f;
                out.push_back(v > 32767.0f ? 32767 : v < -32767.0f ? -32767 : short(std::round(v)));
            } else {
                out.push_back(short(std::fmax(-32767.0, std::fmin(32767.0, std::trunc(f * 32767.0 * gain)))));
            }
        }
        return out;
    }

    // The same to A-law through the single-value encoder.
    std::vector<unsigned char> alaw(const std::vector<float>& input)
    {
        std::vector<unsigned char> out;
        for (float f : process(input)) {
            const float v = f * 32767.0f;
            const short s = v > 32767.0f ? 32767 : v < -32768.0f ? -32768 : short(std::round(v));
            out.push_back(_G711_Linear2ALaw(s));
        }
        return out;
    }

private:
    // The block goes in after the last frame taken before it (the first frame at the start): the
    // linear converter reads that frame for a block of one frame.
    std::vector<float> process(const std::vector<float>& input)
    {
        if (m_input.empty())
            m_input.assign(input.begin(), input.begin() + m_channels);
        m_input.resize(size_t(m_channels));
        m_input.insert(m_input.end(), input.begin(), input.end());
        SRC_DATA data {};
        data.data_in = m_input.data() + m_channels;
        data.data_out = m_output.data();
        data.input_frames = long(input.size()) / m_channels;
        data.output_frames = long(m_output.size()) / m_channels;
        data.src_ratio = m_ratio;
        EXPECT_EQ(src_process(m_state, &data), 0);
        EXPECT_EQ(data.input_frames_used, data.input_frames);
        std::copy_n(m_input.end() - m_channels, m_channels, m_input.begin());
        return std::vector<float>(m_output.begin(), m_output.begin() + data.output_frames_gen * m_channels);
    }

    SRC_STATE* m_state = nullptr;
    std::vector<float> m_input; // the last frame taken, then the block
    int m_channels;
    double m_ratio;
    std::vector<float> m_output;
};

std::vector<float> floatsOf(const std::vector<short>& samples)
{
    std::vector<float> floats;
    for (short s : samples)
        floats.push_back(float(s) / 32767.0f);
    return floats;
}

std::vector<float> floatsOfALaw(const std::vector<unsigned char>& codes)
{
    std::vector<float> floats;
    for (unsigned char c : codes)
        floats.push_back(float(_G711_ALaw2Linear(c)) / 32767.0f);
    return floats;
}

std::vector<unsigned char> alawOf(const std::vector<short>& samples)
{
    std::vector<unsigned char> codes;
    for (short s : samples)
        codes.push_back(_G711_Linear2ALaw(s));
    return codes;
}

class AudioConverterTest : public testing::Test
{
protected:
    void SetUp() override { _G711_SetALawMode(false, false, 0x55, 0x55); }
};

} // namespace

// Each quality's resampling is libsamplerate's converter of that name (qualities 3 and 4 are
// numbered the other way round there), sample for sample across blocks of varying size, through
// a rate change, and for every direction of format.
TEST_F(AudioConverterTest, ResamplingEqualsSrcProcess)
{
    struct Case
    {
        const char* name;
        unsigned from;
        unsigned to;
        bool stereo;
        bool fromALaw;
        bool toALaw;
        unsigned adjustedTo; // the destination rate after the third block
    };
    const Case cases[] = {
        { "alaw 8k to linear 48k", 8000, 48000, false, true, false, 47000 },
        { "alaw 16k to linear 48k", 16000, 48000, false, true, false, 48000 },
        { "linear 48k to alaw 8k", 48000, 8000, false, false, true, 8000 },
        { "linear 44.1k to 48k stereo", 44100, 48000, true, false, false, 48500 },
        { "linear 48k stereo to alaw 16k", 48000, 16000, true, false, true, 16000 },
    };
    const int blockFrames[] = { 160, 333, 1024, 80, 2000, 1 };
    for (int quality = 0; quality <= 4; ++quality) {
        ASSERT_GE(converterTypeNamed(kConverterNames[quality]), 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " quality " << quality);
            const int channels = c.stereo ? 2 : 1;
            const unsigned maxSamples = 4096;
            AudioConverter converter(c.from, c.to, c.stereo, c.fromALaw, c.toALaw, 1.0, maxSamples, quality);
            Reference reference(quality, channels, double(c.to) / c.from, maxSamples);
            int offset = 0;
            int blockIndex = 0;
            for (int frames : blockFrames) {
                if (blockIndex++ == 3) {
                    converter.adjustRate(c.adjustedTo);
                    reference.setRatio(double(c.adjustedTo) / c.from);
                }
                const std::vector<short> input = tone(frames, channels, int(c.from), offset);
                offset += frames;
                std::vector<unsigned char> source = c.fromALaw ? alawOf(input) : toBytes(input);
                const std::vector<float> floats = c.fromALaw ? floatsOfALaw(source) : floatsOf(input);
                std::vector<unsigned char> out(size_t((0.5 + 7.0) * 2 * maxSamples * 2));
                quint32 length = 0;
                ASSERT_TRUE(converter.convert(source.data(), unsigned(source.size()), out.data(), &length));
                if (c.toALaw) {
                    const std::vector<unsigned char> expected = reference.alaw(floats);
                    ASSERT_EQ(length, expected.size());
                    EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + length), expected);
                } else {
                    const std::vector<short> expected = reference.linear(floats);
                    ASSERT_EQ(length, expected.size() * 2);
                    EXPECT_EQ(toSamples(out.data(), length), expected);
                }
            }
        }
    }
}

// Input beyond the float buffers (2 x maximum samples) is resampled in blocks that fit them:
// the same as libsamplerate fed those blocks, and nothing written past them (ASan).
TEST_F(AudioConverterTest, LongInputGoesThroughInBlocks)
{
    const unsigned maxSamples = 20480;
    const int total = 100000; // A-law bytes: 40960 + 40960 + 18080
    AudioConverter converter(8000, 48000, false, true, false, 1.0, maxSamples, 2);
    Reference reference(2, 1, 6.0, maxSamples);
    const std::vector<unsigned char> source = alawOf(tone(total, 1, 8000, 0));
    std::vector<unsigned char> out(size_t(total) * 12 + 4096);
    quint32 length = 0;
    ASSERT_TRUE(converter.convert(source.data(), unsigned(source.size()), out.data(), &length));
    std::vector<short> expected;
    for (int begin = 0; begin < total; begin += 2 * int(maxSamples)) {
        const int end = std::min(total, begin + 2 * int(maxSamples));
        const std::vector<short> block = reference.linear(
            floatsOfALaw(std::vector<unsigned char>(source.begin() + begin, source.begin() + end)));
        expected.insert(expected.end(), block.begin(), block.end());
    }
    ASSERT_EQ(length, expected.size() * 2);
    EXPECT_EQ(toSamples(out.data(), length), expected);
    EXPECT_GT(length, unsigned(total) * 12 - 1000);

    // With a bounded destination, conversion stops where the room ends and says so.
    AudioConverter bounded(8000, 48000, false, true, false, 1.0, maxSamples, 2);
    std::vector<unsigned char> small(20480 + 64, 0xEE);
    bool truncated = false;
    ASSERT_TRUE(bounded.convert(source.data(), 65507, small.data(), &length, 20480, &truncated));
    EXPECT_TRUE(truncated);
    EXPECT_LE(length, 20480u);
    EXPECT_GT(length, 20000u);
    for (size_t i = 20480; i < small.size(); ++i)
        ASSERT_EQ(small[i], 0xEE) << i;
}

// The converter's edge cases.
TEST_F(AudioConverterTest, Edges)
{
    std::vector<unsigned char> out(1 << 16);
    quint32 length = 0;

    // One 160-byte A-law block at 8 kHz gives about 960 samples, the first one fewer (filter delay).
    AudioConverter decoder(8000, 48000, false, true, false, 1.0, 20480, 2);
    const std::vector<unsigned char> alaw = alawOf(tone(160 * 20, 1, 8000, 0));
    std::vector<quint32> lengths;
    for (int block = 0; block < 20; ++block) {
        ASSERT_TRUE(decoder.convert(alaw.data() + 160 * block, 160, out.data(), &length));
        lengths.push_back(length / 2);
    }
    EXPECT_LT(lengths.front(), 960u);
    for (size_t i = 5; i < lengths.size(); ++i) {
        EXPECT_GE(lengths[i], 958u) << i;
        EXPECT_LE(lengths[i], 962u) << i;
    }

    // A constant signal stays constant through every converter, also in blocks of one frame, which
    // the linear one interpolates from the frame before the block.
    const std::vector<short> constant(160, 8192);
    const std::vector<unsigned char> constantBytes = toBytes(constant);
    for (int quality = 0; quality <= 4; ++quality) {
        AudioConverter converter(8000, 48000, false, false, false, 1.0, 1024, quality);
        std::vector<short> produced;
        for (unsigned frames : { 160u, 1u, 1u, 100u, 1u }) {
            ASSERT_TRUE(converter.convert(constantBytes.data(), frames * 2, out.data(), &length));
            const std::vector<short> block = toSamples(out.data(), length);
            produced.insert(produced.end(), block.begin(), block.end());
        }
        // The sinc filters start from silence and ripple a little; the tail must hold the level.
        const size_t settled = quality <= 2 ? produced.size() / 2 : 0;
        ASSERT_GT(produced.size(), settled);
        for (size_t i = settled; i < produced.size(); ++i)
            ASSERT_NEAR(produced[i], 8192, quality <= 2 ? 40 : 0) << "quality " << quality << " sample " << i;
    }

    // Linear to linear at equal rates: a byte copy at gain 1.0, scaled and clamped at ±32767 otherwise.
    struct GainRow
    {
        double gain;
        std::vector<short> in;
        std::vector<short> expected;
    };
    const GainRow gains[] = {
        { 1.0, { -32768, 1, 32767 }, { -32768, 1, 32767 } },
        { 0.5, { -32768, 3, -3, 32767 }, { -16384, 1, -1, 16383 } },
        { 2.0, { -32768, 100, 20000 }, { -32767, 200, 32767 } },
    };
    for (const GainRow& row : gains) {
        AudioConverter same(48000, 48000, false, false, false, row.gain, 1024, 2);
        const std::vector<unsigned char> in = toBytes(row.in);
        ASSERT_TRUE(same.convert(in.data(), unsigned(in.size()), out.data(), &length));
        ASSERT_EQ(length, in.size());
        EXPECT_EQ(toSamples(out.data(), length), row.expected) << "gain " << row.gain;
    }

    // Linear 48 kHz stereo to A-law 8 kHz: 1024 frames give 170 or 171 frames, left and right apart.
    AudioConverter sender(48000, 8000, true, false, true, 1.0, 2048, 2);
    std::vector<short> stereo = tone(1024 * 8, 2, 48000, 0);
    for (size_t i = 1; i < stereo.size(); i += 2)
        stereo[i] = 0;
    const std::vector<unsigned char> stereoBytes = toBytes(stereo);
    for (int block = 0; block < 8; ++block) {
        ASSERT_TRUE(sender.convert(stereoBytes.data() + 4096 * block, 4096, out.data(), &length));
        if (block == 0)
            continue;
        EXPECT_GE(length, 340u);
        EXPECT_LE(length, 342u);
        EXPECT_EQ(length % 2, 0u);
        int loudLeft = 0;
        for (quint32 i = 0; i < length; i += 2) {
            EXPECT_LE(std::abs(_G711_ALaw2Linear(out[i + 1])), 16) << "right stays silent";
            loudLeft += std::abs(_G711_ALaw2Linear(out[i])) > 1000;
        }
        EXPECT_GT(loudLeft, 50);
    }

    // No converter for quality 5: resampled blocks are empty, unresampled ones still convert.
    AudioConverter q(8000, 48000, false, true, false, 1.0, 1024, 2);
    EXPECT_FALSE(q.setQuality(5));
    ASSERT_TRUE(q.convert(alaw.data(), 160, out.data(), &length));
    EXPECT_EQ(length, 0u);
    EXPECT_TRUE(q.setQuality(3));
    ASSERT_TRUE(q.convert(alaw.data(), 160, out.data(), &length));
    EXPECT_GT(length, 1800u);
    AudioConverter invalidSame(8000, 8000, false, true, false, 1.0, 1024, 9);
    ASSERT_TRUE(invalidSame.convert(alaw.data(), 160, out.data(), &length));
    EXPECT_EQ(length, 320u);

    // Estimates: floor(count x ratio + 0.5) up to the granularity.
    EXPECT_EQ(
        AudioConverter(8000, 48000, false, false, false, 1.0, 16, 2).estimateDestinationSize(1000, 4), 6000u);
    EXPECT_EQ(
        AudioConverter(48000, 8000, false, false, false, 1.0, 16, 2).estimateDestinationSize(1000, 4), 168u);
    EXPECT_EQ(
        AudioConverter(44100, 48000, false, false, false, 1.0, 16, 2).estimateDestinationSize(441, 1), 480u);

    // A-law to A-law passes through: no gain, no rate change.
    AudioConverter pass(8000, 16000, false, true, true, 2.0, 1024, 2);
    pass.adjustRate(24000);
    ASSERT_TRUE(pass.convert(alaw.data(), 160, out.data(), &length));
    ASSERT_EQ(length, 160u);
    EXPECT_EQ(std::memcmp(out.data(), alaw.data(), 160), 0);
}

// The exported routines behind convert: refusals and the sample conversions.
TEST_F(AudioConverterTest, Routines)
{
    LogCapture log;
    unsigned char in[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
    unsigned char out[64];
    quint32 length = 99;
    EXPECT_FALSE(ConvertAudio(8000, false, false, in, 8, 48000, false, false, out, &length, 1.0, nullptr));
    EXPECT_EQ(log.messages(QtWarningMsg).size(), 1);
    EXPECT_FALSE(ConvertAudio(8000, true, false, in, 8, 8000, false, false, out, &length, 1.0, nullptr));
    EXPECT_EQ(log.count(QtDebugMsg, QStringLiteral("Mono/Stereo-Konvertierung nicht implementiert")), 1);
    ASSERT_TRUE(ConvertAudio(8000, false, false, in, 8, 8000, false, true, out, &length, 1.0, nullptr));
    EXPECT_EQ(length, 4u);

    struct FloatRow
    {
        float value;
        double gain;
        short expected;
    };
    const FloatRow rows[] = {
        { 1.5f, 1.0, 32767 },
        { -1.5f, 1.0, -32767 },
        { 0.5f, 1.0, 16384 },
        { -0.5f, 1.0, -16384 },
        { 0.5f, 0.5, 8191 }, // 8191.75 truncated
        { -0.5f, 0.5, -8191 },
        { 0.75f, 2.0, 32767 },
        { -0.75f, 2.0, -32767 },
    };
    for (const FloatRow& row : rows) {
        short sample = 0;
        Float2Linear(&row.value, reinterpret_cast<unsigned char*>(&sample), 4, row.gain);
        EXPECT_EQ(sample, row.expected) << row.value << " x " << row.gain;
    }
    const std::vector<unsigned char> linear = toBytes({ -32767, 0, 16384 });
    float floats[3];
    Linear2Float(linear.data(), floats, 6);
    EXPECT_EQ(floats[0], -1.0f);
    EXPECT_EQ(floats[1], 0.0f);
    EXPECT_EQ(floats[2], 16384.0f / 32767.0f);

    // Kind 1 copies bytes whatever the gain.
    NoConversion(in, out, 8, NoConversionBytes, 0.5);
    EXPECT_EQ(std::memcmp(in, out, 8), 0);
}
