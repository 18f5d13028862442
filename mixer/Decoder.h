#pragma once

#include <QMap>
#include <QMutex>
#include <QString>
#include <QtGlobal>

// Turns the payload of received or recorded audio (one RTP packet, one recorded unit) into 16-bit
// mono samples at 48000 Hz in host byte order.
//
// Calling order: create by name, optionally configure with the format parameters of the stream's
// session description, then decode once per payload in arrival order from one thread;
// changeVolumeFactor may come at any time from any thread.
class Decoder
{
public:
    enum DecoderType
    {
        PCMA = 0, // G.711 A-law, 8000 Hz
        PCMA16 = 1, // G.711 A-law, 16000 Hz
        MPEG_AUDIO = 2, // MPEG audio layer 1, 2 or 3
        AAC = 3, // ADTS
        AC3 = 4,
        PCM_S16BE = 5, // configured by "samplerate" and "channels"
        UNSUPPORTED = 6
    };

    virtual ~Decoder();

    // Decodes one payload. On entry outLength holds the capacity of out in bytes (up to INT_MAX
    // bytes are used); on return the bytes written (even). Output beyond the capacity is dropped
    // with a warning.
    virtual void decode(const unsigned char* payload, int length, unsigned char* out, qint64& outLength) = 0;
    virtual int getChannels() { return 1; }
    // At least the bytes that decode writes for one payload of that length, so that a caller can
    // size its buffer per payload. The default, for compressed payloads, allows 96 bytes (48
    // samples) per payload byte: MPEG audio at its lowest bit rates; only AAC frames of near silence
    // decode to more, and what exceeds the buffer is dropped with the decoder's overflow warning.
    virtual qint64 maxOutputBytes(int payloadLength) const;
    // The longest payload that one decode takes in whole; what lies beyond is cut off. The
    // default: no limit.
    virtual int maxPayloadBytes() const;
    // Parses "key=value" parts joined by ';' into the configuration map; always true.
    virtual bool configure(const QString& configuration);
    // The gain applied from the next decode on.
    virtual void changeVolumeFactor(double factor) = 0;

    DecoderType getType() const { return m_type; }
    QMap<QString, QString> getConfiguration() const { return m_configuration; }

    // Case-sensitive codec names as session descriptions give them; UNSUPPORTED for any other.
    static DecoderType getTypeForName(const QString& name);
    // A new decoder for the codec, owned by the caller; null (with a warning) when unsupported.
    static Decoder* getDecoderByName(const QString& name, double volumeFactor);
    // Splits at ';', then each part at '=' (trimmed key and value; parts without '=' skipped).
    static void parseConfig(const QString& configuration, QMap<QString, QString>* map);

protected:
    Decoder(DecoderType type, double volumeFactor);

    DecoderType m_type;
    QMap<QString, QString> m_configuration;
    // Guards m_volumeFactor and the subclasses' conversion state.
    QMutex m_mutex;
    double m_volumeFactor;
};
