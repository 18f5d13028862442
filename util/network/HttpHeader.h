#ifndef ZOL_HTTPHEADER_H
#define ZOL_HTTPHEADER_H

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>

class HttpHeaderPrivate;

// An HTTP/1.x message header: ordered field lines. Keys are matched case-insensitively
// and keep the spelling in which they were added; a key may occur several times.
// Value type: copies never share data.
class HttpHeader
{
public:
    using Field = QPair<QString, QString>;

    HttpHeader();
    HttpHeader(const HttpHeader& other);
    explicit HttpHeader(const QString& text);
    virtual ~HttpHeader();

    HttpHeader& operator=(const HttpHeader& other);

    bool isValid() const;
    void setValid(bool valid);

    QList<Field> values() const;
    void setValues(const QList<Field>& values);

    QStringList keys() const;
    QString value(const QString& key) const;
    QStringList allValues(const QString& key) const;
    bool hasKey(const QString& key) const;

    void addValue(const QString& key, const QString& value);
    void setValue(const QString& key, const QString& value);
    void removeValue(const QString& key);
    void removeAllValues(const QString& key);

    bool hasContentLength() const;
    // The field read as an unsigned decimal number; 0 when absent or not a number.
    uint contentLength() const;
    void setContentLength(int len);

    // For framing a message received from a peer: length is -1 when the field is absent.
    // False when a field is present but is not a plain decimal number below 2^31, or when
    // several fields disagree; such a message cannot be framed safely.
    bool readContentLength(int& length) const;

    bool hasContentType() const;
    // The media type: the value up to the first ';', trimmed.
    QString contentType() const;
    void setContentType(const QString& type);

    virtual QString toString() const;
    virtual int majorVersion() const = 0;
    virtual int minorVersion() const = 0;

    // Splits the text into lines (CR LF or LF), joins continuation lines and parses each.
    bool parse(const QString& text);

    // False when a key or value holds CR, LF or NUL: such a header must not be sent,
    // as it would inject lines of the sender's choosing.
    bool fieldsAreSendable(QString* problem = nullptr) const;

protected:
    HttpHeader(HttpHeaderPrivate* d, const QString& text);
    HttpHeader(HttpHeaderPrivate* d, const HttpHeader& other);

    virtual bool parseLine(const QString& line, int number);

    HttpHeaderPrivate* d_func() { return d_ptr.get(); }
    const HttpHeaderPrivate* d_func() const { return d_ptr.get(); }

    // True when text holds CR, LF or NUL.
    static bool containsLineBreakOrNul(const QString& text);

private:
    std::unique_ptr<HttpHeaderPrivate> d_ptr;
};

#endif // ZOL_HTTPHEADER_H
