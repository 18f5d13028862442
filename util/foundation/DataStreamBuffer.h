#pragma once

#include "VariableBuffer.h"

#include <QIODevice>

// A QIODevice for QDataStream messages: writes into a VariableBuffer, or reads memory of the
// caller (borrowed or copied), without going through a QByteArray.
// A write device always ends at its position: seeking back and writing cuts off what lay behind.
class DataStreamBuffer : public QIODevice
{
    Q_OBJECT

public:
    // Writes into a buffer of its own.
    DataStreamBuffer();
    // Writes into the caller's buffer, which is emptied first and must outlive the device.
    explicit DataStreamBuffer(VariableBuffer* buffer);
    // Reads length bytes: a private copy when copy is true, else the caller's memory in place.
    DataStreamBuffer(const char* data, int length, bool copy);
    ~DataStreamBuffer() override;

    bool isSequential() const override;
    bool open(OpenMode mode) override;
    qint64 size() const override;
    bool seek(qint64 pos) override;

    // Null when size() is below 1; else the bytes read from or written so far.
    const char* getBuffer() const;
    // reset(), then in write mode shrink the target's capacity to n.
    void resetAndSqueeze(int n);

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 len) override;

private:
    enum Mode { WriteBuffer = 0, ReadBorrowed = 1, ReadCopy = 2 };

    qint32 m_mode;
    VariableBuffer m_ownBuffer { 16 };
    VariableBuffer* m_target = nullptr;
    qint64 m_position = 0;
    const char* m_readData = nullptr;
    qint32 m_readLength = 0;
    bool m_ownsCopy = false;
};
