#pragma once

// An independent reader of the playback unit reply: a Python script decodes the QDataStream
// layout (qint64 tid, QString stream description, qint64 begin, qint64 end, QByteArray data) from
// the bytes as sent, so the test does not read the reply with the code that wrote it.

#include "ChildProcess.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

inline constexpr const char* kPlaybackReplyScript = R"PY(
import hashlib, struct, sys
def text(b, o):
    (n,) = struct.unpack_from('>I', b, o)
    if n == 0xffffffff:
        return 'null', o + 4
    return hashlib.md5(b[o + 4:o + 4 + n].decode('utf-16-be').encode()).hexdigest(), o + 4 + n
for path in sys.argv[1:]:
    b = open(path, 'rb').read()
    (tid,) = struct.unpack_from('>q', b, 0)
    sdp, o = text(b, 8)
    begin, end, n = struct.unpack_from('>qqI', b, o)
    o += 20
    if n == 0xffffffff:
        data = 'null'
    elif o + n > len(b):
        data = 'SHORT'
    else:
        data = '%d:%s' % (n, hashlib.md5(b[o:o + n]).hexdigest())
        o += n
    if data == 'null' or data.startswith('%d:' % n):
        data += '' if o == len(b) else '|TRAILING'
    print('%d|%s|%016X|%016X|%s' % (tid, sdp, begin & (2**64 - 1), end & (2**64 - 1), data))
)PY";

// One line per reply: "tid|description|begin|end|data", begin and end as 16 upper-case hex digits,
// description "null" for a null string or the md5 of its UTF-8 bytes, data "null" or "size:md5".
inline QStringList decodePlaybackReplies(const QList<QByteArray>& replies)
{
    QTemporaryDir directory;
    QStringList arguments{ QStringLiteral("-c"), QString::fromLatin1(kPlaybackReplyScript) };
    for (int i = 0; i < replies.size(); ++i) {
        const QString path = directory.filePath(QString::number(i));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(replies[i]);
        file.close();
        arguments << path;
    }
    const ChildResult result = runChild(QStringLiteral("python3"), arguments);
    EXPECT_EQ(result.exitCode, 0) << qPrintable(result.output);
    return result.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
