#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Records every Qt log message (from any thread) while alive and restores the
// previous handler afterwards. Only one may be active at a time.
class MessageCapture
{
public:
    struct Message
    {
        QtMsgType type;
        QString text;
    };

    MessageCapture();
    ~MessageCapture();
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    QList<Message> messages() const;
    // Texts of the messages of at least this severity (debug < info < warning < critical < fatal).
    QStringList texts(QtMsgType minimum = QtDebugMsg) const;
    // Texts of the messages of exactly this type that contain the fragment.
    QStringList matching(QtMsgType type, const QString& fragment) const;
    int count(QtMsgType type, const QString& fragment) const { return matching(type, fragment).size(); }
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text);

    mutable QMutex m_mutex;
    QList<Message> m_messages;
    QtMessageHandler m_previous = nullptr;
};
