#pragma once

#include "HttpClient.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>

// Records what an HttpClient signals, in order, with copies of the data, and lets a test act
// from inside requestFinished.
class HttpClientProbe
{
public:
    struct Finished
    {
        int id = 0;
        int status = 0;
        HttpResponseHeader header;
        QByteArray content;
    };
    struct Part
    {
        int id = 0;
        QByteArray contentType;
        QByteArray data;
    };

    explicit HttpClientProbe(HttpClient* client);

    QList<Finished> finished;
    QList<QPair<int, QByteArray>> chunks; // id, content
    QList<Part> parts;
    QList<int> headers; // ids of responseHeaderReceived
    QList<int> errors;
    QList<int> failed;
    QStringList events; // "finished 1", "chunk 1", "part 1", "header 1", "error 1", "failed 1"

    std::function<void(const Finished&)> onFinished;
    std::function<void(const Part&)> onPart;

    // Whether request id has come to an end: finished, failed or errored.
    bool ended(int id) const;
    const Finished* finishedFor(int id) const;
    QByteArray chunkedContent(int id) const;

private:
    QObject m_context;
};
