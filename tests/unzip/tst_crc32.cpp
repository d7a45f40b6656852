/*
 * Compares updateCrc32 with zlib's crc32_z over noise, one data row at a time. The rows cover
 * sizes, start offsets that shift the data's alignment, and running CRC values given as the start.
 */
#include "crc32_p.h"
#include "testcontent.h"

#include <QtTest>

#include <zlib.h>

class TestCrc32 : public QObject
{
    Q_OBJECT

private slots:
    void crc32MatchesZlib_data();
    void crc32MatchesZlib();
};

void TestCrc32::crc32MatchesZlib_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("size");
    QTest::addColumn<quint32>("start");
    // Below, at and around the 16- and 64-byte blocks that vector code takes at once, and the
    // rests, at several alignments.
    for (int size : {0, 1, 15, 16, 63, 64, 65, 79, 80, 127, 128, 129, 200, 4095, 65536 + 17}) {
        for (int offset : {0, 1, 7}) {
            for (quint32 start : {0u, 0xFFFFFFFFu, 0x1234ABCDu}) {
                QTest::addRow("size %d, offset %d, start %08x", size, offset, start)
                    << offset << size << start;
            }
        }
    }
}

void TestCrc32::crc32MatchesZlib()
{
    QFETCH(int, offset);
    QFETCH(int, size);
    QFETCH(quint32, start);
    // offset + size bytes are made so the slice from offset holds exactly size bytes. With size 0
    // both sides must return the start value unchanged.
    const QByteArray bytes = testContent(offset + size, 3, ContentKind::Noise);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData()) + offset;
    QCOMPARE(updateCrc32(start, data, size), quint32(crc32_z(start, data, z_size_t(size))));
}

QTEST_GUILESS_MAIN(TestCrc32)
#include "tst_crc32.moc"
