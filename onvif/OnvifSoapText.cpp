#include "OnvifSoapText_p.h"

namespace OnvifSoapText {

QString escaped(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        case '\'':
            out += QLatin1String("&apos;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

bool holdsDocumentType(const QString& text)
{
    // The keyword is case-sensitive in XML; any other spelling is no declaration.
    return text.contains(QLatin1String("<!DOCTYPE"));
}

QString fixed2(double value)
{
    // QString::number formats in the C locale, never in the default or the process locale.
    return QString::number(value, 'f', 2);
}

} // namespace OnvifSoapText
