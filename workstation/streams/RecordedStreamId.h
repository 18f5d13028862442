#pragma once

#include <QChar>
#include <QString>

// Whether the whole stream id names recorded material: a base name, then the source letter in
// parentheses ("S" central recording servers, "L" the private local record server, either case),
// then anything. The base is the text before the last such mark, untrimmed.
bool matchRecordedStreamId(const QString& streamId, QString* base = nullptr, QChar* source = nullptr);
