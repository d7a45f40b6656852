// Extraction onto a disk that fills up halfway: the entry that cannot be written leaves no
// file behind (or the file it was to replace as it was), the entries before it stay intact,
// and the archive stays usable.

#include "filesizelimit.h"
#include "unzip.h"
#include "archivebuilder.h"
#include "testcontent.h"

#include <QtTest>

Q_DECLARE_METATYPE(UnZip::ErrorCode)

namespace {

constexpr rlim_t kLimit = 64 * 1024;

} // namespace

class TestExtractFaults : public QObject
{
    Q_OBJECT

private slots:
    void failedWriteRemovesOnlyTheFailingEntry_data();
    void failedWriteRemovesOnlyTheFailingEntry();
    void failureAtTheLastFlushIsAWriteError_data();
    void failureAtTheLastFlushIsAWriteError();
};

void TestExtractFaults::failedWriteRemovesOnlyTheFailingEntry_data()
{
    QTest::addColumn<bool>("deflated");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("descriptor");
    QTest::addColumn<bool>("existing"); // a file of the failing entry's name is in the target
    QTest::addColumn<UnZip::ErrorCode>("expected");

    // A full disk is a write error, whether the data is stored or inflated.
    QTest::newRow("stored") << false << QString() << false << false << UnZip::WriteFailed;
    QTest::newRow("deflated") << true << QString() << false << false << UnZip::WriteFailed;
    QTest::newRow("stored, encrypted") << false << "pw" << true << false << UnZip::WriteFailed;
    QTest::newRow("deflated, encrypted") << true << "pw" << true << false << UnZip::WriteFailed;
    QTest::newRow("deflated, data descriptor")
        << true << QString() << true << false << UnZip::WriteFailed;
    QTest::newRow("stored, over an existing file")
        << false << QString() << false << true << UnZip::WriteFailed;
    QTest::newRow("deflated, over an existing file")
        << true << QString() << false << true << UnZip::WriteFailed;
}

void TestExtractFaults::failedWriteRemovesOnlyTheFailingEntry()
{
    QFETCH(bool, deflated);
    QFETCH(QString, password);
    QFETCH(bool, descriptor);
    QFETCH(bool, existing);
    QFETCH(UnZip::ErrorCode, expected);

    const QByteArray small = testContent(3000, 1, ContentKind::Mixed);
    const QByteArray large =
        testContent(int(kLimit) * 3, 2, ContentKind::Mixed); // crosses one 256 KiB read
    const QByteArray last = testContent(100, 3, ContentKind::Mixed);
    const QByteArray archive = buildArchive({
        entry("a/1.txt", small, deflated, password, descriptor),
        entry("a/2.txt", large, deflated, password, descriptor),
        entry("b/3.txt", last, deflated, password, descriptor),
    });

    QTemporaryDir tmp;
    const QString path = writeFixture(tmp.filePath("faulty.zip"), archive);
    QVERIFY(!path.isEmpty());
    const QString out = tmp.filePath("out");
    if (existing)
        QVERIFY(!writeFixture(out + "/a/2.txt", "the old 2").isEmpty());

    UnZip zip;
    zip.setPassword(password);
    QCOMPARE(zip.openArchive(path), UnZip::Ok);
    {
        FileSizeLimit limit(kLimit);
        QVERIFY(limit.isActive());
        QCOMPARE(zip.extractAll(out), expected);
    }
    if (existing) {
        QCOMPARE(treeOf(out), QStringList({"a", "a/1.txt", "a/2.txt"}));
        QCOMPARE(readFile(out + "/a/2.txt"), QByteArray("the old 2"));
    } else {
        QCOMPARE(treeOf(out), QStringList({"a", "a/1.txt"}));
    }
    QCOMPARE(readFile(out + "/a/1.txt"), small);

    // Room again: the same open archive extracts completely.
    QVERIFY(zip.isOpen());
    QCOMPARE(zip.extractAll(out), UnZip::Ok);
    QCOMPARE(treeOf(out), QStringList({"a", "a/1.txt", "a/2.txt", "b", "b/3.txt"}));
    QCOMPARE(readFile(out + "/a/2.txt"), large);
    QCOMPARE(readFile(out + "/b/3.txt"), last);
}

void TestExtractFaults::failureAtTheLastFlushIsAWriteError_data()
{
    QTest::addColumn<bool>("deflated");
    QTest::newRow("stored") << false;
    QTest::newRow("deflated") << true;
}

void TestExtractFaults::failureAtTheLastFlushIsAWriteError()
{
    QFETCH(bool, deflated);
    // Smaller than a file's write buffer: every write is taken, and only the flush on
    // closing meets the full disk.
    constexpr rlim_t limit = 8192;
    const QByteArray small = testContent(10000, 4, ContentKind::Mixed);
    const QByteArray archive = buildArchive({
        entry("a.txt", testContent(100, 5, ContentKind::Mixed), deflated, QString(), false),
        entry("b.txt", small, deflated, QString(), false),
        entry("c.txt", testContent(100, 6, ContentKind::Mixed), deflated, QString(), false),
    });
    QTemporaryDir tmp;
    const QString path = writeFixture(tmp.filePath("flush.zip"), archive);
    QVERIFY(!path.isEmpty());
    const QString out = tmp.filePath("out");

    UnZip zip;
    QCOMPARE(zip.openArchive(path), UnZip::Ok);
    {
        FileSizeLimit full(limit);
        QVERIFY(full.isActive());
        QFile probe(tmp.filePath("probe"));
        QVERIFY(probe.open(QIODevice::WriteOnly));
        QCOMPARE(probe.write(small), qint64(small.size()));
        QVERIFY(!probe.flush());
        probe.close();
        QVERIFY(QFile::remove(probe.fileName()));

        QCOMPARE(zip.extractAll(out), UnZip::WriteFailed);
    }
    QCOMPARE(treeOf(out), QStringList{"a.txt"});
}

QTEST_GUILESS_MAIN(TestExtractFaults)
#include "tst_extractfaults.moc"
