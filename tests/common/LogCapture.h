#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <QtGlobal>

// Collects the Qt log lines of the whole process (all threads) while it exists.
// Warnings and worse are passed on to the previous handler as well.
class LogCapture
{
public:
    struct Line
    {
        QtMsgType type;
        QString text;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QList<Line> lines() const;
    // Lines containing the fragment, of the given type or (type < 0) of any type.
    int count(const QString& fragment, int type = -1) const;
    bool contains(const QString& fragment, int type = -1) const { return count(fragment, type) > 0; }
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text);

    mutable QMutex m_mutex;
    QList<Line> m_lines;
    QtMessageHandler m_previous = nullptr;
};
