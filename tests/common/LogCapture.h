#pragma once

#include "MessageCapture.h"

// Exact-text queries over a MessageCapture: records the Qt log messages of every thread while it
// exists. One capture at a time.
class LogCapture
{
public:
    QStringList messages(QtMsgType type) const { return m_capture.matching(type, QString()); }
    // How many messages of the type equal the text exactly.
    int count(QtMsgType type, const QString& text) const { return messages(type).count(text); }
    // Whether a message of the type contains the text.
    bool contains(QtMsgType type, const QString& text) const { return m_capture.count(type, text) > 0; }
    void clear() { m_capture.clear(); }

private:
    MessageCapture m_capture;
};
