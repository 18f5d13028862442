#ifndef ZOL_HTTPRESPONSEHEADER_H
#define ZOL_HTTPRESPONSEHEADER_H

#include "HttpHeader.h"

class HttpResponseHeaderPrivate;

// Status line plus field lines of an HTTP/1.x response.
class HttpResponseHeader : public HttpHeader
{
public:
    HttpResponseHeader();
    explicit HttpResponseHeader(int code, const QString& text = QString(), int majorVer = 1, int minorVer = 1);
    explicit HttpResponseHeader(const QString& str);
    HttpResponseHeader(const HttpResponseHeader& header);

    HttpResponseHeader& operator=(const HttpResponseHeader& header);

    void setStatusLine(int code, const QString& text = QString(), int majorVer = 1, int minorVer = 1);

    int statusCode() const;
    QString reasonPhrase() const;
    int majorVersion() const override;
    int minorVersion() const override;

    QString toString() const override;

    // False when the reason phrase or a field holds CR, LF or NUL.
    bool isSendable(QString* problem = nullptr) const;

protected:
    bool parseLine(const QString& line, int number) override;

private:
    HttpResponseHeaderPrivate* d();
    const HttpResponseHeaderPrivate* d() const;
};

#endif // ZOL_HTTPRESPONSEHEADER_H
