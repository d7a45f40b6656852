#include "unzip.h"
#include "endrecordsearch_p.h"
#include "zipentry_p.h"
#include "archivebuilder.h"

#include <QtTest>

class TestEndRecordSearch : public QObject
{
    Q_OBJECT

private slots:
    void endRecordFoundAcrossReadBlocks_data();
    void endRecordFoundAcrossReadBlocks();
};

void TestEndRecordSearch::endRecordFoundAcrossReadBlocks_data()
{
    QTest::addColumn<int>("trailing");
    // Positions of the signature relative to the search's blocks, and to the sixteen
    // positions that it tests at once.
    const int block = int(kEndRecordSearchBlockSize);
    for (int trailing : {23, 24, 37, 38, 39, 40, 1000, block - 30, block - 21, block - 20,
                         block - 19, block - 18, block + 5, 3 * block, kZipBufferSize + 5})
        QTest::newRow(qPrintable(QString::number(trailing))) << trailing;
}

void TestEndRecordSearch::endRecordFoundAcrossReadBlocks()
{
    QFETCH(int, trailing);
    // End record at offset 0 with a maximal comment, then filler: only the backward search finds
    // it.
    QTemporaryDir tmp;
    // Filler full of near misses: signatures with a wrong third or fourth byte.
    auto filler = [](int size) {
        QByteArray bytes;
        while (bytes.size() < size)
            bytes += QByteArray("PK\x05\x07xPK\x06\x06PKx", 13);
        return bytes.left(size);
    };
    QByteArray bytes = endRecord(0, 0, 0, "found") + filler(trailing - 5);
    const QString path = writeFixture(tmp.filePath("a.zip"), bytes);
    QVERIFY(!path.isEmpty());
    UnZip zip;
    QCOMPARE(zip.openArchive(path), UnZip::Ok);
    QCOMPARE(zip.archiveComment(), QString("found"));

    // A second, later record wins over the first.
    // Its central directory size reads "PK\x05\x07": a near miss just above the signature,
    // tested with it at once for some lengths of what follows.
    bytes = endRecord(0, 0, 0, "first") + filler(trailing) + endRecord(0, 0x07054B50, 0, "second")
        + QByteArray(1 + trailing % 16, 'y');
    QVERIFY(!writeFixture(path, bytes).isEmpty());
    QCOMPARE(zip.openArchive(path), UnZip::Ok);
    QCOMPARE(zip.archiveComment(), QString("second"));
}

QTEST_GUILESS_MAIN(TestEndRecordSearch)
#include "tst_endrecordsearch.moc"
