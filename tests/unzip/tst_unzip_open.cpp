/*
 * Covers opening and inspecting archives with UnZip. It checks the text for each ErrorCode, what a
 * reader without an archive answers, how central records become fileList and entryList, and which
 * records are passed over while opening. Archives come from the archive builder or from endRecord,
 * and some are patched with setU16 at offsets from ArchiveLayout. They are opened from QBuffers,
 * from paths or from caller-owned QFiles. Further tests check which kinds of file openArchive
 * accepts on Unix, whether the caller's device stays open, how destroying a device closes the
 * archive, and how flag bit 11 changes name and comment decoding.
 */
#include "unzip.h"
#include "unzip_p.h"
#include "archivebuilder.h"
#include "debuglines.h"
#include "pipewatchdog.h"
#include "testcontent.h"
#include "unziptestsupport.h"

#include <QtTest>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

class TestUnZipOpen : public QObject
{
    Q_OBJECT

private slots:
    void errorTextPerCode_data();
    void errorTextPerCode();
    void closedReaderAnswersNothing();
    void emptyArchiveOpensWithoutEntries();
    void entryListDescribesEntries();
    void openOnNameFailures_data();
    void openOnNameFailures();
    void onlyRegularFilesAreOpened_data();
    void onlyRegularFilesAreOpened();
    void archiveComment_data();
    void archiveComment();
    void passedOverRecords_data();
    void passedOverRecords();
    void duplicateNamesKeepTheLaterRecord();
    void entryCountDoesNotBoundTheWalk_data();
    void entryCountDoesNotBoundTheWalk();
    void callerDeviceStaysOpenAndOwnedFileCloses();
    void deviceDestructionClosesArchive();
    void utf8FlaggedNames_data();
    void utf8FlaggedNames();
};

void TestUnZipOpen::errorTextPerCode_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    const char* texts[] = {
        "ZIP operation completed successfully.",
        "Failed to initialize or load zlib library.",
        "zlib library error.",
        "Unable to create or open file.",
        "Partially corrupted archive. Some files might be extracted.",
        "Corrupted archive.",
        "Wrong password.",
        "No archive has been created yet.",
        "File or directory does not exist.",
        "File read error.",
        "File write error.",
        "File seek error.",
        "Unable to create a directory.",
        "Invalid device.",
        "Invalid or incompatible zip archive.",
        "Inconsistent headers. Archive might be corrupted.",
    };
    // Codes 0 to 15 each map to their own text, in the order of texts[]. SkipEntry,
    // SkipAllEncrypted, 18 and -1 all fall back to "Unknown error."
    for (int code = 0; code < 16; ++code)
        QTest::newRow(qPrintable(QString::number(code)))
            << code << QString::fromLatin1(texts[code]);
    QTest::newRow("SkipEntry") << int(UnZip::SkipEntry) << "Unknown error.";
    QTest::newRow("SkipAllEncrypted") << int(UnZip::SkipAllEncrypted) << "Unknown error.";
    QTest::newRow("18") << 18 << "Unknown error.";
    QTest::newRow("-1") << -1 << "Unknown error.";
}

void TestUnZipOpen::errorTextPerCode()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(UnZip::errorText(UnZip::ErrorCode(code)), text);
}

// Every query on a reader that never opened an archive: extraction calls return NoOpenArchive,
// even with a null device, the lists and comment are empty, and closeArchive may be called twice.
void TestUnZipOpen::closedReaderAnswersNothing()
{
    QTemporaryDir tmp;
    UnZip zip;
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QVERIFY(!zip.isOpen());
    QCOMPARE(zip.extractAll(tmp.path()), UnZip::NoOpenArchive);
    QCOMPARE(zip.verifyArchive(), UnZip::NoOpenArchive);
    QCOMPARE(zip.extractFile("a", tmp.path()), UnZip::NoOpenArchive);
    QCOMPARE(zip.extractFile("a", static_cast<QIODevice*>(nullptr)), UnZip::NoOpenArchive);
    QCOMPARE(zip.extractFiles({"a"}, tmp.path()), UnZip::NoOpenArchive);
    QVERIFY(zip.fileList().isEmpty());
    QVERIFY(zip.entryList().isEmpty());
    QVERIFY(zip.archiveComment().isEmpty());
    QVERIFY(!zip.contains("a"));
    zip.closeArchive();
    zip.closeArchive();
    QVERIFY(!zip.isOpen());
}

void TestUnZipOpen::emptyArchiveOpensWithoutEntries()
{
    QTemporaryDir tmp;
    QBuffer buffer;
    // An end record with no entries and no comment is an archive of just 22 bytes.
    buffer.setData(endRecord(0, 0, 0, QByteArray()));
    QCOMPARE(buffer.data().size(), 22);

    UnZip zip;
    QCOMPARE(zip.openArchive(&buffer), UnZip::Ok);
    QVERIFY(zip.isOpen());
    QVERIFY(zip.fileList().isEmpty());
    QVERIFY(zip.entryList().isEmpty());
    QVERIFY(!zip.contains("a"));
    const QString target = tmp.filePath("out");
    // With no entries, extractAll returns Ok without creating the target folder.
    QCOMPARE(zip.extractAll(target), UnZip::Ok);
    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(zip.extractFile("a", target), UnZip::FileNotFound);
    QCOMPARE(zip.extractFile("a", static_cast<QIODevice*>(nullptr)), UnZip::FileNotFound);
    // For the same unknown name, extractFiles returns Ok while extractFile returns FileNotFound.
    QCOMPARE(zip.extractFiles({"a"}, target), UnZip::Ok);

    // A count of 0 wins over central records that follow.
    QByteArray withRecords = buildArchive({entry("a.txt", "x")});
    // The end record sits kEndRecordSize bytes before the end, because there is no comment. Its
    // total-entries field is zeroed although one central record is present.
    setU16(withRecords, withRecords.size() - kEndRecordSize + EndRecordField::TotalEntries, 0);
    QBuffer second;
    second.setData(withRecords);
    QCOMPARE(zip.openArchive(&second), UnZip::Ok);
    QVERIFY(zip.fileList().isEmpty());
}

void TestUnZipOpen::entryListDescribesEntries()
{
    TestEntry b = entry("b", "bbbb", true);
    b.dosDate = 0x4198;
    b.dosTime = 0x7BA5;
    TestEntry dir = entry("a/");
    dir.comment = "dir comment";
    TestEntry ax = entry("a/x", "xx");
    ax.password = "pw";
    // fileList and entryList come back in byte order of the names rather than archive order: "Z\\"
    // sorts before "a/", and "b" comes last.
    TestEntry upper = entry("Z\\", "z");
    upper.dosDate = 0;
    QBuffer buffer;
    buffer.setData(buildArchive({b, dir, ax, upper}));

    UnZip zip;
    QCOMPARE(zip.openArchive(&buffer), UnZip::Ok);
    QCOMPARE(zip.fileList(), QStringList({"Z\\", "a/", "a/x", "b"}));
    QVERIFY(zip.contains("a/x"));
    // Name lookup in contains is case sensitive.
    QVERIFY(!zip.contains("A/X"));

    const QList<UnZip::ZipEntry> list = zip.entryList();
    QCOMPARE(list.size(), 4);
    QCOMPARE(list[0].type, UnZip::FileEntry); // a trailing backslash is no directory
    QVERIFY(!list[0].lastModified.isValid());
    QCOMPARE(list[1].filename, QString("a/"));
    QCOMPARE(list[1].type, UnZip::DirectoryEntry);
    QCOMPARE(list[1].comment, QString("dir comment"));
    QCOMPARE(list[2].encrypted, true);
    // The encrypted entry's compressed size includes its 12-byte encryption header: 2 + 12 = 14.
    QCOMPARE(list[2].compressedSize, quint32(2 + 12));
    QCOMPARE(list[2].uncompressedSize, quint32(2));
    // An entry without a comment gives a null string, not merely an empty one.
    QVERIFY(list[2].comment.isNull());
    QCOMPARE(list[3].compression, UnZip::Deflated);
    QCOMPARE(list[3].crc32, crcOf("bbbb"));
    // The DOS date and time become a local time, with no UTC conversion.
    QCOMPARE(list[3].lastModified, QDateTime(QDate(2012, 12, 24), QTime(15, 29, 10)));
    QCOMPARE(list[3].lastModified.timeSpec(), Qt::LocalTime);
    QCOMPARE(list[1].compression, UnZip::Stored);
}

void TestUnZipOpen::openOnNameFailures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<UnZip::ErrorCode>("expected");
    QTest::newRow("missing file") << "missing.zip" << UnZip::FileNotFound;
    // A directory gives OpenFailed, while a readable file that is no archive gives InvalidArchive.
    QTest::newRow("a directory") << "dir" << UnZip::OpenFailed;
    QTest::newRow("not an archive") << "text.txt" << UnZip::InvalidArchive;
}

void TestUnZipOpen::openOnNameFailures()
{
    QFETCH(QString, name);
    QFETCH(UnZip::ErrorCode, expected);
    QTemporaryDir tmp;
    QVERIFY(QDir(tmp.path()).mkdir("dir"));
    QVERIFY(!writeFixture(tmp.filePath("text.txt"), testContent(5000, 1, ContentKind::Mixed))
                 .isEmpty());
    QVERIFY(!writeFixture(tmp.filePath("good.zip"), buildArchive({entry("a", "a")})).isEmpty());

    UnZip zip;
    QCOMPARE(zip.openArchive(tmp.filePath("good.zip")), UnZip::Ok);
    // Each failed open after a good one leaves the reader closed with an empty list, not still on
    // good.zip.
    QCOMPARE(zip.openArchive(tmp.filePath(name)), expected);
    QVERIFY(!zip.isOpen());
    QVERIFY(zip.fileList().isEmpty());
}

void TestUnZipOpen::onlyRegularFilesAreOpened_data()
{
    QTest::addColumn<QString>("name");      // in the test's folder
    QTest::addColumn<bool>("unopenedFile"); // a caller's QFile not open yet, rather than the name
    QTest::addColumn<UnZip::ErrorCode>("expected");

    for (const bool unopenedFile : {false, true}) {
        const QString how = unopenedFile ? ", unopened file" : ", by name";
        auto row = [&](const char* what) -> QTestData& {
            return QTest::newRow(qPrintable(what + how));
        };
        // FIFOs and links to a FIFO or a character device are refused, whether given by name or as
        // an unopened QFile; a link to a regular archive is followed and opened.
        row("FIFO") << "fifo" << unopenedFile << UnZip::OpenFailed;
        row("link to a FIFO") << "fifo-link" << unopenedFile << UnZip::OpenFailed;
        row("link to a character device") << "null-link" << unopenedFile << UnZip::OpenFailed;
        row("link to an archive") << "good-link" << unopenedFile << UnZip::Ok;
    }
}

void TestUnZipOpen::onlyRegularFilesAreOpened()
{
#ifdef Q_OS_UNIX
    QFETCH(QString, name);
    QFETCH(bool, unopenedFile);
    QFETCH(UnZip::ErrorCode, expected);
    QTemporaryDir tmp;
    const QString fifo = tmp.filePath("fifo");
    // The FIFO is created with owner read and write permission; the test requires this call to
    // succeed.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QVERIFY(QFile::link(fifo, tmp.filePath("fifo-link")));
    QVERIFY(QFile::link("/dev/null", tmp.filePath("null-link")));
    QVERIFY(!writeFixture(tmp.filePath("good.zip"), buildArchive({entry("a", "a")})).isEmpty());
    QVERIFY(QFile::link(tmp.filePath("good.zip"), tmp.filePath("good-link")));

    UnZip zip;
    QFile file(tmp.filePath(name));
    DebugLines debug;
    // stop() returns true if the FIFO was opened, which fails the test. Opening a FIFO for reading
    // would otherwise wait for a writer.
    PipeWriterWatchdog watchdog(fifo);
    const UnZip::ErrorCode ec =
        unopenedFile ? zip.openArchive(&file) : zip.openArchive(tmp.filePath(name));
    QVERIFY2(!watchdog.stop(), "the FIFO was opened");
    QCOMPARE(ec, expected);
    QCOMPARE(zip.isOpen(), expected == UnZip::Ok);
    // The caller's QFile stays open only when it was the device used and the open succeeded.
    QCOMPARE(file.isOpen(), unopenedFile && expected == UnZip::Ok);
    const bool refusedDevice = unopenedFile && expected != UnZip::Ok;
    // Only a refused caller device logs the "Unable to open device for reading" line; a refusal by
    // name logs nothing.
    QCOMPARE(debug.lines,
             refusedDevice ? QStringList{"Unable to open device for reading"} : QStringList());
#else
    QSKIP("FIFOs and symbolic links are a POSIX matter");
#endif
}

void TestUnZipOpen::archiveComment_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("comment");

    // Comments of 1, 2 and 3 ASCII bytes, each read back unchanged.
    for (const QByteArray& c : {QByteArray("1"), QByteArray("12"), QByteArray("123")})
        QTest::newRow(qPrintable(QString("comment of %1 bytes").arg(c.size())))
            << buildArchive({entry("a", "a")}, nullptr, c) << QString::fromLatin1(c);
    // The comment ends at the first zero byte, so "abc\0def" reads as "abc".
    QTest::newRow("stops at zero byte")
        << buildArchive({entry("a", "a")}, nullptr, QByteArray("abc\0def", 7)) << "abc";
    // Comment bytes are decoded as UTF-8.
    QTest::newRow("utf-8 decoded") << buildArchive({entry("a", "a")}, nullptr, "gr\xc3\xbc\xc3\x9f")
                                   << QString::fromUtf8("gr\xc3\xbc\xc3\x9f");
    // An archive that is nothing but an end record at offset 0, followed by a 30-byte comment.
    QTest::newRow("end record at offset 0 with 30-byte comment")
        << endRecord(0, 0, 0, QByteArray(30, 'c')) << QString(30, 'c');
    // Bytes beyond the comment length recorded in the end record are not part of the comment.
    QTest::newRow("bytes after the comment are ignored")
        << buildArchive({entry("a", "a")}, nullptr, "ab") + "trailing"
        << "ab";
    // A single zero byte comes before the end record's signature.
    QTest::newRow("zero byte before signature")
        << QByteArray(1, '\0') + endRecord(0, 0, 1, "zz") << "zz";
}

void TestUnZipOpen::archiveComment()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, comment);
    QBuffer buffer;
    buffer.setData(bytes);
    UnZip zip;
    QCOMPARE(zip.openArchive(&buffer), UnZip::Ok);
    QCOMPARE(zip.archiveComment(), comment);
    zip.closeArchive();
    // Closing clears the comment.
    QVERIFY(zip.archiveComment().isEmpty());
}

void TestUnZipOpen::passedOverRecords_data()
{
    QTest::addColumn<TestEntry>("odd");
    QTest::addColumn<QString>("line");

    // Method 12 is refused while opening. The record still carries a name, an extra field and a
    // comment, all of which have to be stepped over so that the next record is found.
    TestEntry method12 = entry("m.txt", "m");
    method12.method = 12;
    method12.extra = "EXTRA";
    method12.comment = "comment";
    QTest::newRow("method 12 with name, extra and comment")
        << method12 << "Unsupported compression method. Skipping file.";
    TestEntry method12NoName = method12;
    method12NoName.name.clear();
    QTest::newRow("method 12 without name")
        << method12NoName << "Unsupported compression method. Skipping file.";
    TestEntry noName = entry("", "n");
    // An empty name is passed over with a message of its own.
    QTest::newRow("no name") << noName << "Skipping file with no name.";
    TestEntry v45 = entry("a.txt", "v");
    v45.versionNeeded = 45;
    // The required version is printed as major.minor below 100, so 45 shows as 4.5. From 100
    // upward it is printed as the plain number, so 200 and 0x80 show as 200 and 128.
    QTest::newRow("version 45") << v45
                                << "\"Unsupported PKZip version (4.5). Skipping file: a.txt\"";
    TestEntry v200 = entry("a.txt", "v");
    v200.versionNeeded = 200;
    QTest::newRow("version 200") << v200
                                 << "\"Unsupported PKZip version (200). Skipping file: a.txt\"";
    TestEntry v128 = entry("a.txt", "v");
    v128.versionNeeded = 0x80;
    QTest::newRow("version 0x80") << v128
                                  << "\"Unsupported PKZip version (128). Skipping file: a.txt\"";
}

void TestUnZipOpen::passedOverRecords()
{
    QFETCH(TestEntry, odd);
    QFETCH(QString, line);
    QBuffer buffer;
    buffer.setData(buildArchive({entry("0.txt", "zero"), odd, entry("z.txt", "last")}));
    UnZip zip;
    DebugLines debug;
    QCOMPARE(zip.openArchive(&buffer), UnZip::Ok);
    // There is exactly one line for the passed-over record, and z.txt after it is listed and
    // extracts correctly.
    QCOMPARE(debug.lines, QStringList{line});
    QCOMPARE(zip.fileList(), QStringList({"0.txt", "z.txt"}));
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QCOMPARE(zip.extractFile("z.txt", &out), UnZip::Ok);
    QCOMPARE(out.data(), QByteArray("last"));
}

// Two records share one name. Only one name is listed, and both its size of 7 and its data come
// from the second record.
void TestUnZipOpen::duplicateNamesKeepTheLaterRecord()
{
    QBuffer buffer;
    buffer.setData(buildArchive({entry("same", "first"), entry("same", "second!")}));
    UnZip zip;
    QCOMPARE(zip.openArchive(&buffer), UnZip::Ok);
    QCOMPARE(zip.fileList(), QStringList{"same"});
    QCOMPARE(zip.entryList().first().uncompressedSize, quint32(7));
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QCOMPARE(zip.extractFile("same", &out), UnZip::Ok);
    QCOMPARE(out.data(), QByteArray("second!"));
}

void TestUnZipOpen::entryCountDoesNotBoundTheWalk_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("count 1 for 2 records") << 1;
    QTest::newRow("count 5 for 2 records") << 5;
}

void TestUnZipOpen::entryCountDoesNotBoundTheWalk()
{
    QFETCH(int, count);
    ArchiveLayout l;
    QByteArray bytes = buildArchive({entry("a", "a"), entry("b", "b")}, &l);
    // Both entry-count fields are set to a count that is wrong for the 2 records present. Unlike a
    // count of 0, neither 1 nor 5 changes the list, which holds exactly a and b.
    setU16(bytes, l.end + EndRecordField::EntriesOnDisk, quint16(count));
    setU16(bytes, l.end + EndRecordField::TotalEntries, quint16(count));
    QBuffer buffer;
    buffer.setData(bytes);
    UnZip zip;
    QCOMPARE(zip.openArchive(&buffer), UnZip::Ok);
    QCOMPARE(zip.fileList(), QStringList({"a", "b"}));
}

void TestUnZipOpen::callerDeviceStaysOpenAndOwnedFileCloses()
{
    QTemporaryDir tmp;
    const QString path = writeFixture(tmp.filePath("a.zip"), buildArchive({entry("a", "a")}));
    QFile file(path);
    {
        UnZip zip;
        QCOMPARE(zip.openArchive(&file), UnZip::Ok); // opened for reading by the reader
        QVERIFY(file.isOpen());
        QCOMPARE(file.openMode(), QIODevice::ReadOnly);
        zip.closeArchive();
        // Closing leaves the caller's device open.
        QVERIFY(file.isOpen());
        QCOMPARE(zip.openArchive(&file), UnZip::Ok);
    }
    // Destroying the reader while the archive was open also leaves the caller's file open.
    QVERIFY(file.isOpen());

    UnZip zip;
    QCOMPARE(zip.openArchive(path), UnZip::Ok);
    QCOMPARE(zip.openArchive(&file), UnZip::Ok); // the own file is dropped without leaking
    QFile missing(tmp.filePath("missing.zip"));
    DebugLines debug;
    // A caller QFile that cannot be opened gives OpenFailed and one debug line; a null device
    // gives InvalidDevice and logs the error text.
    QCOMPARE(zip.openArchive(&missing), UnZip::OpenFailed);
    QCOMPARE(debug.lines, QStringList{"Unable to open device for reading"});
    QCOMPARE(zip.openArchive(static_cast<QIODevice*>(nullptr)), UnZip::InvalidDevice);
    QCOMPARE(debug.lines.last(), QString("Invalid device."));
    // After these failed opens the reader is closed, although it held an open archive before them.
    QVERIFY(!zip.isOpen());
}

void TestUnZipOpen::deviceDestructionClosesArchive()
{
    auto* buffer = new QBuffer;
    buffer->setData(buildArchive({entry("a", "a")}));
    UnZip zip;
    QCOMPARE(zip.openArchive(buffer), UnZip::Ok);
    DebugLines debug;
    // Deleting the device under the open reader closes the archive and logs exactly one line.
    delete buffer;
    QCOMPARE(debug.lines, QStringList{"Unexpected device destruction detected."});
    QVERIFY(!zip.isOpen());
    QVERIFY(zip.fileList().isEmpty());

    // After closing, a later destruction goes unheard.
    QBuffer other;
    other.setData(buildArchive({entry("a", "a")}));
    {
        QBuffer gone;
        gone.setData(other.data());
        QCOMPARE(zip.openArchive(&gone), UnZip::Ok);
        // Opening other takes the reader off gone first, so destroying gone at the end of the
        // block is not reported, and the reader stays open on other.
        QCOMPARE(zip.openArchive(&other), UnZip::Ok);
    }
    QCOMPARE(debug.lines.size(), 1);
    QVERIFY(zip.isOpen());
}

void TestUnZipOpen::utf8FlaggedNames_data()
{
    QTest::addColumn<bool>("flagged");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("comment");
    const QString cafe = QString::fromUtf8("caf\xc3\xa9.txt");
    QTest::newRow("flagged: UTF-8") << true << cafe << QString::fromUtf8("\xc3\xa9t\xc3\xa9");
    // Without the flag the same bytes are read as Latin-1, one character per byte.
    QTest::newRow("unflagged: Latin-1") << false << QString::fromLatin1("caf\xc3\xa9.txt")
                                        << QString::fromLatin1("\xc3\xa9t\xc3\xa9");
}

void TestUnZipOpen::utf8FlaggedNames()
{
    QFETCH(bool, flagged);
    QFETCH(QString, name);
    QFETCH(QString, comment);
    TestEntry e = entry("caf\xc3\xa9.txt", "coffee", true);
    e.comment = "\xc3\xa9t\xc3\xa9";
    // Bit 11 (0x0800) of the general-purpose flags marks both the name and the comment as UTF-8.
    e.moreFlags = flagged ? 0x0800 : 0;
    QBuffer buffer;
    buffer.setData(buildArchive({e}));
    UnZip zip;
    QCOMPARE(zip.openArchive(&buffer), UnZip::Ok);
    QCOMPARE(zip.fileList(), QStringList{name});
    QCOMPARE(zip.entryList().first().comment, comment);

    QTemporaryDir tmp;
    QCOMPARE(zip.extractAll(tmp.path()), UnZip::Ok);
    // In either case the file on disk carries the decoded name.
    QCOMPARE(readFile(tmp.filePath(name)), QByteArray("coffee"));
}

QTEST_GUILESS_MAIN(TestUnZipOpen)
#include "tst_unzip_open.moc"
