/*
 * Keeps header fields as an ordered list of name and value pairs, in which a name may occur more
 * than once, and converts it from and to text. Lookups ignore the case of names; single-value
 * operations work on the first match, while allValues and removeAllValues cover the repeats.
 * Parsing joins continued lines, then appends one field per line and marks the header invalid at
 * the first line it cannot split. Writing copies fields out as they are, so fieldsAreSendable has
 * to be asked first when their text comes from outside.
 */
#include "HttpHeader.h"

#include "HttpHeader_p.h"

namespace {

const QString kContentLength = QStringLiteral("content-length");
const QString kContentType = QStringLiteral("content-type");

// Keys match after both sides are lower-cased; nothing else is normalised.
int indexOfKey(const QList<HttpHeader::Field>& fields, const QString& key)
{
    const QString lower = key.toLower();
    for (int i = 0; i < fields.size(); ++i) {
        if (fields.at(i).first.toLower() == lower)
            return i;
    }
    return -1;
}

} // namespace

HttpHeader::HttpHeader()
    : HttpHeader(new HttpHeaderPrivate, QString())
{
}

HttpHeader::HttpHeader(const HttpHeader& other)
    : HttpHeader(new HttpHeaderPrivate, other)
{
}

HttpHeader::HttpHeader(const QString& text)
    : HttpHeader(new HttpHeaderPrivate, text)
{
}

// m_valid is set before parsing because parse can only clear it. During construction the calls
// reach HttpHeader's own parse and parseLine, even if a derived class has others.
HttpHeader::HttpHeader(HttpHeaderPrivate* d, const QString& text)
    : d_ptr(d)
{
    d_ptr->m_owner = this;
    d_ptr->m_valid = true;
    if (!text.isEmpty())
        parse(text);
}

// The copy gets its own private object with itself as owner; only the fields and the validity are
// taken over.
HttpHeader::HttpHeader(HttpHeaderPrivate* d, const HttpHeader& other)
    : d_ptr(d)
{
    d_ptr->m_owner = this;
    d_ptr->m_values = other.d_ptr->m_values;
    d_ptr->m_valid = other.d_ptr->m_valid;
}

HttpHeader::~HttpHeader() = default;

// The private object stays, so m_owner keeps pointing to this header.
HttpHeader& HttpHeader::operator=(const HttpHeader& other)
{
    if (this != &other) {
        d_ptr->m_values = other.d_ptr->m_values;
        d_ptr->m_valid = other.d_ptr->m_valid;
    }
    return *this;
}

bool HttpHeader::isValid() const
{
    return d_ptr->m_valid;
}

void HttpHeader::setValid(bool valid)
{
    d_ptr->m_valid = valid;
}

QList<HttpHeader::Field> HttpHeader::values() const
{
    return d_ptr->m_values;
}

void HttpHeader::setValues(const QList<Field>& values)
{
    d_ptr->m_values = values;
}

// A name that occurs several times is listed once, in its first spelling and position.
QStringList HttpHeader::keys() const
{
    QStringList result;
    QStringList lowerSeen;
    for (const Field& field : qAsConst(d_ptr->m_values)) {
        const QString lower = field.first.toLower();
        if (!lowerSeen.contains(lower)) {
            lowerSeen.append(lower);
            result.append(field.first);
        }
    }
    return result;
}

// A missing field and an empty one both give an empty string; hasKey tells them apart.
QString HttpHeader::value(const QString& key) const
{
    const int i = indexOfKey(d_ptr->m_values, key);
    return i < 0 ? QString() : d_ptr->m_values.at(i).second;
}

QStringList HttpHeader::allValues(const QString& key) const
{
    const QString lower = key.toLower();
    QStringList result;
    for (const Field& field : qAsConst(d_ptr->m_values)) {
        if (field.first.toLower() == lower)
            result.append(field.second);
    }
    return result;
}

bool HttpHeader::hasKey(const QString& key) const
{
    return indexOfKey(d_ptr->m_values, key) >= 0;
}

void HttpHeader::addValue(const QString& key, const QString& value)
{
    d_ptr->m_values.append(qMakePair(key, value));
}

// Replaces the first match and keeps its spelling and place. Later fields of the same name stay.
void HttpHeader::setValue(const QString& key, const QString& value)
{
    const int i = indexOfKey(d_ptr->m_values, key);
    if (i < 0)
        addValue(key, value);
    else
        d_ptr->m_values[i].second = value;
}

void HttpHeader::removeValue(const QString& key)
{
    const int i = indexOfKey(d_ptr->m_values, key);
    if (i >= 0)
        d_ptr->m_values.removeAt(i);
}

void HttpHeader::removeAllValues(const QString& key)
{
    const QString lower = key.toLower();
    for (auto it = d_ptr->m_values.begin(); it != d_ptr->m_values.end();) {
        if (it->first.toLower() == lower)
            it = d_ptr->m_values.erase(it);
        else
            ++it;
    }
}

bool HttpHeader::hasContentLength() const
{
    return hasKey(kContentLength);
}

// Gives 0 for a missing or unreadable length as well as for a real 0; readContentLength
// distinguishes these cases.
uint HttpHeader::contentLength() const
{
    bool ok = false;
    const uint length = value(kContentLength).toUInt(&ok);
    return ok ? length : 0;
}

void HttpHeader::setContentLength(int len)
{
    setValue(kContentLength, QString::number(len));
}

// Strict reading: true with -1 when there is no such field, false when the length cannot be relied
// on, in which case length is left unchanged. Repeated fields must agree: "5" and "5" give 5, "5"
// and "6" fail. Signs, blanks and lists such as "5, 5" fail too.
bool HttpHeader::readContentLength(int& length) const
{
    const QStringList texts = allValues(kContentLength);
    if (texts.isEmpty()) {
        length = -1;
        return true;
    }

    qint64 agreed = -1;
    for (const QString& text : texts) {
        if (text.isEmpty())
            return false;
        qint64 number = 0;
        for (const QChar c : text) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
            number = number * 10 + (c.unicode() - '0');
            // Tested per digit, so the number cannot overflow; "2147483648" fails at its last
            // digit.
            if (number > 0x7FFFFFFF)
                return false;
        }
        if (agreed >= 0 && agreed != number)
            return false;
        agreed = number;
    }
    length = int(agreed);
    return true;
}

bool HttpHeader::hasContentType() const
{
    return hasKey(kContentType);
}

// Drops parameters: "text/html; charset=utf-8" gives "text/html".
QString HttpHeader::contentType() const
{
    const QString type = value(kContentType);
    if (type.isEmpty())
        return QString();
    const int semicolon = type.indexOf(QLatin1Char(';'));
    if (semicolon >= 0)
        return type.left(semicolon).trimmed();
    return type;
}

void HttpHeader::setContentType(const QString& type)
{
    setValue(kContentType, type);
}

// Every field ends with CR LF, but the blank line that closes a header is not added.
QString HttpHeader::toString() const
{
    if (!isValid())
        return QString();

    QString result;
    for (const Field& field : qAsConst(d_ptr->m_values)) {
        result += field.first;
        result += QLatin1String(": ");
        result += field.second;
        result += QLatin1String("\r\n");
    }
    return result;
}

// Adds to the fields already present. If a line fails, the fields before it remain and the header
// becomes invalid; empty text succeeds and leaves the validity alone.
bool HttpHeader::parse(const QString& text)
{
    const int firstLineFeed = text.indexOf(QLatin1Char('\n'));
    // The first line end decides how the whole text is split. Requiring a position above 0 keeps
    // the look at the preceding character inside the text.
    const bool crlf = firstLineFeed > 0 && text.at(firstLineFeed - 1) == QLatin1Char('\r');
    const QStringList pieces
        = text.trimmed().split(crlf ? QStringLiteral("\r\n") : QStringLiteral("\n"), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return true;

    // Lines that begin with white space continue the previous line.
    QStringList lines;
    for (const QString& piece : pieces) {
        // Empty pieces were skipped by the split, so there is a first character. "A: 1" followed
        // by "  2" becomes "A: 1 2".
        if (piece.at(0).isSpace()) {
            if (!lines.isEmpty())
                lines.last() += QLatin1Char(' ') + piece.trimmed();
        } else {
            lines.append(piece);
        }
    }

    for (int i = 0; i < lines.size(); ++i) {
        if (!parseLine(lines.at(i), i)) {
            setValid(false);
            return false;
        }
    }
    return true;
}

bool HttpHeader::parseLine(const QString& line, int /*number*/)
{
    // Splits at the first colon only, so "Host: a:80" keeps "a:80" as its value.
    const int colon = line.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return false;
    addValue(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    return true;
}

bool HttpHeader::containsLineBreakOrNul(const QString& text)
{
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u == '\r' || u == '\n' || u == 0)
            return true;
    }
    return false;
}

// A line break inside a name or value would end the field early in toString's output and turn the
// remainder into another line. problem may be null; it receives the name of the first offending
// field, with white space simplified so that the message stays on one line.
bool HttpHeader::fieldsAreSendable(QString* problem) const
{
    for (const Field& field : qAsConst(d_ptr->m_values)) {
        if (containsLineBreakOrNul(field.first) || containsLineBreakOrNul(field.second)) {
            if (problem)
                *problem = QStringLiteral("field '%1' holds CR, LF or NUL").arg(field.first.simplified());
            return false;
        }
    }
    return true;
}
