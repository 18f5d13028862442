#pragma once

#include <QString>

typedef struct _snd_pcm snd_pcm_t;

// One opened ALSA PCM for signed 16-bit little-endian interleaved samples at 48000 Hz with
// memory-mapped access: a buffer of exactly 2048 frames, periods of 64 frames where the device
// takes them. The device name is "Mixer/output" (playback) or "Mixer/input" (capture) of
// "ZOL_Mixer.conf". In blocking mode a write returns when the device has taken the frames, which
// paces its caller.
//
// Used by one thread only; no lock.
class PcmDevice
{
public:
    enum eDirection
    {
        CAPTURE = 0,
        PLAYBACK = 1
    };

    // Widths above 2 are refused; the device always gets 16-bit samples.
    enum eSampleWidth
    {
        SAMPLE_WIDTH_8 = 0, // one byte per sample and channel
        SAMPLE_WIDTH_16 = 1,
        SAMPLE_WIDTH_16_LE = 2
    };

    // A new device, or null (with a warning) when it cannot be opened and configured.
    static PcmDevice* open(
        eDirection direction, unsigned rate, eSampleWidth width, int channels, bool blocking);

    // Throws std::exception after logging the step that failed.
    PcmDevice(eDirection direction, unsigned rate, eSampleWidth width, int channels, bool blocking);
    ~PcmDevice();

    PcmDevice(const PcmDevice&) = delete;
    PcmDevice& operator=(const PcmDevice&) = delete;

    // Frames written, 0 after ALSA recovered from an error (underrun, suspend), or the negative
    // ALSA error that recovery could not clear. Stores 0 through out when given.
    long write(uchar* buffer, long frames, unsigned* out);
    // Frames read; 0 after an error, the device prepared again.
    long read(uchar* buffer, long frames);
    // The frames written and not yet played; false when the device cannot tell.
    bool delay(long* frames);

    QString deviceName() const { return m_deviceName; }
    int bytesPerFrame() const { return m_bytesPerFrame; }

private:
    void configure();
    [[noreturn]] void fail(const QString& text, int error);

    int m_channels;
    int m_bytesPerFrame;
    snd_pcm_t* m_handle = nullptr;
    QString m_deviceName;
};
