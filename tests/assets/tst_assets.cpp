/*
 * Checks the packaged splash image and the application icon at the byte level and by decoding
 * them. Small helpers parse the start of a JPEG file, read integers in either byte order, measure
 * contrast against white and read an icon file's directory. Each test slot loads its asset again,
 * either through the resource path or through a file under the application directory, so the slots
 * share no state and can run in any order. Data-driven slots pair each `_data` table with the slot
 * of the same name.
 */
#include "testfiles.h"

#include <QtTest>

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QResource>
#include <QtEndian>

#include <cmath>

namespace {

const char kSplash[] = ":/img/splash.jpg";
const char kIconFile[] = KORVANE_APP_DIR "/korvane.ico";

// One marker segment: the marker byte that follows 0xFF, and the payload without the two length
// bytes.
struct JpegSegment
{
    quint8 marker;
    QByteArray payload;
};

// The marker segments from the start of the image up to the first scan; empty when malformed.
QList<JpegSegment> jpegHeaderSegments(const QByteArray& jpeg)
{
    // Anything not opening with these two bytes is rejected at once, so the walk only ever starts
    // at offset 2.
    if (!jpeg.startsWith("\xFF\xD8"))
        return {};
    QList<JpegSegment> segments;
    int at = 2;
    // The loop condition guarantees four readable bytes: the 0xFF, the marker and the length. A
    // byte other than 0xFF, or running off the end before a scan marker, both fall through to the
    // empty result.
    while (at + 4 <= jpeg.size() && quint8(jpeg.at(at)) == 0xFF) {
        const quint8 marker = quint8(jpeg.at(at + 1));
        // The length counts its own two bytes but not the marker. For example, a length of 16 at
        // offset 2 gives a payload at bytes 6 to 19, and the next segment starts at offset 20.
        const int length = qFromBigEndian<quint16>(jpeg.constData() + at + 2);
        if (length < 2 || at + 2 + length > jpeg.size())
            return {};
        segments.append({marker, jpeg.mid(at + 4, length - 2)});
        if (marker == 0xDA) // start of scan: entropy-coded data follows
            return segments;
        at += 2 + length;
    }
    return {};
}

quint16 bigEndian16(const QByteArray& bytes, int at)
{
    return qFromBigEndian<quint16>(bytes.constData() + at);
}

quint16 littleEndian16(const QByteArray& bytes, int at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

quint32 littleEndian32(const QByteArray& bytes, int at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

// Turns an 8-bit sRGB channel into linear light in the range 0 to 1. For example, 0 gives 0 and
// 255 gives 1, while small values take the straight segment instead of the power curve.
double linear(int channel)
{
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Contrast of white text on this pixel, as the usual accessibility rules measure it.
double contrastWithWhite(QRgb pixel)
{
    // Relative luminance weights green most heavily. A black pixel gives 1.05 / 0.05 = 21, the
    // highest ratio possible, and a white pixel gives 1.05 / 1.05 = 1.
    const double luminance = 0.2126 * linear(qRed(pixel)) + 0.7152 * linear(qGreen(pixel))
        + 0.0722 * linear(qBlue(pixel));
    return 1.05 / (luminance + 0.05);
}

// One 16-byte directory entry. `size` comes only from the width byte, and the height byte is never
// read.
struct IconEntry
{
    int size;
    int bpp;
    int colourCount;
    int planes;
    quint32 bytes;
    quint32 offset;
};

// Directory of a Windows icon file; empty when the header is not that of an icon.
QList<IconEntry> iconDirectory(const QByteArray& ico)
{
    if (ico.size() < 6 || littleEndian16(ico, 0) != 0 || littleEndian16(ico, 2) != 1)
        return {};
    const int count = littleEndian16(ico, 4);
    // Every entry must fit inside the data before any entry is read. This keeps each fixed-offset
    // read inside the array.
    if (ico.size() < 6 + 16 * count)
        return {};
    QList<IconEntry> entries;
    for (int i = 0; i < count; ++i) {
        const int at = 6 + 16 * i;
        // A stored width of 0 means 256, because a single byte cannot hold 256.
        const int side = quint8(ico.at(at));
        entries.append({side == 0 ? 256 : side, littleEndian16(ico, at + 6), quint8(ico.at(at + 2)),
                        littleEndian16(ico, at + 4), littleEndian32(ico, at + 8),
                        littleEndian32(ico, at + 12)});
    }
    return entries;
}

// Bitmap rows are padded up to a multiple of four bytes. For example, 16 px at 4 bpp gives (64 +
// 31) / 32 * 4 = 8 bytes, and 16 px at 1 bpp gives 4 bytes.
int bitmapRowBytes(int width, int bpp)
{
    return (width * bpp + 31) / 32 * 4;
}

} // namespace

class TestAssets : public QObject
{
    Q_OBJECT

private slots:
    // Requires the splash image to be embedded without compression and byte for byte equal to the
    // file on disk.
    void splashIsStoredUncompressedFromTheCommittedFile()
    {
        const QResource resource(QString::fromLatin1(kSplash));
        QVERIFY(resource.isValid());
        QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);
        const QByteArray committed = readFile(QStringLiteral(KORVANE_APP_DIR "/img/splash.jpg"));
        // Makes sure the file was actually read, so an empty read cannot pass the comparison
        // below.
        QVERIFY(!committed.isEmpty());
        QCOMPARE(resource.uncompressedData(), committed);
    }

    void splashIsABaselineJfifJpeg()
    {
        QFile file(QString::fromLatin1(kSplash));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray jpeg = file.readAll();
        // The end check and the header walk together reject a truncated file.
        QVERIFY(jpeg.endsWith("\xFF\xD9"));
        const QList<JpegSegment> segments = jpegHeaderSegments(jpeg);
        QVERIFY(!segments.isEmpty());

        // JFIF header first: version 1.01, density in dots per inch, 96 by 96.
        const QByteArray jfif = segments.first().payload;
        QCOMPARE(segments.first().marker, quint8(0xE0));
        QVERIFY(jfif.size() >= 12);
        QCOMPARE(jfif.left(5), QByteArray("JFIF\0", 5));
        QCOMPARE(quint8(jfif.at(5)), quint8(1));
        QCOMPARE(quint8(jfif.at(6)), quint8(1));
        QCOMPARE(quint8(jfif.at(7)), quint8(1));
        QCOMPARE(bigEndian16(jfif, 8), quint16(96));
        QCOMPARE(bigEndian16(jfif, 10), quint16(96));

        // Exactly one frame header, and it is baseline: 8-bit, 900 by 506, three components.
        QList<JpegSegment> frames;
        for (const JpegSegment& segment : segments) {
            // Markers in the 0xC0 to 0xCF range count as frame headers, except the three that are
            // excluded. Requiring exactly one, and that it be 0xC0, pins the image to a single
            // baseline frame.
            const bool startOfFrame = segment.marker >= 0xC0 && segment.marker <= 0xCF
                && segment.marker != 0xC4 && segment.marker != 0xC8 && segment.marker != 0xCC;
            if (startOfFrame)
                frames.append(segment);
        }
        QCOMPARE(frames.size(), 1);
        QCOMPARE(frames.first().marker, quint8(0xC0));
        const QByteArray frame = frames.first().payload;
        QVERIFY(frame.size() >= 6);
        QCOMPARE(quint8(frame.at(0)), quint8(8));
        // In the frame payload the height comes before the width, so 506 is the height and 900 is
        // the width.
        QCOMPARE(bigEndian16(frame, 1), quint16(506));
        QCOMPARE(bigEndian16(frame, 3), quint16(900));
        QCOMPARE(quint8(frame.at(5)), quint8(3));
    }

    void splashDecodesAsJpegByContent()
    {
        QFile file(QString::fromLatin1(kSplash));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QBuffer buffer;
        buffer.setData(file.readAll());
        QImageReader reader(&buffer); // no file name: the format comes from the bytes
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
        QCOMPARE(image.size(), QSize(900, 506));
        // Rejects a decoded image that has lost its colour.
        QVERIFY(!image.isGrayscale());
    }

    void splashIsDarkUnderTheTexts_data()
    {
        QTest::addColumn<QRect>("area");
        // A QRect's right and bottom edges are inclusive. For example, the status line spans x 20
        // to 540 and y 20 to 110, all inside the 900 by 506 image.
        QTest::newRow("status line") << QRect(20, 20, 521, 91);
        QTest::newRow("info line") << QRect(20, 400, 861, 31);
        QTest::newRow("progress bar") << QRect(20, 450, 861, 41);
    }

    void splashIsDarkUnderTheTexts()
    {
        QFETCH(QRect, area);
        const QImage image(QString::fromLatin1(kSplash));
        QVERIFY(!image.isNull());
        // White text stays readable on every pixel: a contrast of at least 4.5 to 1.
        double lowest = 21;
        QPoint where;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const double contrast = contrastWithWhite(image.pixel(x, y));
                if (contrast < lowest) {
                    lowest = contrast;
                    where = QPoint(x, y);
                }
            }
        }
        // On failure, reports the worst pixel so the offending spot in the image can be found.
        QVERIFY2(
            lowest >= 4.5,
            qPrintable(
                QStringLiteral("contrast %1 at %2,%3").arg(lowest).arg(where.x()).arg(where.y())));
    }

    void iconDirectoryListsTheNineImages()
    {
        const QByteArray ico = readFile(QString::fromLatin1(kIconFile));
        const QList<IconEntry> entries = iconDirectory(ico);
        QStringList listed;
        for (const IconEntry& entry : entries)
            listed.append(QStringLiteral("%1 px %2 bpp").arg(entry.size).arg(entry.bpp));
        // Both lists are sorted before the comparison, so the order of the directory does not
        // matter. Duplicate sizes must still match in number.
        listed.sort();
        QStringList expected = {"32 px 4 bpp",  "16 px 4 bpp",  "48 px 8 bpp",
                                "32 px 8 bpp",  "16 px 8 bpp",  "256 px 32 bpp",
                                "48 px 32 bpp", "32 px 32 bpp", "16 px 32 bpp"};
        expected.sort();
        QCOMPARE(listed, expected);

        // The images lie after the directory, inside the file, without overlapping.
        QList<QPair<quint32, quint32>> spans;
        for (const IconEntry& entry : entries)
            spans.append({entry.offset, entry.offset + entry.bytes});
        std::sort(spans.begin(), spans.end());
        // The first image may start right after the header and directory. With nine entries that
        // is 6 + 16 * 9 = 150.
        quint32 end = 6 + 16 * entries.size();
        for (const auto& span : spans) {
            // Spans are sorted by offset, so each one must begin at or after the end of the
            // previous one. Touching spans are allowed, overlapping ones fail.
            QVERIFY(span.first >= end);
            QVERIFY(span.second > span.first);
            end = span.second;
        }
        QVERIFY(end <= quint32(ico.size()));
    }

    void iconImageIsWellFormed_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("bpp");
        for (const QPair<int, int>& image : QList<QPair<int, int>>{{32, 4},
                                                                   {16, 4},
                                                                   {48, 8},
                                                                   {32, 8},
                                                                   {16, 8},
                                                                   {256, 32},
                                                                   {48, 32},
                                                                   {32, 32},
                                                                   {16, 32}})
            QTest::addRow("%d px %d bpp", image.first, image.second) << image.first << image.second;
    }

    void iconImageIsWellFormed()
    {
        QFETCH(int, size);
        QFETCH(int, bpp);
        const QByteArray ico = readFile(QString::fromLatin1(kIconFile));
        const QList<IconEntry> entries = iconDirectory(ico);
        const auto found = std::find_if(entries.cbegin(), entries.cend(), [&](const IconEntry& e) {
            return e.size == size && e.bpp == bpp;
        });
        QVERIFY(found != entries.cend());
        const IconEntry entry = *found;
        QCOMPARE(entry.planes, 1);
        // Only the 4-bit images record a colour count, 16; the others record 0.
        QCOMPARE(entry.colourCount, bpp == 4 ? 16 : 0);
        // Adds in 64 bits so that a large offset plus a large size cannot wrap around and pass the
        // check.
        QVERIFY(quint64(entry.offset) + entry.bytes <= quint64(ico.size()));
        const QByteArray data = ico.mid(int(entry.offset), int(entry.bytes));

        // Entries stored as PNG only need to decode at the listed size and keep their alpha
        // channel. The bitmap checks below do not apply to them.
        if (data.startsWith("\x89PNG\r\n\x1A\n")) {
            const QImage png = QImage::fromData(data, "PNG");
            QCOMPARE(png.size(), QSize(size, size));
            QVERIFY(png.hasAlphaChannel());
            return;
        }
        // Bitmap: 40-byte header whose height counts colour bits and mask, palette for up to
        // 8 bpp, colour bits, then the 1-bit transparency mask.
        QVERIFY(data.size() >= 40);
        QCOMPARE(littleEndian32(data, 0), quint32(40));
        QCOMPARE(qint32(littleEndian32(data, 4)), size);
        // The height field is twice the side, because it counts the colour rows and the mask rows
        // together.
        QCOMPARE(qint32(littleEndian32(data, 8)), 2 * size);
        QCOMPARE(littleEndian16(data, 12), quint16(1));
        QCOMPARE(int(littleEndian16(data, 14)), bpp);
        QCOMPARE(littleEndian32(data, 16), quint32(0)); // uncompressed
        const quint32 used = littleEndian32(data, 32);
        // The palette holds the header's used-colour count, or the full 1 << bpp when that field
        // is zero.
        const int paletteEntries = bpp > 8 ? 0 : (used ? int(used) : 1 << bpp);
        // For example, 16 px at 4 bpp with no used count gives 40 + 64 + 8 * 16 + 4 * 16 = 296
        // bytes. At 48 px and 32 bpp it gives 40 + 192 * 48 + 8 * 48 = 9640 bytes.
        const int expectedBytes = 40 + 4 * paletteEntries + bitmapRowBytes(size, bpp) * size
            + bitmapRowBytes(size, 1) * size;
        QCOMPARE(int(entry.bytes), expectedBytes);
    }

    void iconImagesDecode()
    {
        // Decodes the icon independently of the hand-written parser above.
        QImageReader reader(QString::fromLatin1(kIconFile), "ico");
        QCOMPARE(reader.imageCount(), 9);
        QList<int> sizes;
        for (int i = 0; i < reader.imageCount(); ++i) {
            QVERIFY(reader.jumpToImage(i));
            const QImage image = reader.read();
            QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
            QCOMPARE(image.width(), image.height());
            sizes.append(image.width());
        }
        std::sort(sizes.begin(), sizes.end());
        // These are the directory's sides sorted by value, and they must match its entry count of
        // nine.
        QCOMPARE(sizes, (QList<int>{16, 16, 16, 32, 32, 32, 48, 48, 256}));
    }
};

// Runs the slots under a non-GUI application object. This is enough here because the images are
// only read, never drawn.
QTEST_GUILESS_MAIN(TestAssets)
#include "tst_assets.moc"
