#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace quillora::codec {

// A point in time with microsecond precision (QDateTime stops at
// milliseconds) and whether it is meant as local time or UTC. Local times are
// written without a zone, UTC times end in "Z".
class IsoTime {
public:
    IsoTime() = default;
    static IsoTime fromMicros(qint64 microsSinceEpoch, bool utc);
    static IsoTime fromDateTime(const QDateTime& time);

    qint64 microsSinceEpoch() const { return _micros; }
    bool isUtc() const { return _utc; }
    IsoTime toUtc() const { return fromMicros(_micros, true); }
    IsoTime toLocal() const { return fromMicros(_micros, false); }
    // Milliseconds only; the local/UTC choice is kept.
    QDateTime toDateTime() const;

    // "2026-12-14T08:30:15.123" (local) or "2026-12-14T08:30:15.123456Z" (UTC):
    // always three millisecond digits, three more only when the microseconds
    // are not zero.
    QString toIsoString() const;

    // Reads "YYYY-MM-DD[T| ]HH:MM[:SS[.fraction]][Z|+HH:MM|+HHMM|+HH]" and a bare
    // date. Digits beyond the sixth of the fraction are dropped. A time with
    // a zone or offset comes back as UTC, one without as local time.
    static std::optional<IsoTime> parse(const QString& text);

    friend bool operator==(const IsoTime&, const IsoTime&) = default;

private:
    qint64 _micros = 0;
    bool _utc = false;
};

} // namespace quillora::codec
