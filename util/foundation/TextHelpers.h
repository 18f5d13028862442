#ifndef ZOL_TEXTHELPERS_H
#define ZOL_TEXTHELPERS_H

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <string>
#include <vector>

// Tab, LF, VT, FF, CR, space and NUL: the usual separator set for parseSubStrings.
QString getWhitespaceChars();

// Double quote, CR, LF, tab and backslash.
QString getDefaultEscapeChars();

// Splits text into tokens at any character of separators and appends them to list.
// Double quotes group, a backslash makes the next character ordinary. With strip the
// quotes and escaping backslashes are dropped and \r, \t, \n are translated; without
// strip the text of each token is kept verbatim. Tokens are trimmed at their edges.
void parseSubStrings(const QString& text, QStringList* list, const QString& separators, bool strip);

// "name=value;name2=value2;flag" into a map; a name without '=' maps to an invalid variant.
bool parseDefinition(const QString& text, QMap<QString, QVariant>& map);

// The same text into a flat list in which names and values alternate.
// Returns false only for a quoted value without its closing quote.
bool parseDefinition(const QString& text, std::vector<QString>& items);

// Look-ups in the flat list of parseDefinition: the entry after the first entry equal
// to name (case-insensitive). False, output untouched, when no entry matches.
bool getStringValue(const QString& name, const std::vector<QString>& items, QString& value);
bool getIntValue(const QString& name, const std::vector<QString>& items, int& value);
bool getFloatValue(const QString& name, const std::vector<QString>& items, double& value);

// scheme://user:password@host:port/path, nothing decoded or checked. All outputs are written.
void parseURL(
    const QString& url, QString& user, QString& password, QString& host, QString& port, QString& path);

// A TCP or UDP port as decimal text, 1 to 65535. False, port untouched, for anything else:
// a value out of range is refused rather than cut down to 16 bits.
bool parsePort(const QString& text, quint16* port);

// Hexadecimal text into bytes. length is the capacity of out on entry and the byte count
// on success.
bool parseHEX(const QString& hex, unsigned char* out, int& length);

// Wide standard strings hold UCS-4 code points, one per wchar_t.
std::wstring QStringToStd(const QString& text);
QString QStringFromWChar(const wchar_t* text, int length);
void QStringListToStd(const QStringList& list, std::vector<std::wstring>& out);

#endif // ZOL_TEXTHELPERS_H
