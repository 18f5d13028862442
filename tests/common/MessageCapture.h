#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <utility>
#include <vector>

// Collects every Qt log message (from any thread) while it lives; restores the
// previous handler on destruction. Only one may be active at a time.
class MessageCapture
{
public:
    MessageCapture();
    ~MessageCapture();
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    std::vector<std::pair<QtMsgType, QString>> messages() const;
    // Texts of the messages of one type that contain the fragment.
    QStringList matching(QtMsgType type, const QString& fragment) const;
    int count(QtMsgType type, const QString& fragment) const { return matching(type, fragment).size(); }
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text);

    mutable QMutex m_mutex;
    std::vector<std::pair<QtMsgType, QString>> m_messages;
    QtMessageHandler m_previous = nullptr;
};
