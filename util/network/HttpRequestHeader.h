#ifndef ZOL_HTTPREQUESTHEADER_H
#define ZOL_HTTPREQUESTHEADER_H

#include "HttpHeader.h"

class HttpRequestHeaderPrivate;

// Request line plus field lines of an HTTP/1.x request.
class HttpRequestHeader : public HttpHeader
{
public:
    HttpRequestHeader();
    HttpRequestHeader(const QString& method, const QString& path, int majorVer = 1, int minorVer = 1);
    explicit HttpRequestHeader(const QString& str);
    HttpRequestHeader(const HttpRequestHeader& header);

    HttpRequestHeader& operator=(const HttpRequestHeader& header);

    void setRequest(const QString& method, const QString& path, int majorVer = 1, int minorVer = 1);

    QString method() const;
    QString path() const;
    int majorVersion() const override;
    int minorVersion() const override;

    QString toString() const override;

    // False when the method or path is empty or holds white space or NUL, or when a field
    // holds CR, LF or NUL: such a request would be split or misread by the server.
    bool isSendable(QString* problem = nullptr) const;

protected:
    bool parseLine(const QString& line, int number) override;

private:
    HttpRequestHeaderPrivate* d();
    const HttpRequestHeaderPrivate* d() const;
};

#endif // ZOL_HTTPREQUESTHEADER_H
