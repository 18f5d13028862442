#include "UtcText_p.h"

namespace UtcText {

QString day(const QDate& date)
{
    return QString::asprintf("%04d%02d%02d", date.year(), date.month(), date.day());
}

QDate parseDay(const QString& text)
{
    if (text.size() != 8)
        return QDate();
    int digits[8];
    for (int i = 0; i < 8; ++i) {
        const QChar c = text.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return QDate();
        digits[i] = c.unicode() - '0';
    }
    const int year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
    const int month = digits[4] * 10 + digits[5];
    const int dayOfMonth = digits[6] * 10 + digits[7];
    if (!QDate::isValid(year, month, dayOfMonth))
        return QDate();
    return QDate(year, month, dayOfMonth);
}

QString hourPath(const QDateTime& utc)
{
    const QDate date = utc.date();
    return QString::asprintf("%04d/%02d/%02d/%02d/", date.year(), date.month(), date.day(), utc.time().hour());
}

QString logTime(const QDateTime& utc)
{
    const QDate date = utc.date();
    const QTime time = utc.time();
    return QString::asprintf("%02d.%02d.%04d %02d:%02d:%02d.%03d", date.day(), date.month(), date.year(), time.hour(),
        time.minute(), time.second(), time.msec());
}

QString stamp(const QDateTime& utc)
{
    const QDate date = utc.date();
    const QTime time = utc.time();
    return QString::asprintf("%04d%02d%02dT%02d%02d%02d", date.year(), date.month(), date.day(), time.hour(),
        time.minute(), time.second());
}

} // namespace UtcText
