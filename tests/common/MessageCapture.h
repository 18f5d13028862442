#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// Collects Qt log messages while it lives (and still passes them on to the previous handler).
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
    // Messages of at least this severity (debug < info < warning < critical).
    QStringList texts(QtMsgType minimum = QtDebugMsg) const;
    int count(const QString& text, QtMsgType type) const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text);
    QtMessageHandler m_previous;
};
