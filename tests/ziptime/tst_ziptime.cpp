/*
 * Qt Test cases for the zip time helpers: converting two-byte DOS date and time fields to and from
 * QDateTime, reading the current UTC offset, shifting a value by that offset, and setting a file's
 * modification time. Every case whose result depends on the zone sets TZ through the TimeZone
 * guard, which calls tzset so that the C library rereads it, and restores the earlier value when
 * the case ends. File cases work on files in a QTemporaryDir and read the result back with stat,
 * comparing seconds since the epoch and checking that access time and size stay as they were.
 */
#include "ziptime.h"

#include <QtTest>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

namespace {

// Sets TZ for the lifetime of the object and restores it afterwards.
class TimeZone
{
public:
    // Records whether TZ was set at all, so that the destructor can unset it rather than set it to
    // an empty value; tzset makes the C library's local-time functions pick up the change.
    explicit TimeZone(const QByteArray& tz)
        : hadOld(qEnvironmentVariableIsSet("TZ"))
        , old(qgetenv("TZ"))
    {
        qputenv("TZ", tz);
        tzset();
    }
    ~TimeZone()
    {
        if (hadOld)
            qputenv("TZ", old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    // Tells an unset TZ apart from an empty one, which qgetenv alone cannot do.
    bool hadOld;
    QByteArray old;
};

// Daylight saving in effect all year, so that the result does not depend on today's date.
const QByteArray kWestAlwaysSummer = "EST5EDT,0/0,J365/25";
// POSIX TZ form: CET-1CEST is one hour east in standard time and two hours in summer, and the 0/0
// to J365/25 rule covers every day, so the offset is 7200 s on any date.
const QByteArray kEastAlwaysSummer = "CET-1CEST,0/0,J365/25";
// Real rules: summer from the last Sunday of March to the last Sunday of October.
const QByteArray kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

// The result of stat is not checked: a failed call leaves the zeroed struct, so a missing file
// reads as time 0 and size 0.
struct stat statOf(const QString& path)
{
    struct stat st = {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st;
}

} // namespace

class TestZipTime : public QObject
{
    Q_OBJECT

private slots:
    void dosToDateTime_data();
    void dosToDateTime();
    void dateTimeToDos_data();
    void dateTimeToDos();
    void yearWrapsInSevenBits();
    void currentUtcOffset_data();
    void currentUtcOffset();
    void toCurrentLocalTimeShiftsByCurrentOffset();
    void setFileTimestamp_data();
    void setFileTimestamp();
    void setFileTimestampRefuses();
};

void TestZipTime::dosToDateTime_data()
{
    QTest::addColumn<QByteArray>("date");
    QTest::addColumn<QByteArray>("time");
    QTest::addColumn<QDate>("expectedDate");
    QTest::addColumn<QTime>("expectedTime");

    QTest::newRow("2013-02-14 12:34:56") << QByteArray("\x4E\x42", 2) << QByteArray("\x5C\x64", 2)
                                         << QDate(2013, 2, 14) << QTime(12, 34, 56);
    QTest::newRow("2013-03-05 14:07:08") << QByteArray("\x65\x42", 2) << QByteArray("\xE4\x70", 2)
                                         << QDate(2013, 3, 5) << QTime(14, 7, 8);
    QTest::newRow("2012-12-24 15:29:10") << QByteArray("\x98\x41", 2) << QByteArray("\xA5\x7B", 2)
                                         << QDate(2012, 12, 24) << QTime(15, 29, 10);
    // The seconds field counts two-second steps, so field 29 gives 58 s, while field 30 would give
    // 60 s, which is no valid time.
    QTest::newRow("seconds field 29") << QByteArray("\x21\x00", 2) << QByteArray("\x1D\x00", 2)
                                      << QDate(1980, 1, 1) << QTime(0, 0, 58);
    // 2107 is the largest year, 1980 plus the largest seven-bit field, 127.
    QTest::newRow("largest year 2107") << QByteArray("\x9F\xFF", 2) << QByteArray("\x7D\xBF", 2)
                                       << QDate(2107, 12, 31) << QTime(23, 59, 58);
    // Qt 5.15 turns an invalid time on a valid date into midnight.
    QTest::newRow("seconds field 30") << QByteArray("\x21\x00", 2) << QByteArray("\x1E\x00", 2)
                                      << QDate(1980, 1, 1) << QTime(0, 0);
    QTest::newRow("hour 24") << QByteArray("\x21\x00", 2) << QByteArray("\x00\xC0", 2)
                             << QDate(1980, 1, 1) << QTime(0, 0);
    // Fields that form no date: the date stays invalid.
    QTest::newRow("zero date") << QByteArray("\x00\x00", 2) << QByteArray("\x00\x00", 2) << QDate()
                               << QTime(0, 0);
    QTest::newRow("month 13") << QByteArray("\xA1\x01", 2) << QByteArray("\x00\x00", 2) << QDate()
                              << QTime(0, 0);
    QTest::newRow("day 31 of April")
        << QByteArray("\x9F\x00", 2) << QByteArray("\x00\x00", 2) << QDate() << QTime(0, 0);
}

void TestZipTime::dosToDateTime()
{
    QFETCH(QByteArray, date);
    QFETCH(QByteArray, time);
    QFETCH(QDate, expectedDate);
    QFETCH(QTime, expectedTime);

    const QDateTime dt = ::dosToDateTime(reinterpret_cast<const unsigned char*>(date.constData()),
                                         reinterpret_cast<const unsigned char*>(time.constData()));
    // Each row expects a local-time result, since the DOS fields carry no zone of their own.
    QCOMPARE(dt.timeSpec(), Qt::LocalTime);
    QCOMPARE(dt.date(), expectedDate);
    // Validity follows the date alone; for a date that is not valid the time is not compared.
    QCOMPARE(dt.isValid(), expectedDate.isValid());
    if (expectedDate.isValid())
        QCOMPARE(dt.time(), expectedTime);
}

void TestZipTime::dateTimeToDos_data()
{
    QTest::addColumn<QDateTime>("dateTime");
    QTest::addColumn<QByteArray>("date");
    QTest::addColumn<QByteArray>("time");

    // DOS time keeps only even seconds, so 12:34:57 gives the same bytes as the 12:34:56 row
    // above, and 14:07:09 the same as 14:07:08.
    QTest::newRow("odd second drops") << QDateTime(QDate(2013, 2, 14), QTime(12, 34, 57))
                                      << QByteArray("\x4E\x42", 2) << QByteArray("\x5C\x64", 2);
    QTest::newRow("2013-03-05 14:07:09") << QDateTime(QDate(2013, 3, 5), QTime(14, 7, 9))
                                         << QByteArray("\x65\x42", 2) << QByteArray("\xE4\x70", 2);
    QTest::newRow("1980-01-01 00:00:00") << QDateTime(QDate(1980, 1, 1), QTime(0, 0))
                                         << QByteArray("\x21\x00", 2) << QByteArray("\x00\x00", 2);
    // The year is stored as year minus 1980 in seven bits: 1979 gives -1, kept as 127, and 2108
    // gives 128, kept as 0.
    QTest::newRow("1979 stores year field 127")
        << QDateTime(QDate(1979, 6, 1), QTime(0, 0)) << QByteArray("\xC1\xFE", 2)
        << QByteArray("\x00\x00", 2);
    QTest::newRow("2108 stores year field 0")
        << QDateTime(QDate(2108, 6, 1), QTime(0, 0)) << QByteArray("\xC1\x00", 2)
        << QByteArray("\x00\x00", 2);
}

void TestZipTime::dateTimeToDos()
{
    QFETCH(QDateTime, dateTime);
    QFETCH(QByteArray, date);
    QFETCH(QByteArray, time);

    // Filled with 0xAA so that any byte the call leaves unwritten shows up in the comparison.
    unsigned char d[2] = {0xAA, 0xAA};
    unsigned char t[2] = {0xAA, 0xAA};
    ::dateTimeToDos(dateTime, d, t);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(d), 2), date);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(t), 2), time);
}

// Round trip of the wrap: 1979 goes to field 127 and reads back as 2107, and 2108 goes to field 0
// and reads back as 1980.
void TestZipTime::yearWrapsInSevenBits()
{
    unsigned char d[2];
    unsigned char t[2];
    ::dateTimeToDos(QDateTime(QDate(1979, 6, 1), QTime(10, 0)), d, t);
    QCOMPARE(::dosToDateTime(d, t).date(), QDate(2107, 6, 1));
    ::dateTimeToDos(QDateTime(QDate(2108, 6, 1), QTime(10, 0)), d, t);
    QCOMPARE(::dosToDateTime(d, t).date(), QDate(1980, 6, 1));
}

void TestZipTime::currentUtcOffset_data()
{
    QTest::addColumn<QByteArray>("tz");
    QTest::addColumn<int>("offset");

    QTest::newRow("UTC") << QByteArray("UTC0") << 0;
    // POSIX TZ gives the offset as hours west of UTC, so "-3" is three hours east, +10800 s, and
    // "EST5" is -5 × 3600 = -18000 s.
    QTest::newRow("three hours east") << QByteArray("<+03>-3") << 10800;
    QTest::newRow("five hours west") << QByteArray("EST5") << -18000;
    // Summer adds an hour: EST5EDT gives -5 + 1 = -4 h = -14400 s, and CET-1CEST gives 1 + 1 = 2 h
    // = 7200 s.
    QTest::newRow("west with daylight saving") << kWestAlwaysSummer << -14400;
    QTest::newRow("east with daylight saving") << kEastAlwaysSummer << 7200;
    // Five and a half hours east: 5 × 3600 + 30 × 60 = 19800 s.
    QTest::newRow("half hour east") << QByteArray("<+0530>-5:30") << 19800;
}

void TestZipTime::currentUtcOffset()
{
    QFETCH(QByteArray, tz);
    QFETCH(int, offset);
    TimeZone zone(tz);
    QCOMPARE(::currentUtcOffset(), offset);
}

void TestZipTime::toCurrentLocalTimeShiftsByCurrentOffset()
{
    TimeZone zone(kEastAlwaysSummer);
    // UTC 14:07:09 plus the current offset of 2 h gives 16:07:09, still marked UTC: the fields
    // move, not the zone mark.
    const QDateTime utc(QDate(2013, 3, 5), QTime(14, 7, 9), Qt::UTC);
    const QDateTime shifted = ::toCurrentLocalTime(utc);
    QCOMPARE(shifted.timeSpec(), Qt::UTC);
    QCOMPARE(shifted.date(), QDate(2013, 3, 5));
    QCOMPARE(shifted.time(), QTime(16, 7, 9));

    // A local value is first turned into UTC: one hour east, two hours now.
    const QDateTime local(QDate(2013, 1, 10), QTime(8, 0), Qt::OffsetFromUTC, 3600);
    // 08:00 at +1 h is 07:00 UTC, and adding the current 2 h gives 09:00.
    QCOMPARE(::toCurrentLocalTime(local).time(), QTime(9, 0));
}

void TestZipTime::setFileTimestamp_data()
{
    QTest::addColumn<QByteArray>("tz");
    QTest::addColumn<QDateTime>("dateTime");
    QTest::addColumn<qint64>("epoch");

    // The fields are read at the offset valid now, whatever the offset at that date.
    QTest::newRow("UTC")
        << QByteArray("UTC0") << QDateTime(QDate(2012, 12, 24), QTime(15, 29, 10))
        << QDateTime(QDate(2012, 12, 24), QTime(15, 29, 10), Qt::UTC).toSecsSinceEpoch();
    // Local 15:29:10 at +3 h is 12:29:10 UTC.
    QTest::newRow("east")
        << QByteArray("<+03>-3") << QDateTime(QDate(2012, 12, 24), QTime(15, 29, 10))
        << QDateTime(QDate(2012, 12, 24), QTime(12, 29, 10), Qt::UTC).toSecsSinceEpoch();
    // Under the all-year summer rule the offset is -4 h, so local 03:04:06 on 2 January becomes
    // 07:04:06 UTC.
    QTest::newRow("west in summer, winter date")
        << kWestAlwaysSummer << QDateTime(QDate(2012, 1, 2), QTime(3, 4, 6))
        << QDateTime(QDate(2012, 1, 2), QTime(7, 4, 6), Qt::UTC).toSecsSinceEpoch();
    QTest::newRow("1980") << QByteArray("UTC0") << QDateTime(QDate(1980, 1, 1), QTime(0, 0))
                          << QDateTime(QDate(1980, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
}

void TestZipTime::setFileTimestamp()
{
    QFETCH(QByteArray, tz);
    QFETCH(QDateTime, dateTime);
    QFETCH(qint64, epoch);
    TimeZone zone(tz);

    QTemporaryDir tmp;
    const QString path = tmp.filePath("f.txt");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("content");
    f.close();
    // Taken before the call so that access time and size can be shown unchanged afterwards.
    const struct stat before = statOf(path);

    QVERIFY(::setFileTimestamp(path, dateTime));
    const struct stat after = statOf(path);
    // The modification time is compared in whole seconds only, while the access time must match to
    // the nanosecond.
    QCOMPARE(qint64(after.st_mtim.tv_sec), epoch);
    QCOMPARE(after.st_atim.tv_sec, before.st_atim.tv_sec);
    QCOMPARE(after.st_atim.tv_nsec, before.st_atim.tv_nsec);
    QCOMPARE(after.st_size, before.st_size);
}

void TestZipTime::setFileTimestampRefuses()
{
    TimeZone zone("UTC0");
    QTemporaryDir tmp;
    const QDateTime valid(QDate(2012, 12, 24), QTime(15, 29, 10));

    // Nothing to do for an empty name.
    QVERIFY(::setFileTimestamp(QString(), valid));

    // A missing file is refused and must not be created by the call.
    const QString missing = tmp.filePath("missing.txt");
    QVERIFY(!::setFileTimestamp(missing, valid));
    QVERIFY(!QFileInfo::exists(missing));

    const QString path = tmp.filePath("f.txt");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QVERIFY(::setFileTimestamp(path, valid));
    // Kept so that the refused calls below can be shown to leave the time as it was.
    const qint64 set = qint64(statOf(path).st_mtim.tv_sec);

    // A zero DOS date gives no date: nothing is set.
    const unsigned char zero[2] = {0, 0};
    // A zero DOS date gives an invalid QDateTime, as the dosToDateTime rows show, and is refused
    // like a default-constructed one.
    QVERIFY(!::setFileTimestamp(path, ::dosToDateTime(zero, zero)));
    QVERIFY(!::setFileTimestamp(path, QDateTime()));
    QCOMPARE(qint64(statOf(path).st_mtim.tv_sec), set);

    // A directory cannot be opened for writing.
    QVERIFY(!::setFileTimestamp(tmp.path(), valid));

    // Nor is a link followed to the file it names.
    const QString link = tmp.filePath("link.txt");
    // The link is made first, then a time is tried through it; the call fails and the target keeps
    // the time set above.
    QVERIFY(QFile::link(path, link));
    QVERIFY(!::setFileTimestamp(link, QDateTime(QDate(2001, 1, 1), QTime(1, 1, 1))));
    QCOMPARE(qint64(statOf(path).st_mtim.tv_sec), set);
}

QTEST_GUILESS_MAIN(TestZipTime)
#include "tst_ziptime.moc"
