// Private header: only this library and its tests include it.
#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

class AACEncoderFFMpeg;

// An AACEncoderFFMpeg fed from a thread of its own, so that the encoding runs beside the thread
// that takes the units (the export service's protocol thread). The queue holds at most
// kQueuedBytes of PCM: a writer ahead of the encoder waits for room. A failed frame makes every
// later write and the close return false.
//
//   AACEncoderThread encoder(48000, 128000);
//   encoder.open(path);              // in the caller's thread
//   encoder.write(pcm, n);           // queued
//   encoder.close();                 // waits for the queue, then remainder, drain and trailer
class AACEncoderThread
{
public:
    static constexpr int kQueuedBytes = 8 * 1024 * 1024;

    AACEncoderThread(int sampleRate, int bitRate);
    // Stops the encoding; what is still queued is dropped and an open file left without trailer.
    ~AACEncoderThread();
    AACEncoderThread(const AACEncoderThread&) = delete;
    AACEncoderThread& operator=(const AACEncoderThread&) = delete;

    // As AACEncoderFFMpeg::openAACFileFortranscodingPCMS16; starts the encoding thread on success.
    bool open(QString& path);
    // Queues a copy of the PCM; false when an earlier frame failed.
    bool write(const char* data, unsigned length);
    // Encodes what is queued, then closes the file as AACEncoderFFMpeg does; false when a frame or
    // the close failed.
    bool close();

private:
    void run();

    std::unique_ptr<AACEncoderFFMpeg> m_encoder;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // -- Guarded by m_mutex.
    std::deque<QByteArray> m_queue;
    qint64 m_queuedBytes = 0;
    bool m_closing = false;
    bool m_stopping = false;
    bool m_failed = false;
    bool m_done = false;
    bool m_closed = false;
};
