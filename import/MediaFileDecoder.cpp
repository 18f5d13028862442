#include "MediaFileDecoder.h"

#include <QMutexLocker>

namespace {

void registerDecoderMetaType()
{
    static const int id = qRegisterMetaType<MediaFileDecoder*>("MediaFileDecoderMetaType");
    Q_UNUSED(id);
}

} // namespace

MediaFileDecoder::MediaFileDecoder(const QString& path)
    : QThread(nullptr)
    , m_file(path)
{
    registerDecoderMetaType();
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("MediaFileDecoder"));
}

MediaFileDecoder::~MediaFileDecoder()
{
    // Derived destructors release first; this only guards against a thread still running.
    wait();
}

bool MediaFileDecoder::open()
{
    QMutexLocker lock(&m_mutex);
    if (isRunning()) {
        quit();
        wait();
    }
    // After the wait: a pass that was still running would otherwise overwrite "opening".
    setOpenState(OPEN_STATE_OPENING);
    start(QThread::LowestPriority);
    return true;
}

void MediaFileDecoder::release()
{
    QMutexLocker lock(&m_mutex);
    if (isRunning()) {
        quit();
        wait();
    }
    setOpenState(OPEN_STATE_NOT_OPENED);
    m_file = QFileInfo();
    m_frame.clear();
}
