#pragma once

#include "streaming/FrameBuffer.h"

#include <QAtomicInt>
#include <QFileInfo>
#include <QMutex>
#include <QString>
#include <QThread>

// A video file to preview: open() builds the file's index in a thread of its own (lowest
// priority) and reports the result with signalOpened; once opened, getFrame decodes one picture in
// the caller's thread and hands it out with frameDecoded.
//
// Threads: open, release and getFrame are called in the owner's (GUI) thread; the indexing pass
// runs in the decoder thread, which ends with it. The open state is the only value both touch.
//
// A pointer to a decoder is known to the meta-type system as "MediaFileDecoderMetaType" (the
// selection page keeps one in each list item).
class MediaFileDecoder : public QThread
{
    Q_OBJECT

public:
    enum OPEN_STATE : int
    {
        OPEN_STATE_NOT_OPENED = 0, // also after release
        OPEN_STATE_OPENING = 1, // the indexing pass runs
        OPEN_STATE_OPENED = 2, // index built, getFrame may be called
        OPEN_STATE_FAILED = 3
    };

    explicit MediaFileDecoder(const QString& path);
    ~MediaFileDecoder() override;

    // Starts the indexing pass (after waiting for a pass still running). True.
    virtual bool open();
    // Waits for the indexing pass to end (it cannot be interrupted), forgets the file and the
    // picture; the state becomes 0.
    virtual void release();
    virtual int getTotalFrames() = 0;
    virtual double getFrameRate() = 0;
    virtual int getTotalSamples() = 0;
    virtual int getAudioRate() = 0;
    // Decodes the picture shown for the frame number and emits frameDecoded; only when opened.
    virtual void getFrame(int frame) = 0;

    int getOpenState() const { return m_openState.loadAcquire(); }
    // Empty after release.
    const QFileInfo& getFileInfo() const { return m_file; }

signals:
    // From the decoder thread, at the end of the indexing pass.
    void signalOpened(const QString& qstrFile, bool bSuccess);
    // In the caller's thread of getFrame; the receiver may take the pixels over (the buffer is
    // refilled for every picture).
    void frameDecoded(FrameBuffer* framePtr);

protected:
    void run() override = 0;
    void setOpenState(int state) { m_openState.storeRelease(state); }

    FrameBuffer m_frame;
    // Written by the owner's thread only while the decoder thread is not running.
    QFileInfo m_file;

private:
    QMutex m_mutex; // serialises open and release
    QAtomicInt m_openState { OPEN_STATE_NOT_OPENED };
};
