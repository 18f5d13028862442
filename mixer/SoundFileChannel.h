#pragma once

#include "Channel.h"

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>

#include <memory>

class AudioConverter;

// A signal tone: a canonical 16-bit mono PCM WAV file (exactly the 44-byte header, "data" right
// after "fmt "), converted to 16-bit mono at the mixer's rate as the mixer pulls it, and started
// again at its first sample when it ends and looping is on. The range form of getData is the
// Channel default: a tone ignores its group's position and only counts bytes.
//
// getData runs in the mixing thread under the mixer lock, everything else in the caller's thread
// under the same lock; no lock of its own. Starts muted on both sides.
class SoundFileChannel : public QObject, public Channel
{
    Q_OBJECT

public:
    // Throws std::runtime_error, after a warning naming the problem, when the file cannot be
    // opened, is not such a WAV file, or has a sample rate that cannot be converted to rate (a
    // ratio outside [1/256, 256]; the warning names the file).
    SoundFileChannel(const QString& path, unsigned rate, bool loop, double volume);
    ~SoundFileChannel() override;

    unsigned int getSampleRate() override { return 0xFFFFFFFF; }
    void deleteLater() override { QObject::deleteLater(); }
    void deleteThis() override { delete this; }
    // Always returns with size bytes written: silence once a file without loop has ended, and for
    // a file that yields no samples (an empty data chunk, a file cut short after opening).
    void getData(uchar* buffer, quint64 size) override;
    NTPTimestamp getCurrentTimestamp() override { return NTPTimestamp(); }

private:
    void readHeader(const QString& path, unsigned rate);
    // Reads and converts one chunk for a request of size bytes; the bytes it added to the pending
    // samples.
    qint64 convertChunk(quint64 size);
    bool atEnd() const { return m_bytesRead >= m_dataSize; }

    bool m_loop;
    QFile m_file;
    qint64 m_dataStart = 0;
    qint64 m_bytesRead = 0;
    qint64 m_dataSize = 0;
    double m_rateRatio = 1.0;
    std::unique_ptr<AudioConverter> m_converter;
    QByteArray m_pending;
    double m_volume;
    bool m_silenceLogged = false;
};
