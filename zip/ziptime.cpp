/*
 * Converts among QDateTime, packed MS-DOS date and time bytes, and the C library's local time.
 * currentUtcOffset measures the host's present offset from UTC in seconds, and toCurrentLocalTime
 * shifts a date-time by it. dosFields unpacks the two DOS bytes into ZipLocalTime;
 * zipDosToLocalTime validates the result and dosToDateTime builds a QDateTime from it, while
 * dateTimeToDos packs in the other direction. setFileTimestamp passes local fields to
 * zipSetLastWriteTime with the name in the platform's native encoding.
 */
#include "ziptime.h"
#include "ziptime_p.h"

#include <QFile>

#include <cmath>
#include <ctime>

#ifdef Q_OS_WIN
// The Windows C runtime names this function _tzset.
#define korvaneTzset _tzset
#else
#define korvaneTzset tzset
#endif

int currentUtcOffset()
{
    const time_t now = time(nullptr);
    // Reloads the TZ setting before gmtime and localtime read it.
    korvaneTzset();

    const struct tm* utcFields = gmtime(&now);
    if (!utcFields)
        return 0;
    struct tm utc = *utcFields;
    // The UTC record says "no daylight saving", so its fields read as standard local time.
    const time_t asStandardLocal = mktime(&utc);

    const struct tm* localFields = localtime(&now);
    if (!localFields)
        return 0;
    struct tm local = *localFields;
    const time_t sameMoment = mktime(&local);

    // At UTC+1 in summer time, with now at 10:00 UTC, the UTC fields read as standard local time
    // give 09:00 UTC, so r is -3600 and the result is 3600+3600=7200; without daylight saving at
    // UTC+2, r is -7200 and the result is 7200. Adding 0.5 before floor rounds to the nearest
    // second.
    const int r = int(std::floor(difftime(asStandardLocal, sameMoment) + 0.5));
    return local.tm_isdst > 0 ? 3600 - r : -r;
}

QDateTime toCurrentLocalTime(const QDateTime& dateTime)
{
    // At offset 7200, 10:00 UTC becomes 12:00, and the result keeps the UTC time spec with local
    // wall-clock fields.
    return dateTime.toUTC().addSecs(currentUtcOffset());
}

namespace {

// False for an invalid date-time: it has no file time, and none is set that it did not produce.
bool toLocalFields(const QDateTime& dateTime, ZipLocalTime* local)
{
    const QDate date = dateTime.date();
    const QTime time = dateTime.time();
    if (!date.isValid() || !time.isValid())
        return false;
    *local = {date.year(),   date.month(),  date.day(), time.hour(),
              time.minute(), time.second(), time.msec()};
    return true;
}

ZipLocalTime dosFields(const unsigned char dosDate[2], const unsigned char dosTime[2])
{
    ZipLocalTime local;
    // For date bytes 0x21 and 0x58: year is (88>>1)+1980=2024, month is (0x21>>5)=1 and day is
    // 0x21&0x1F=1, giving 2024-01-01.
    local.year = (dosDate[1] >> 1) + 1980;
    local.month = (dosDate[0] >> 5) | ((dosDate[1] & 1) << 3);
    local.day = dosDate[0] & 0x1F;
    local.hour = dosTime[1] >> 3;
    local.minute = (dosTime[0] >> 5) | ((dosTime[1] & 7) << 3);
    // Only even seconds are stored; the five bits allow up to 62, which fails validation.
    local.second = (dosTime[0] & 0x1F) * 2;
    local.millisecond = 0;
    return local;
}

} // namespace

bool setFileTimestamp(const QString& fileName, const QDateTime& dateTime)
{
    // An empty name succeeds without touching any file.
    if (fileName.isEmpty())
        return true;
    ZipLocalTime local;
    if (!toLocalFields(dateTime, &local))
        return false;
#ifdef Q_OS_WIN
    return zipSetLastWriteTime(reinterpret_cast<const wchar_t*>(fileName.utf16()), &local) != 0;
#else
    return zipSetLastWriteTime(QFile::encodeName(fileName).constData(), &local) != 0;
#endif
}

int zipDosToLocalTime(const unsigned char dosDate[2], const unsigned char dosTime[2],
                      ZipLocalTime* local)
{
    *local = dosFields(dosDate, dosTime);
    // Month 0 or 13 to 15, day 0, hour 24 to 31, minute 60 to 63 and seconds 60 or 62 all return
    // 0.
    return QDate::isValid(local->year, local->month, local->day)
        && QTime::isValid(local->hour, local->minute, local->second);
}

QDateTime dosToDateTime(const unsigned char dosDate[2], const unsigned char dosTime[2])
{
    const ZipLocalTime local = dosFields(dosDate, dosTime);
    QDateTime result;
    // Out-of-range fields give an invalid date or time, and the result is then an invalid
    // QDateTime.
    result.setDate(QDate(local.year, local.month, local.day));
    result.setTime(QTime(local.hour, local.minute, local.second, 0));
    return result;
}

void dateTimeToDos(const QDateTime& dateTime, unsigned char dosDate[2], unsigned char dosTime[2])
{
    const QDate date = dateTime.date();
    const QTime time = dateTime.time();
    dosDate[1] =
        static_cast<unsigned char>((((date.year() - 1980) * 2) & 0xFF) | ((date.month() >> 3) & 1));
    dosDate[0] = static_cast<unsigned char>(((date.month() << 5) & 0xFF) | date.day());
    dosTime[1] =
        static_cast<unsigned char>(((time.hour() << 3) & 0xFF) | ((time.minute() >> 3) & 7));
    // Odd seconds round down: 59 is stored as 29 and reads back as 58.
    dosTime[0] = static_cast<unsigned char>(((time.minute() << 5) & 0xFF) | (time.second() / 2));
}
