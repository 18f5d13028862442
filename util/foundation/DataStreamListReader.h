#pragma once

#include <QDataStream>
#include <QList>
#include <QStringList>

template <typename T>
QDataStream& readListFromStream(QDataStream& stream, QList<T>& list);

namespace DataStreamListReaderDetail {
template <typename T>
void readElement(QDataStream& stream, T& element)
{
    stream >> element;
}

// Nested string lists take the same bounded path.
inline void readElement(QDataStream& stream, QStringList& element)
{
    readListFromStream(stream, element);
}
} // namespace DataStreamListReaderDetail

// Reads a QList in QDataStream's own form (quint32 count, then the elements), like Qt's
// operator>>, but without reserving room for the count up front: the count comes from the
// peer, so the list only grows as elements actually arrive. The list is empty on failure.
template <typename T>
QDataStream& readListFromStream(QDataStream& stream, QList<T>& list)
{
    list.clear();
    quint32 count = 0;
    stream >> count;
    for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
        T element;
        DataStreamListReaderDetail::readElement(stream, element);
        if (stream.status() != QDataStream::Ok)
            break;
        list.append(element);
    }
    if (stream.status() != QDataStream::Ok)
        list.clear();
    return stream;
}
