/*
 * Checks how UnZip handles password-encrypted entries. Each test builds an archive with the
 * archive builder, gives the reader a password, then extracts or verifies. It compares the
 * returned code, the bytes written and the debug lines that DebugLines collects. A right password
 * yields the entry's exact content and no messages; a wrong or empty one yields SkipEntry and a
 * single "Unable to decrypt" line. An entry whose declared compressed size cannot hold its 12-byte
 * encryption header gives Corrupted, and the last test shows where extractFiles and extractAll
 * stop or go on around such entries.
 */
#include "unzip.h"
#include "archivebuilder.h"
#include "debuglines.h"
#include "testcontent.h"
#include "unziptestsupport.h"

#include <QtTest>

class TestUnZipEncryption : public QObject
{
    Q_OBJECT

private slots:
    void passwords_data();
    void passwords();
    void passwordServesNextArchive();
    void encryptedEntryTooSmallForItsHeader_data();
    void encryptedEntryTooSmallForItsHeader();
    void extractAllGoesOnAfterSkippedEntry();
};

// Each row pairs the password written into the archive with the one handed to the reader, and says
// whether the data is deflated and whether a data descriptor follows it, so decryption is tried on
// both storage paths.
void TestUnZipEncryption::passwords_data()
{
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("given");
    QTest::addColumn<bool>("deflated");
    QTest::addColumn<bool>("descriptor");
    QTest::addColumn<UnZip::ErrorCode>("expected");

    QTest::newRow("right, stored") << "secret"
                                   << "secret" << false << false << UnZip::Ok;
    QTest::newRow("right, deflated, descriptor") << "secret"
                                                 << "secret" << true << true << UnZip::Ok;
    QTest::newRow("right, latin-1")
        << QString::fromUtf8("gr\xc3\xbc\xc3\x9f") << QString::fromUtf8("gr\xc3\xbc\xc3\x9f")
        << true << false << UnZip::Ok;
    QTest::newRow("empty password written and given") << ""
                                                      << "" << false << false << UnZip::Ok;
    // The two passwords differ only in the case of one letter, and the row expects SkipEntry, so
    // the comparison is case sensitive.
    QTest::newRow("wrong") << "secret"
                           << "Secret" << true << false << UnZip::SkipEntry;
    QTest::newRow("empty given") << "secret"
                                 << "" << false << true << UnZip::SkipEntry;
}

void TestUnZipEncryption::passwords()
{
    QFETCH(QString, written);
    QFETCH(QString, given);
    QFETCH(bool, deflated);
    QFETCH(bool, descriptor);
    QFETCH(UnZip::ErrorCode, expected);

    TestEntry secret = entry("secret.bin", testContent(300000, 5, ContentKind::Mixed), deflated);
    // A null written password is turned into an empty string before the builder sees it.
    secret.password = written.isNull() ? QString("") : written;
    secret.descriptor = descriptor;
    QTemporaryDir tmp;
    const QString path = writeFixture(tmp.filePath("a.zip"), buildArchive({secret}));

    UnZip zip;
    zip.setPassword(given);
    QCOMPARE(zip.openArchive(path), UnZip::Ok);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    // Created only after opening, so the comparisons below see only the lines logged by
    // extraction.
    DebugLines debug;
    QCOMPARE(zip.extractFile("secret.bin", &out), expected);
    if (expected == UnZip::Ok) {
        QCOMPARE(out.data(), secret.content);
        QVERIFY(debug.lines.isEmpty());
    } else {
        QVERIFY(out.data().isEmpty());
        QCOMPARE(debug.lines, QStringList{"\"Unable to decrypt secret.bin\""});
    }
    // For this single-entry archive, extractAll must return the same code as extractFile, and it
    // must write the file only when decryption succeeded.
    QCOMPARE(zip.extractAll(tmp.filePath("out")), expected);
    QCOMPARE(QFileInfo::exists(tmp.filePath("out/secret.bin")), expected == UnZip::Ok);
}

void TestUnZipEncryption::passwordServesNextArchive()
{
    // One entry is deflated and the other stored, so the shared password is checked on both
    // storage paths.
    TestEntry one = entry("one", "first", true);
    one.password = "pw";
    TestEntry two = entry("two", "second");
    two.password = "pw";
    QBuffer first;
    first.setData(buildArchive({one}));
    QBuffer second;
    second.setData(buildArchive({two}));

    UnZip zip;
    zip.setPassword("pw");
    QCOMPARE(zip.openArchive(&first), UnZip::Ok);
    // The password is set once, before the first open; the second verify shows that closeArchive
    // and a new openArchive keep it.
    QCOMPARE(zip.verifyArchive(), UnZip::Ok);
    zip.closeArchive();
    QCOMPARE(zip.openArchive(&second), UnZip::Ok);
    QCOMPARE(zip.verifyArchive(), UnZip::Ok);
}

void TestUnZipEncryption::encryptedEntryTooSmallForItsHeader_data()
{
    QTest::addColumn<int>("compressedSize");
    QTest::newRow("0") << 0;
    QTest::newRow("5") << 5;
    QTest::newRow("11") << 11;
}

void TestUnZipEncryption::encryptedEntryTooSmallForItsHeader()
{
    QFETCH(int, compressedSize);
    // The entry claims fewer bytes than its encryption header; a later entry follows it.
    TestEntry small = entry("small", "");
    small.password = "pw";
    ArchiveLayout l;
    QByteArray bytes =
        buildArchive({small, entry("z", testContent(100000, 1, ContentKind::Mixed))}, &l);
    // Rewrites the size recorded for entry 0 to the row's value; 0, 5 and 11 all fall short of the
    // 12-byte encryption header.
    declareCompressedSize(bytes, l, 0, quint32(compressedSize));

    qint64 readEnd = 0;
    QByteArray out;
    DebugLines debug;
    QCOMPARE(extractWatchingReads(bytes, "small", &readEnd, &out), UnZip::Corrupted);
    QCOMPARE(debug.lines, QStringList{"\"Unable to decrypt small\""});
    // The check bounds the read offset by the declared data end; for a size of 5 that is l.data[0]
    // + 5, so no byte of the following entry z is read.
    QVERIFY(readEnd <= l.data[0] + compressedSize);
    QVERIFY(out.isEmpty());
}

void TestUnZipEncryption::extractAllGoesOnAfterSkippedEntry()
{
    TestEntry locked = entry("b.txt", "locked");
    locked.password = "right";
    TestEntry tooSmall = entry("c.txt", "");
    tooSmall.password = "right";
    ArchiveLayout l;
    QByteArray bytes =
        buildArchive({entry("a.txt", "a"), locked, tooSmall, entry("d.txt", "d")}, &l);
    // An encrypted entry too small for its 12-byte header.
    declareCompressedSize(bytes, l, 2, 5);

    QTemporaryDir tmp;
    const QString path = writeFixture(tmp.filePath("a.zip"), bytes);
    UnZip zip;
    // Only b.txt and c.txt are encrypted, and both with "right", so this wrong password affects
    // just those two.
    zip.setPassword("wrong");
    QCOMPARE(zip.openArchive(path), UnZip::Ok);
    DebugLines debug;
    // extractFiles stops at b.txt and returns SkipEntry; d.txt, named after it, is never written.
    QCOMPARE(zip.extractFiles({"a.txt", "b.txt", "d.txt"}, tmp.filePath("out")), UnZip::SkipEntry);
    QVERIFY(!QFileInfo::exists(tmp.filePath("out/d.txt")));

    // The too-small c.txt gives Corrupted rather than SkipEntry, even though its password is also
    // wrong, and leaves no file.
    QCOMPARE(zip.extractFile("c.txt", tmp.filePath("out")), UnZip::Corrupted);
    QVERIFY(!QFileInfo::exists(tmp.filePath("out/c.txt")));

    debug.lines.clear();
    // extractAll goes on past the skipped b.txt but stops at the corrupted c.txt, logging both
    // decrypt failures and then the corruption; d.txt again stays unwritten, so out holds only
    // a.txt.
    QCOMPARE(zip.extractAll(tmp.filePath("out")), UnZip::Corrupted);
    QCOMPARE(debug.lines,
             QStringList({"\"Unable to decrypt b.txt\"", "\"Unable to decrypt c.txt\"",
                          "Corrupted entry \"c.txt\""}));
    QCOMPARE(treeOf(tmp.filePath("out")), QStringList{"a.txt"});

    // Without the damaged entry, the walk ends on the skipped one and says so.
    QByteArray lastSkipped = buildArchive({entry("a.txt", "a"), locked});
    QVERIFY(!writeFixture(path, lastSkipped).isEmpty());
    // The same reader is reopened on the rewritten file; now the last entry is a skipped one, and
    // extractAll returns SkipEntry instead of Ok.
    QCOMPARE(zip.openArchive(path), UnZip::Ok);
    QCOMPARE(zip.extractAll(tmp.filePath("out2")), UnZip::SkipEntry);
    QCOMPARE(treeOf(tmp.filePath("out2")), QStringList{"a.txt"});
    // SkipEntry has no text of its own and falls back to the generic message.
    QCOMPARE(UnZip::errorText(UnZip::SkipEntry), QString("Unknown error."));
}

QTEST_GUILESS_MAIN(TestUnZipEncryption)
#include "tst_unzip_encryption.moc"
