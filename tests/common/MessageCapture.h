#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <QtGlobal>

// Records Qt log messages while alive (from any thread) and restores the previous handler after.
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
    // How many messages of that type have exactly that text.
    int count(QtMsgType type, const QString& text) const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text);

    mutable QMutex m_mutex;
    QList<Message> m_messages;
    QtMessageHandler m_previous;
};
