/*
 * Converts between ISO 8601 text and a microsecond count since the epoch, tagged as local time or
 * UTC. Writing splits the count into whole milliseconds for QDateTime, which supplies the calendar
 * fields, and a remainder of 0 to 999 microseconds that is appended as extra fraction digits.
 * Parsing builds a QDateTime from the matched fields, applies any offset itself and adds the
 * fraction's microseconds back.
 */
#include "core/codec/IsoTime.h"

#include "core/codec/TimeRange.h"

#include <QRegularExpression>

namespace quillora::codec {
namespace {

qint64 floorDiv(qint64 a, qint64 b)
{
    // Rounds toward minus infinity. -1500 / 1000 truncates to -1; the remainder is not zero and
    // the signs differ, so q becomes -2.
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

QString yearText(int year)
{
    // Years 0 to 9999 get four digits; any other year gets a sign and six digits.
    if (year >= 0 && year <= 9999)
        return QStringLiteral("%1").arg(year, 4, 10, QLatin1Char('0'));
    return (year < 0 ? QStringLiteral("-") : QStringLiteral("+"))
        + QStringLiteral("%1").arg(qAbs(year), 6, 10, QLatin1Char('0'));
}

QString two(int v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

} // namespace

IsoTime IsoTime::fromMicros(qint64 microsSinceEpoch, bool utc)
{
    IsoTime t;
    t._micros = microsSinceEpoch;
    t._utc = utc;
    return t;
}

IsoTime IsoTime::fromDateTime(const QDateTime& time)
{
    // Only a Qt::UTC time is marked UTC, and any other spec is kept as local. The sub-millisecond
    // part is zero.
    return fromMicros(time.toMSecsSinceEpoch() * 1000, time.timeSpec() == Qt::UTC);
}

QDateTime IsoTime::toDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(floorDiv(_micros, 1000), _utc ? Qt::UTC : Qt::LocalTime);
}

QString IsoTime::toIsoString() const
{
    const qint64 ms = floorDiv(_micros, 1000);
    // Because of floorDiv the remainder stays in 0..999 even before the epoch: -1500 gives ms -2
    // and micros 500.
    const int micros = static_cast<int>(_micros - ms * 1000);
    const QDateTime dt = QDateTime::fromMSecsSinceEpoch(ms, _utc ? Qt::UTC : Qt::LocalTime);
    const QDate d = dt.date();
    const QTime t = dt.time();
    QString text = yearText(d.year()) + u'-' + two(d.month()) + u'-' + two(d.day()) + u'T'
        + two(t.hour()) + u':' + two(t.minute()) + u':' + two(t.second()) + u'.'
        + QStringLiteral("%1").arg(t.msec(), 3, 10, QLatin1Char('0'));
    // For 123456 microseconds past the second, msec is 123 and micros is 456, which gives
    // ".123456".
    if (micros != 0)
        text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    if (_utc)
        text += u'Z';
    return text;
}

std::optional<IsoTime> IsoTime::parse(const QString& text)
{
    static const QRegularExpression re(QStringLiteral(
        "^([+-]\\d{6}|\\d{4})-(\\d{2})-(\\d{2})"
        "(?:[T ](\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d{1,}))?)?"
        "\\s*(Z|z|[+-]\\d{2}(?::?\\d{2})?)?)?$"));
    const auto m = re.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    // Years 1 to 9999 only: a six-digit year would overflow the arithmetic below.
    const int year = m.captured(1).toInt();
    if (year < 1 || year > 9999)
        return std::nullopt;
    const QDate date(year, m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid())
        return std::nullopt;
    const int hour = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    const int minute = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
    const int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    // The fraction is scaled to six digits: "5" becomes "500000", and "1234567" keeps "123456".
    QString fraction = m.captured(7).left(6);
    while (fraction.size() < 6)
        fraction += u'0';
    const int fracMicros = fraction.toInt();
    // QTime rejects hour 24, minute 60 and second 60 here.
    const QTime time(hour, minute, second);
    if (!time.isValid())
        return std::nullopt;

    const QString zone = m.captured(8);
    qint64 ms = 0;
    bool utc = false;
    if (zone.isEmpty()) {
        // Without a zone, the fields are read in the system's local time zone.
        ms = QDateTime(date, time, Qt::LocalTime).toMSecsSinceEpoch();
    } else {
        utc = true;
        ms = QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();
        if (zone.compare(QLatin1String("Z"), Qt::CaseInsensitive) != 0) {
            QString digits = zone.mid(1);
            digits.remove(u':');
            // "+0530" leaves digits "0530", so oh is 5 and om is 30; "+05" gives om 0.
            const int oh = digits.left(2).toInt();
            const int om = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
            if (oh > 23 || om > 59)
                return std::nullopt;
            const qint64 offsetMs = (oh * 60LL + om) * 60'000LL;
            // A positive offset means local time is ahead of UTC, so it is subtracted: 08:00+02:00
            // becomes 06:00Z.
            ms += zone.startsWith(u'+') ? -offsetMs : offsetMs;
        }
    }
    return fromMicros(ms * 1000 + fracMicros, utc);
}

} // namespace quillora::codec
