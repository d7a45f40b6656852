/*
 * Tests UnZip against archives built in memory by buildArchive. Its ArchiveLayout gives the
 * offsets of every local header, data block and central record, so rows can patch single fields
 * afterwards. The bytes reach the reader through QBuffer, a real file, or FailsAtPositionBuffer,
 * which fails a seek or read at a chosen position. DebugLines collects the reader's debug output
 * so exact messages can be compared. Cases run from opening and the entry list through extraction,
 * passwords and header checks to placement on disk, links, existing files and random damage.
 */
#include "unzip.h"
#include "unzip_p.h"
#include "zipcrypto_p.h"
#include "archivebuilder.h"
#include "debuglines.h"
#include "faultydevices.h"
#include "testcontent.h"
#include "ziptime.h"

#include <QtTest>

#include <functional>

#include <zlib.h>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

using Damage = std::function<void(QByteArray&, const ArchiveLayout&)>;
// A Damage step receives the built bytes and their layout and edits them in place before the
// reader sees them.
Q_DECLARE_METATYPE(Damage)
// Prepares a target folder (first argument) and a folder outside it (second).
using Setup = std::function<void(const QString&, const QString&)>;
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(UnZip::ErrorCode)
Q_DECLARE_METATYPE(UnZip::ExtractionOptions)
Q_DECLARE_METATYPE(TestEntry)

namespace {

// Declares another compressed size for entry `index` in both of its headers.
void declareCompressedSize(QByteArray& bytes, const ArchiveLayout& l, int index, quint32 size)
{
    // Both headers get the new size so they still agree and the header comparison passes. Only the
    // declared length changes, never the data itself.
    setU32(bytes, l.local[index] + LocalHeaderField::CompressedSize, size);
    setU32(bytes, l.central[index] + CentralRecordField::CompressedSize, size);
}

// The local header and data of a one-entry archive holding `name`, to be quoted inside
// another entry's data.
QByteArray localRecordOf(const QByteArray& name, const QByteArray& content)
{
    ArchiveLayout l;
    // left(centralStart) keeps the local header and data and drops the central directory and end
    // record.
    return buildArchive({entry(name, content)}, &l).left(l.centralStart);
}

// Entry a, the central directory, then entry b's record and the end record: b lies after the
// directory, and its data runs `overrun` bytes over the end record, which its content quotes so
// that its CRC holds. With `inComment`, b's record is the archive comment instead.
QByteArray entryAfterTheDirectory(int overrun, bool inComment = false)
{
    const QByteArray aRecord = localRecordOf("a", "alpha");
    const quint32 directoryOffset = quint32(aRecord.size());
    // Each of the two central records has a one-byte name and no extra field or comment, so each
    // takes kCentralRecordSize + 1 bytes.
    const quint32 directorySize = 2 * (kCentralRecordSize + 1);
    // The end record is built first so that b's content can quote its leading overrun bytes.
    const QByteArray end = endRecord(2, directorySize, directoryOffset, QByteArray());
    ArchiveLayout l;
    const QByteArray built =
        buildArchive({entry("a", "alpha"), entry("b", "bee" + end.left(overrun))}, &l);
    QByteArray directory = built.mid(l.centralStart, l.end - l.centralStart);
    // b's header goes right after the directory, or, with inComment, after the end record's fixed
    // part, where the comment bytes begin.
    const int bOffset = int(directoryOffset + directorySize) + (inComment ? kEndRecordSize : 0);
    // The copied directory starts at 0, so b's record lies at its built offset minus centralStart.
    setU32(directory, l.central[1] - l.centralStart + CentralRecordField::LocalHeaderOffset,
           quint32(bOffset));
    const QByteArray bRecord = built.mid(l.local[1], l.centralStart - l.local[1]);
    if (inComment)
        return aRecord + directory + endRecord(2, directorySize, directoryOffset, bRecord);
    // b is stored, so the last overrun bytes of its record are the quoted start of the end record.
    // Dropping them and appending the end record lets those bytes serve as both. With overrun
    // kEndRecordSize, the whole end record is the tail of b's data.
    return aRecord + directory + bRecord.left(bRecord.size() - overrun) + end;
}

// A password other than `right` that still passes the one-byte check of the encryption header
// at `header`, as about one in 256 do.
QString wrongPasswordPassingTheCheck(const char* header, int checkByte)
{
    // Candidates "wrong0", "wrong1" and onward are tried until one passes, with the keys set up
    // afresh for each; the loop has no other exit.
    for (int i = 0;; ++i) {
        const QString password = QStringLiteral("wrong%1").arg(i);
        quint32 keys[3];
        initKeys(password, keys, crcTable());
        const auto* bytes = reinterpret_cast<const unsigned char*>(header);
        if (decryptHeaderCheckByte(keys, crcTable(), bytes) == checkByte)
            return password;
    }
}

// Extracts one entry into memory through an unbuffered device with the password "pw", and
// tells how far the archive was read after its opening.
UnZip::ErrorCode extractWatchingReads(const QByteArray& bytes, const QString& name, qint64* readEnd,
                                      QByteArray* output)
{
    FailsAtPositionBuffer buffer;
    buffer.setData(bytes);
    // Unbuffered keeps QIODevice from reading ahead, so readEnd reflects only what the reader
    // asked for.
    buffer.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    UnZip zip;
    zip.setPassword("pw");
    const UnZip::ErrorCode opened = zip.openArchive(&buffer);
    if (opened != UnZip::Ok)
        return opened;
    // Reset after opening so that only the extraction's reads count. A failed open has already
    // returned, leaving readEnd and output as the caller set them.
    buffer.readEnd = 0;
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    const UnZip::ErrorCode ec = zip.extractFile(name, &out);
    *readEnd = buffer.readEnd;
    *output = out.data();
    return ec;
}

} // namespace

class TestUnZip : public QObject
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
    void openingFailures_data();
    void openingFailures();
    void archiveComment_data();
    void archiveComment();
    void passedOverRecords_data();
    void passedOverRecords();
    void duplicateNamesKeepTheLaterRecord();
    void entryCountDoesNotBoundTheWalk_data();
    void entryCountDoesNotBoundTheWalk();
    void partiallyCorruptedArchiveStillExtracts();
    void overlappingEntriesAreRefused_data();
    void overlappingEntriesAreRefused();
    void dataRunningIntoTheNextRecordIsCorrupted();
    void entriesPastFourGiB_data();
    void entriesPastFourGiB();
    void callerDeviceStaysOpenAndOwnedFileCloses();
    void deviceDestructionClosesArchive();

    void extractsStoredAndDeflatedEntries_data();
    void extractsStoredAndDeflatedEntries();
    void entryDataFailures_data();
    void entryDataFailures();
    void archiveCutWhileOpen_data();
    void archiveCutWhileOpen();
    void localHeaderCheckedOncePerOpen();
    void readingStopsAtTheEntrysLastByte_data();
    void readingStopsAtTheEntrysLastByte();
    void outputCappedAtDeclaredSize_data();
    void outputCappedAtDeclaredSize();
    void passwords_data();
    void passwords();
    void passwordServesNextArchive();
    void encryptedEntryTooSmallForItsHeader_data();
    void encryptedEntryTooSmallForItsHeader();
    void extractAllGoesOnAfterSkippedEntry();

    void extractionPlacement_data();
    void extractionPlacement();
    void pathTraversalIsRejected_data();
    void pathTraversalIsRejected();
    void directoryCreationFailures_data();
    void directoryCreationFailures();
    void outputFileCannotBeOpened();
    void utf8FlaggedNames_data();
    void utf8FlaggedNames();
#ifndef Q_OS_WIN
    void linksAndSpecialFilesAreRefused_data();
    void linksAndSpecialFilesAreRefused();
    void executeBitsOfUnixEntries_data();
    void executeBitsOfUnixEntries();
#endif
    void failureBeforeTheDataLeavesAnExistingFile_data();
    void failureBeforeTheDataLeavesAnExistingFile();
    void existingFileReplacedOnlyByAGoodEntry_data();
    void existingFileReplacedOnlyByAGoodEntry();
    void archiveExtractsOverItself();
    void extractionFailingHalfway();
    void extractFilesStopsAtFirstFailure();
    void invalidDateLeavesFileWithoutTime();
    void extractedFileGetsEntryTime();
    void verifyOnlyCreatesNothing();
    void damagedArchivesNeverEscapeTheTarget();
};

void TestUnZip::errorTextPerCode_data()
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
    // Rows 0 to 15 take their text by index, so the array must keep the order of those ErrorCode
    // values. The skip codes and values outside the range, such as 18 and -1, all give "Unknown
    // error.".
    for (int code = 0; code < 16; ++code)
        QTest::newRow(qPrintable(QString::number(code)))
            << code << QString::fromLatin1(texts[code]);
    QTest::newRow("SkipEntry") << int(UnZip::SkipEntry) << "Unknown error.";
    QTest::newRow("SkipAllEncrypted") << int(UnZip::SkipAllEncrypted) << "Unknown error.";
    QTest::newRow("18") << 18 << "Unknown error.";
    QTest::newRow("-1") << -1 << "Unknown error.";
}

void TestUnZip::errorTextPerCode()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(UnZip::errorText(UnZip::ErrorCode(code)), text);
}

// Every call on a reader with no archive gives NoOpenArchive or an empty answer, even with a null
// device. The open check therefore comes before the device check. Closing twice leaves the reader
// closed.
void TestUnZip::closedReaderAnswersNothing()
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

void TestUnZip::emptyArchiveOpensWithoutEntries()
{
    QTemporaryDir tmp;
    QBuffer buffer;
    buffer.setData(endRecord(0, 0, 0, QByteArray()));
    // 22 bytes: an end record without a comment and nothing else.
    QCOMPARE(buffer.data().size(), 22);

    UnZip zip;
    QCOMPARE(zip.openArchive(&buffer), UnZip::Ok);
    QVERIFY(zip.isOpen());
    QVERIFY(zip.fileList().isEmpty());
    QVERIFY(zip.entryList().isEmpty());
    QVERIFY(!zip.contains("a"));
    const QString target = tmp.filePath("out");
    // Ok with no entries, and the target directory is not even created.
    QCOMPARE(zip.extractAll(target), UnZip::Ok);
    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(zip.extractFile("a", target), UnZip::FileNotFound);
    QCOMPARE(zip.extractFile("a", static_cast<QIODevice*>(nullptr)), UnZip::FileNotFound);
    // extractFiles passes over names it does not find, whereas extractFile reports FileNotFound.
    QCOMPARE(zip.extractFiles({"a"}, target), UnZip::Ok);

    // A count of 0 wins over central records that follow.
    QByteArray withRecords = buildArchive({entry("a.txt", "x")});
    // Only the end record's total count is zeroed. The central record still follows, yet no entry
    // is listed, so a count of 0 is taken at its word.
    setU16(withRecords, withRecords.size() - kEndRecordSize + EndRecordField::TotalEntries, 0);
    QBuffer second;
    second.setData(withRecords);
    QCOMPARE(zip.openArchive(&second), UnZip::Ok);
    QVERIFY(zip.fileList().isEmpty());
}

void TestUnZip::entryListDescribesEntries()
{
    TestEntry b = entry("b", "bbbb", true);
    b.dosDate = 0x4198;
    b.dosTime = 0x7BA5;
    TestEntry dir = entry("a/");
    dir.comment = "dir comment";
    TestEntry ax = entry("a/x", "xx");
    ax.password = "pw";
    TestEntry upper = entry("Z\\", "z");
    upper.dosDate = 0;
    QBuffer buffer;
    buffer.setData(buildArchive({b, dir, ax, upper}));

    UnZip zip;
    QCOMPARE(zip.openArchive(&buffer), UnZip::Ok);
    // Names are sorted by code unit: uppercase 'Z' comes before 'a', and entryList below follows
    // the same order.
    QCOMPARE(zip.fileList(), QStringList({"Z\\", "a/", "a/x", "b"}));
    QVERIFY(zip.contains("a/x"));
    QVERIFY(!zip.contains("A/X"));

    const QList<UnZip::ZipEntry> list = zip.entryList();
    QCOMPARE(list.size(), 4);
    QCOMPARE(list[0].type, UnZip::FileEntry); // a trailing backslash is no directory
    // A date of 0 is not a valid date, so lastModified stays invalid.
    QVERIFY(!list[0].lastModified.isValid());
    QCOMPARE(list[1].filename, QString("a/"));
    QCOMPARE(list[1].type, UnZip::DirectoryEntry);
    QCOMPARE(list[1].comment, QString("dir comment"));
    QCOMPARE(list[2].encrypted, true);
    // Two stored bytes plus the 12-byte encryption header.
    QCOMPARE(list[2].compressedSize, quint32(2 + 12));
    QCOMPARE(list[2].uncompressedSize, quint32(2));
    // Without a comment the field is a null string, not just an empty one.
    QVERIFY(list[2].comment.isNull());
    QCOMPARE(list[3].compression, UnZip::Deflated);
    QCOMPARE(list[3].crc32, crcOf("bbbb"));
    QCOMPARE(list[3].lastModified, QDateTime(QDate(2012, 12, 24), QTime(15, 29, 10)));
    QCOMPARE(list[3].lastModified.timeSpec(), Qt::LocalTime);
    QCOMPARE(list[1].compression, UnZip::Stored);
}

void TestUnZip::openOnNameFailures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<UnZip::ErrorCode>("expected");
    QTest::newRow("missing file") << "missing.zip" << UnZip::FileNotFound;
    QTest::newRow("a directory") << "dir" << UnZip::OpenFailed;
    QTest::newRow("not an archive") << "text.txt" << UnZip::InvalidArchive;
}

void TestUnZip::openOnNameFailures()
{
    QFETCH(QString, name);
    QFETCH(UnZip::ErrorCode, expected);
    QTemporaryDir tmp;
    QVERIFY(QDir(tmp.path()).mkdir("dir"));
    QVERIFY(!writeFixture(tmp.filePath("text.txt"), testContent(5000, 1, ContentKind::Mixed))
                 .isEmpty());
    QVERIFY(!writeFixture(tmp.filePath("good.zip"), buildArchive({entry("a", "a")})).isEmpty());

    UnZip zip;
    // A good archive is opened first, so each row also shows that a failed open leaves nothing of
    // the previous archive open.
    QCOMPARE(zip.openArchive(tmp.filePath("good.zip")), UnZip::Ok);
    QCOMPARE(zip.openArchive(tmp.filePath(name)), expected);
    QVERIFY(!zip.isOpen());
    QVERIFY(zip.fileList().isEmpty());
}

void TestUnZip::openingFailures_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // A fault position of -1 means no fault. Rows with a fault read through FailsAtPositionBuffer,
    // the others through a real file.
    QTest::addColumn<qint64>("failSeekAt");
    QTest::addColumn<qint64>("failReadAt");
    QTest::addColumn<UnZip::ErrorCode>("expected");
    QTest::addColumn<QStringList>("lines");

    ArchiveLayout l;
    const QByteArray good = buildArchive({entry("a.txt", "alpha"), entry("b.txt", "beta")}, &l);
    const QByteArray endOnly = endRecord(0, 0, 0, QByteArray());
    const QStringList none;

    // One byte short of a whole end record.
    QTest::newRow("21 bytes") << endOnly.left(21) << qint64(-1) << qint64(-1)
                              << UnZip::InvalidArchive << none;
    QTest::newRow("no end record signature")
        << testContent(3000, 1, ContentKind::Mixed) << qint64(-1) << qint64(-1)
        << UnZip::InvalidArchive << none;
    // Bytes 20 and 21 hold the comment length, set here to 5 with no comment bytes after them.
    QTest::newRow("end record in last 22 bytes claims a comment")
        << QByteArray(endOnly).replace(20, 2, "\x05\x00", 2) << qint64(-1) << qint64(-1)
        << UnZip::ReadFailed << none;

    // Three comment bytes but a declared length of 10.
    QByteArray shortComment = endRecord(0, 0, 0, "abc");
    setU16(shortComment, EndRecordField::CommentLength, 10);
    QTest::newRow("comment shorter than its length")
        << shortComment << qint64(-1) << qint64(-1) << UnZip::ReadFailed << none;

    // The reader seeks to the last 22 bytes first, and a failure of that seek is reported as such.
    QTest::newRow("seek to last 22 bytes fails")
        << good << qint64(good.size() - 22) << qint64(-1) << UnZip::SeekFailed << none;
    // The three-byte comment moves the end record off the last 22 bytes, so the reader has to
    // search back for it.
    const QByteArray commented = buildArchive({entry("a.txt", "alpha")}, nullptr, "xyz");
    QTest::newRow("seek during search fails")
        << commented << qint64(0) << qint64(-1) << UnZip::SeekFailed << none;
    // A read failure during the search comes out as no archive found, not as a read failure.
    QTest::newRow("read error during search")
        << commented << qint64(-1) << qint64(0) << UnZip::InvalidArchive << none;
    QTest::newRow("seek to central directory fails")
        << good << qint64(l.centralStart) << qint64(-1) << UnZip::SeekFailed << none;

    const QStringList closing{"Corrupted or invalid zip archive. Closing."};
    // Two entries promised at offset 0, where only the end record itself stands.
    QTest::newRow("end record promises entries, directory holds none")
        << endRecord(2, 0, 0, QByteArray()) << qint64(-1) << qint64(-1) << UnZip::Corrupted
        << closing;
    QByteArray atLocalHeader = good;
    setU32(atLocalHeader, l.end + EndRecordField::CentralDirectoryOffset, 0);
    QTest::newRow("central directory offset points at a local header")
        << atLocalHeader << qint64(-1) << qint64(-1) << UnZip::Corrupted << closing;

    QByteArray beyond = good;
    setU32(beyond, l.end + EndRecordField::CentralDirectoryOffset, quint32(good.size() + 100));
    QTest::newRow("central directory offset beyond the end")
        << beyond << qint64(-1) << qint64(-1) << UnZip::Corrupted
        << QStringList{"Corrupted or invalid zip archive. Closing."};

    // The end record moved in front of the central directory, which is then cut.
    const QByteArray central = good.mid(l.centralStart, l.end - l.centralStart);
    // The end record moves in front of the directory and points 22 bytes past its own start, where
    // the directory now begins. Nothing follows the directory, so the backward search finds this
    // record.
    const QByteArray endFirst = good.left(l.centralStart)
        + endRecord(2, quint32(central.size()), quint32(l.centralStart + 22), QByteArray());
    const int secondRecord = l.central[1] - l.centralStart;
    // Cut 20 bytes into the second record's fixed part.
    QTest::newRow("central record cut in its fixed part")
        << endFirst + central.left(secondRecord + 20) << qint64(-1) << qint64(-1)
        << UnZip::ReadFailed << none;
    // Cut two bytes short, inside the last record's name.
    QTest::newRow("central record cut in its name")
        << endFirst + central.left(central.size() - 2) << qint64(-1) << qint64(-1)
        << UnZip::ReadFailed << none;

    TestEntry commentedEntry = entry("c.txt", "c");
    commentedEntry.comment = "entry comment";
    ArchiveLayout cl;
    const QByteArray withComment = buildArchive({commentedEntry}, &cl);
    const QByteArray cCentral = withComment.mid(cl.centralStart, cl.end - cl.centralStart);
    // A declared directory size of 0 does not keep the record from being read; the cut comment is
    // what fails it.
    QTest::newRow("central record cut in its comment") << withComment.left(cl.centralStart)
            + endRecord(1, 0, quint32(cl.centralStart + 22), QByteArray())
            + cCentral.left(cCentral.size() - 3) << qint64(-1)
                                                       << qint64(-1) << UnZip::ReadFailed << none;

    // A record's extra field is read over; only when that read fails is it sought past.
    TestEntry extra = entry("e.txt", "e");
    extra.extra = QByteArray(8, 'E');
    ArchiveLayout el;
    const QByteArray withExtra = buildArchive({extra, entry("z", "z")}, &el);
    // The name "e.txt" is 5 bytes, so the extra field starts 5 bytes after the fixed part. The
    // read fails at the field's start, and the fallback seek fails at its end, 8 bytes later.
    const qint64 extraStart = el.central[0] + kCentralRecordSize + 5;
    QTest::newRow("passing over extra field fails")
        << withExtra << extraStart + 8 << extraStart << UnZip::SeekFailed << none;

    // A method-12 record is skipped, but its extra field is passed over the same way, after the
    // skip message.
    TestEntry method12 = extra;
    method12.method = 12;
    ArchiveLayout ml;
    const QByteArray skipped = buildArchive({method12, entry("z", "z")}, &ml);
    const qint64 skippedExtraStart = ml.central[0] + kCentralRecordSize + 5;
    QTest::newRow("passing over skipped record fails")
        << skipped << skippedExtraStart + 8 << skippedExtraStart << UnZip::SeekFailed
        << QStringList{"Unsupported compression method. Skipping file."};
}

void TestUnZip::openingFailures()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, failSeekAt);
    QFETCH(qint64, failReadAt);
    QFETCH(UnZip::ErrorCode, expected);
    QFETCH(QStringList, lines);

    // A real file unless a fault is injected: seeking past its end behaves as on disk.
    QTemporaryDir tmp;
    QFile file(writeFixture(tmp.filePath("a.zip"), bytes));
    QVERIFY(file.open(QIODevice::ReadOnly));
    FailsAtPositionBuffer faulty;
    faulty.setData(bytes);
    faulty.open(QIODevice::ReadOnly);
    faulty.failSeekAt = failSeekAt;
    faulty.failReadAt = failReadAt;
    QIODevice* device =
        failSeekAt >= 0 || failReadAt >= 0 ? static_cast<QIODevice*>(&faulty) : &file;

    UnZip zip;
    DebugLines debug;
    QCOMPARE(zip.openArchive(device), expected);
    QCOMPARE(debug.lines, lines);
    QVERIFY(!zip.isOpen());
    QVERIFY(zip.fileList().isEmpty());
    // The caller's device stays open after a failed open.
    QVERIFY(device->isOpen());
}

void TestUnZip::archiveComment_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("comment");

    // Comments of 1 to 3 bytes put the end record at different distances from the file's end.
    for (const QByteArray& c : {QByteArray("1"), QByteArray("12"), QByteArray("123")})
        QTest::newRow(qPrintable(QString("comment of %1 bytes").arg(c.size())))
            << buildArchive({entry("a", "a")}, nullptr, c) << QString::fromLatin1(c);
    QTest::newRow("stops at zero byte")
        << buildArchive({entry("a", "a")}, nullptr, QByteArray("abc\0def", 7)) << "abc";
    QTest::newRow("utf-8 decoded") << buildArchive({entry("a", "a")}, nullptr, "gr\xc3\xbc\xc3\x9f")
                                   << QString::fromUtf8("gr\xc3\xbc\xc3\x9f");
    // The record is not within the last 22 bytes, and nothing stands before it.
    QTest::newRow("end record at offset 0 with 30-byte comment")
        << endRecord(0, 0, 0, QByteArray(30, 'c')) << QString(30, 'c');
    // The comment length decides; the bytes after it belong to nothing.
    QTest::newRow("bytes after the comment are ignored")
        << buildArchive({entry("a", "a")}, nullptr, "ab") + "trailing"
        << "ab";
    // A directory offset of 1 passes over the leading zero byte, and there are no entries to read
    // there.
    QTest::newRow("zero byte before signature")
        << QByteArray(1, '\0') + endRecord(0, 0, 1, "zz") << "zz";
}

void TestUnZip::archiveComment()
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

void TestUnZip::passedOverRecords_data()
{
    QTest::addColumn<TestEntry>("odd");
    QTest::addColumn<QString>("line");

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
    QTest::newRow("no name") << noName << "Skipping file with no name.";
    TestEntry v45 = entry("a.txt", "v");
    v45.versionNeeded = 45;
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

void TestUnZip::passedOverRecords()
{
    QFETCH(TestEntry, odd);
    QFETCH(QString, line);
    QBuffer buffer;
    // The odd record sits between two good ones. Opening gives exactly one message for it, lists
    // only the good names, and still extracts the record after it. The expected lines print
    // version 45 as "4.5" but 128 and 200 as plain numbers.
    buffer.setData(buildArchive({entry("0.txt", "zero"), odd, entry("z.txt", "last")}));
    UnZip zip;
    DebugLines debug;
    QCOMPARE(zip.openArchive(&buffer), UnZip::Ok);
    QCOMPARE(debug.lines, QStringList{line});
    QCOMPARE(zip.fileList(), QStringList({"0.txt", "z.txt"}));
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QCOMPARE(zip.extractFile("z.txt", &out), UnZip::Ok);
    QCOMPARE(out.data(), QByteArray("last"));
}

void TestUnZip::duplicateNamesKeepTheLaterRecord()
{
    QBuffer buffer;
    // Of two records with one name, the later one's size and data are served: "second!" is 7
    // bytes.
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

void TestUnZip::entryCountDoesNotBoundTheWalk_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("count 1 for 2 records") << 1;
    QTest::newRow("count 5 for 2 records") << 5;
}

void TestUnZip::entryCountDoesNotBoundTheWalk()
{
    QFETCH(int, count);
    ArchiveLayout l;
    QByteArray bytes = buildArchive({entry("a", "a"), entry("b", "b")}, &l);
    // Counts of 1 and 5 for two records: every record is walked either way, unlike a count of 0,
    // which yields no entries.
    setU16(bytes, l.end + EndRecordField::EntriesOnDisk, quint16(count));
    setU16(bytes, l.end + EndRecordField::TotalEntries, quint16(count));
    QBuffer buffer;
    buffer.setData(bytes);
    UnZip zip;
    QCOMPARE(zip.openArchive(&buffer), UnZip::Ok);
    QCOMPARE(zip.fileList(), QStringList({"a", "b"}));
}

void TestUnZip::partiallyCorruptedArchiveStillExtracts()
{
    // A file cut after its second central record loses its end record too; an end
    // record standing before the central directory is still found.
    ArchiveLayout l;
    const QByteArray good = buildArchive(
        {entry("a.txt", "alpha"), entry("b.txt", testContent(3000, 1, ContentKind::Mixed), true)},
        &l);
    const QByteArray central = good.mid(l.centralStart, l.end - l.centralStart);
    // The copied end record stands before the directory, claims 5 entries for two, and points 22
    // bytes past its start. Opening reports PartiallyCorrupted but lists and extracts both
    // entries.
    const QByteArray bytes = good.left(l.centralStart)
        + endRecord(5, quint32(central.size()), quint32(l.centralStart + 22), QByteArray())
        + central;

    QTemporaryDir tmp;
    const QString path = writeFixture(tmp.filePath("p.zip"), bytes);
    UnZip zip;
    DebugLines debug;
    QCOMPARE(zip.openArchive(path), UnZip::PartiallyCorrupted);
    QCOMPARE(debug.lines, QStringList{"Corrupted zip archive. Some files might be extracted."});
    QVERIFY(zip.isOpen());
    QCOMPARE(zip.fileList(), QStringList({"a.txt", "b.txt"}));
    QCOMPARE(zip.extractAll(tmp.filePath("out")), UnZip::Ok);
    QCOMPARE(readFile(tmp.filePath("out/b.txt")), testContent(3000, 1, ContentKind::Mixed));

    // The same file cut right after the second record, with its end record lost.
    QVERIFY(!writeFixture(path, good.left(l.end)).isEmpty());
    // Cut at the end record's start, no signature is left to find.
    QCOMPARE(zip.openArchive(path), UnZip::InvalidArchive);
}

void TestUnZip::overlappingEntriesAreRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<UnZip::ErrorCode>("expected");

    // a's data quotes b's local header and data.
    ArchiveLayout l;
    // a's data is "x" followed by b's whole local record, so a well-formed local header for b lies
    // at a's data + 1.
    const QByteArray quoting =
        buildArchive({entry("a", "x" + localRecordOf("b", "bee")), entry("b", "bee")}, &l);
    // Points b's central record elsewhere and leaves a's header and data untouched.
    auto pointB = [&](quint32 offset) {
        QByteArray bytes = quoting;
        setU32(bytes, l.central[1] + CentralRecordField::LocalHeaderOffset, offset);
        return bytes;
    };
    QByteArray intoDirectory = quoting;
    // b's declared data now ends one byte inside the central directory.
    declareCompressedSize(intoDirectory, l, 1, quint32(l.centralStart - l.data[1] + 1));

    QTest::newRow("intact") << quoting << UnZip::Ok;
    QTest::newRow("data in another order than the names")
        << buildArchive({entry("z", "first data"), entry("a", "second data")}) << UnZip::Ok;
    // A well-formed header that lies inside a's data range is refused at opening.
    QTest::newRow("a local header inside another entry's data")
        << pointB(quint32(l.data[0] + 1)) << UnZip::Corrupted;
    QTest::newRow("two records at one local header") << pointB(0) << UnZip::Corrupted;
    QTest::newRow("a local header inside the central directory")
        << pointB(quint32(l.central[0] + 4)) << UnZip::Corrupted;
    QTest::newRow("data running into the central directory") << intoDirectory << UnZip::Corrupted;
    // Far past the buffer's end.
    QTest::newRow("a local header beyond the end of the device")
        << pointB(0x7FFFFFF0) << UnZip::Corrupted;
    // A record after the directory is accepted as long as its data stops before the end record.
    QTest::newRow("an entry after the central directory") << entryAfterTheDirectory(0) << UnZip::Ok;
    QTest::newRow("data after the central directory running over the end record")
        << entryAfterTheDirectory(kEndRecordSize) << UnZip::Corrupted;
    QTest::newRow("a local header behind the end record, in the comment")
        << entryAfterTheDirectory(0, true) << UnZip::Corrupted;
}

void TestUnZip::overlappingEntriesAreRefused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(UnZip::ErrorCode, expected);
    QBuffer buffer;
    buffer.setData(bytes);
    UnZip zip;
    DebugLines debug;
    QCOMPARE(zip.openArchive(&buffer), expected);
    // Refusals happen at opening, which then closes the archive with the closing message. Accepted
    // archives also pass verifyArchive.
    QCOMPARE(zip.isOpen(), expected == UnZip::Ok);
    if (expected == UnZip::Ok)
        QCOMPARE(zip.verifyArchive(), UnZip::Ok);
    else
        QCOMPARE(debug.lines, QStringList{"Corrupted or invalid zip archive. Closing."});
}

void TestUnZip::dataRunningIntoTheNextRecordIsCorrupted()
{
    // a's local header has an extra field that its central record lacks: a's data then
    // starts later and runs over b's local header, quoted at its end.
    const QByteArray quoted = localRecordOf("b", "bee");
    TestEntry a = entry("a", "x" + quoted);
    a.extra = QByteArray(quoted.size(), 'E');
    ArchiveLayout l;
    QByteArray bytes = buildArchive({a, entry("b", "bee")}, &l);
    // b now points at its quoted copy inside a's data, one byte past the "x".
    setU32(bytes, l.central[1] + CentralRecordField::LocalHeaderOffset, quint32(l.data[0] + 1));
    // Taken from the central record alone, a's data would end right where b's quoted header
    // begins, and opening accepts that. Extraction reads a's local extra length instead, which
    // moves a's data over the header.
    setU16(bytes, l.central[0] + CentralRecordField::ExtraLength, 0);
    // The extra bytes leave the central record right after the one-byte name. This comes after the
    // patches above because it shifts every later offset.
    bytes.remove(l.central[0] + kCentralRecordSize + 1, quoted.size());

    QBuffer buffer;
    buffer.setData(bytes);
    UnZip zip;
    QCOMPARE(zip.openArchive(&buffer), UnZip::Ok);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    // a is refused, while b, read from the quoted copy, still gives "bee".
    QCOMPARE(zip.extractFile("a", &out), UnZip::Corrupted);
    QCOMPARE(zip.extractFile("b", &out), UnZip::Ok);
    QCOMPARE(out.data(), QByteArray("bee"));
}

void TestUnZip::entriesPastFourGiB_data()
{
    QTest::addColumn<qint64>("headerOffset"); // of entry b, whose data is a copy of a's
    QTest::addColumn<int>("extraLength");     // of b's local header only
    QTest::addColumn<UnZip::ErrorCode>("opened");
    QTest::addColumn<UnZip::ErrorCode>("extracted");

    // In the first row, b's data starts at 4 GiB − 64 + kLocalHeaderSize + 1 + (64 + 0x23 −
    // kLocalHeaderSize − 1) = 4 GiB + 0x23. Opening accepts it; extraction must neither succeed
    // nor hand out a's bytes.
    constexpr qint64 fourGiB = Q_INT64_C(1) << 32;
    // Cut to 32 bits, b's data start would be 0x23, where a's data starts.
    QTest::newRow("data pushed past 4 GiB by the local extra field")
        << fourGiB - 64 << 64 + 0x23 - (kLocalHeaderSize + 1) << UnZip::Ok << UnZip::Corrupted;
    // b's header and one-byte name end 2 bytes before 4 GiB, so its 5 data bytes cross the
    // boundary and opening refuses the archive.
    QTest::newRow("data across 4 GiB")
        << fourGiB - (kLocalHeaderSize + 3) << 0 << UnZip::Corrupted << UnZip::Corrupted;
    // The 5 data bytes end exactly at 4 GiB, which is still accepted.
    QTest::newRow("data ending at 4 GiB")
        << fourGiB - (kLocalHeaderSize + 1 + 5) << 0 << UnZip::Ok << UnZip::Ok;
}

// A sparse archive over 4 GiB: a at its start, the central directory, and far behind it b.
void TestUnZip::entriesPastFourGiB()
{
    QFETCH(qint64, headerOffset);
    QFETCH(int, extraLength);
    QFETCH(UnZip::ErrorCode, opened);
    QFETCH(UnZip::ErrorCode, extracted);

    ArchiveLayout l;
    QByteArray built = buildArchive({entry("a.txt", "alpha"), entry("b", "alpha")}, &l);
    // b's central offset and local extra length are patched before the pieces are copied out, so
    // the directory and header written below carry them.
    setU32(built, l.central[1] + CentralRecordField::LocalHeaderOffset, quint32(headerOffset));
    setU16(built, l.local[1] + LocalHeaderField::ExtraLength, quint16(extraLength));
    const QByteArray directory = built.mid(l.centralStart, l.end - l.centralStart);
    const QByteArray bHeader = built.mid(l.local[1], l.data[1] - l.local[1]);

    QTemporaryDir tmp;
    QFile file(tmp.filePath("large.zip"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // a's record is followed at once by the directory, which starts where b's local record stood
    // in the built bytes. The end record's offset of l.local[1] relies on that.
    QVERIFY(file.write(built.left(l.local[1]) + directory) > 0);
    // Seeking past the end leaves a gap up to b's header.
    QVERIFY(file.seek(headerOffset));
    QVERIFY(file.write(bHeader + QByteArray(extraLength, 'E') + "alpha") > 0);
    QVERIFY(file.write(endRecord(2, quint32(directory.size()), quint32(l.local[1]), QByteArray()))
            == kEndRecordSize);
    file.close();

    UnZip zip;
    DebugLines debug;
    QCOMPARE(zip.openArchive(file.fileName()), opened);
    if (opened != UnZip::Ok)
        return;
    QBuffer a;
    a.open(QIODevice::WriteOnly);
    QCOMPARE(zip.extractFile("a.txt", &a), UnZip::Ok);
    QCOMPARE(a.data(), QByteArray("alpha"));
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    QCOMPARE(zip.extractFile("b", &b), extracted);
    // A refused entry writes nothing.
    QCOMPARE(b.data(), QByteArray(extracted == UnZip::Ok ? "alpha" : ""));
}

void TestUnZip::callerDeviceStaysOpenAndOwnedFileCloses()
{
    QTemporaryDir tmp;
    const QString path = writeFixture(tmp.filePath("a.zip"), buildArchive({entry("a", "a")}));
    QFile file(path);
    {
        UnZip zip;
        QCOMPARE(zip.openArchive(&file), UnZip::Ok); // opened for reading by the reader
        QVERIFY(file.isOpen());
        QCOMPARE(file.openMode(), QIODevice::ReadOnly);
        // Closing leaves open a device that the caller handed over.
        zip.closeArchive();
        QVERIFY(file.isOpen());
        QCOMPARE(zip.openArchive(&file), UnZip::Ok);
    }
    // Destroying the reader does not close the device either.
    QVERIFY(file.isOpen());

    UnZip zip;
    QCOMPARE(zip.openArchive(path), UnZip::Ok);
    QCOMPARE(zip.openArchive(&file), UnZip::Ok); // the own file is dropped without leaking
    QFile missing(tmp.filePath("missing.zip"));
    DebugLines debug;
    // An unopened QFile that cannot be opened gives OpenFailed.
    QCOMPARE(zip.openArchive(&missing), UnZip::OpenFailed);
    QCOMPARE(debug.lines, QStringList{"Unable to open device for reading"});
    // A null device gives InvalidDevice. After the failed opens, no archive is left open.
    QCOMPARE(zip.openArchive(static_cast<QIODevice*>(nullptr)), UnZip::InvalidDevice);
    QCOMPARE(debug.lines.last(), QString("Invalid device."));
    QVERIFY(!zip.isOpen());
}

void TestUnZip::deviceDestructionClosesArchive()
{
    auto* buffer = new QBuffer;
    buffer->setData(buildArchive({entry("a", "a")}));
    UnZip zip;
    QCOMPARE(zip.openArchive(buffer), UnZip::Ok);
    DebugLines debug;
    // Deleting the device while it is in use closes the archive with one message.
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
        // Opening other replaces gone, so gone's destruction at the end of this scope is ignored:
        // there is still one message, and the reader stays open on other.
        QCOMPARE(zip.openArchive(&other), UnZip::Ok);
    }
    QCOMPARE(debug.lines.size(), 1);
    QVERIFY(zip.isOpen());
}

void TestUnZip::extractsStoredAndDeflatedEntries_data()
{
    QTest::addColumn<QList<TestEntry>>("entries");
    // big spans three read buffers plus a rest, so the copy and inflate loops go round several
    // times.
    const QByteArray big = testContent(3 * kZipBufferSize + 1234, 7, ContentKind::Mixed);
    TestEntry descriptorNoSig =
        entry("d/nosig.bin", testContent(1000, 1, ContentKind::Mixed), true);
    descriptorNoSig.descriptor = true;
    descriptorNoSig.descriptorSignature = false;
    TestEntry descriptorSig = entry("d/sig.bin", testContent(5000, 3, ContentKind::Mixed));
    descriptorSig.descriptor = true;
    TestEntry extra = entry("extra.txt", "with local extra field", true);
    extra.extra = "12345678";

    QTest::newRow("stored") << QList<TestEntry>{entry("a.txt", "alpha"), entry("empty"),
                                                entry("s/big", big)};
    QTest::newRow("deflated") << QList<TestEntry>{entry("a.txt", "alpha", true),
                                                  entry("s/big", big, true)};
    // Sizes of exactly one and two buffers make the last turn of each loop land on a buffer
    // boundary.
    QTest::newRow("exactly one buffer") << QList<TestEntry>{
        entry("one", testContent(kZipBufferSize, 1, ContentKind::Mixed), false),
        entry("two", testContent(2 * kZipBufferSize, 1, ContentKind::Mixed), true)};
    QTest::newRow("directories") << QList<TestEntry>{entry("a/"), entry("a/b/"),
                                                     entry("a/b/c.txt", "c")};
    QTest::newRow("data descriptors") << QList<TestEntry>{descriptorNoSig, descriptorSig};
    QTest::newRow("extra fields") << QList<TestEntry>{extra};
}

void TestUnZip::extractsStoredAndDeflatedEntries()
{
    QFETCH(QList<TestEntry>, entries);
    QTemporaryDir tmp;
    const QString path = writeFixture(tmp.filePath("a.zip"), buildArchive(entries));
    // The target's parent does not exist either, so extraction creates both levels.
    const QString target = tmp.filePath("deep/out");

    UnZip zip;
    QCOMPARE(zip.openArchive(path), UnZip::Ok);
    QCOMPARE(zip.verifyArchive(), UnZip::Ok);
    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(zip.extractAll(target, UnZip::ExtractPaths), UnZip::Ok);
    for (const TestEntry& e : entries) {
        const QFileInfo info(target + "/" + QString::fromLatin1(e.name));
        if (e.name.endsWith('/')) {
            QVERIFY(info.isDir());
        } else {
            QVERIFY2(info.isFile(), e.name.constData());
            QCOMPARE(readFile(info.filePath()), e.content);
        }
    }
    // Once more over the files just written: existing files are replaced.
    QCOMPARE(zip.extractAll(target), UnZip::Ok);
}

void TestUnZip::entryDataFailures_data()
{
    QTest::addColumn<QList<TestEntry>>("entries");
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<qint64>("failSeekAt");
    QTest::addColumn<qint64>("failReadAt");
    QTest::addColumn<UnZip::ErrorCode>("expected");
    QTest::addColumn<QStringList>("lines");

    const QList<TestEntry> stored{entry("a.txt", testContent(4000, 1, ContentKind::Mixed))};
    const QList<TestEntry> deflated{
        entry("a.txt", testContent(40000, 1, ContentKind::Mixed), true)};
    TestEntry withDescriptor = entry("a.txt", testContent(4000, 1, ContentKind::Mixed), true);
    withDescriptor.descriptor = true;
    const QList<TestEntry> described{withDescriptor};
    TestEntry withExtra = entry("a.txt", "abc");
    withExtra.extra = "EXTRA";
    const QStringList none;
    const Damage intact = [](QByteArray&, const ArchiveLayout&) {};
    // Overwrites one byte of a's local header, which the reader compares with the central record
    // when extracting.
    auto localByte = [](int offset, char value) {
        return Damage(
            [=](QByteArray& b, const ArchiveLayout& l) { b[l.local[0] + offset] = value; });
    };

    QTest::newRow("seek to local header fails")
        << stored << intact << qint64(0) << qint64(-1) << UnZip::SeekFailed << none;
    QTest::newRow("local header signature wrong")
        << stored << localByte(LocalHeaderField::Signature + 2, 9) << qint64(-1) << qint64(-1)
        << UnZip::InvalidArchive << none;
    QTest::newRow("local method differs")
        << stored << localByte(LocalHeaderField::Method, 8) << qint64(-1) << qint64(-1)
        << UnZip::InconsistentHeaders << none;
    QTest::newRow("local flag low byte differs")
        << stored << localByte(LocalHeaderField::Flags, 2) << qint64(-1) << qint64(-1)
        << UnZip::InconsistentHeaders << none;
    QTest::newRow("local flag high byte differs (utf-8 bit)")
        << stored << localByte(LocalHeaderField::Flags + 1, 8) << qint64(-1) << qint64(-1)
        << UnZip::InconsistentHeaders << none;
    QTest::newRow("local time differs")
        << stored << localByte(LocalHeaderField::Time + 1, 1) << qint64(-1) << qint64(-1)
        << UnZip::InconsistentHeaders << none;
    QTest::newRow("local date differs")
        << stored << localByte(LocalHeaderField::Date, 1) << qint64(-1) << qint64(-1)
        << UnZip::InconsistentHeaders << none;
    QTest::newRow("local crc differs")
        << stored << localByte(LocalHeaderField::Crc32, 1) << qint64(-1) << qint64(-1)
        << UnZip::InconsistentHeaders << none;
    QTest::newRow("local compressed size differs")
        << stored << localByte(LocalHeaderField::CompressedSize, 1) << qint64(-1) << qint64(-1)
        << UnZip::InconsistentHeaders << none;
    QTest::newRow("local uncompressed size differs")
        << stored << localByte(LocalHeaderField::UncompressedSize, 1) << qint64(-1) << qint64(-1)
        << UnZip::InconsistentHeaders << none;
    // The local version needed may differ from the central one.
    QTest::newRow("local version differs (ignored)")
        << stored << localByte(LocalHeaderField::VersionNeeded, 45) << qint64(-1) << qint64(-1)
        << UnZip::Ok << none;
    // A name length of 0 no longer matches the central name.
    QTest::newRow("local name length 0")
        << stored << localByte(LocalHeaderField::NameLength, 0) << qint64(-1) << qint64(-1)
        << UnZip::InconsistentHeaders << none;
    QTest::newRow("local name differs")
        << stored << localByte(kLocalHeaderSize, 'A') << qint64(-1) << qint64(-1)
        << UnZip::InconsistentHeaders << QStringList{"Filename in local header mismatches."};
    // The extra field is read over; only when that read fails is it sought past.
    QTest::newRow("passing over local extra field fails")
        << QList<TestEntry>{withExtra} << intact << qint64(kLocalHeaderSize + 5 + 5)
        << qint64(kLocalHeaderSize + 5) << UnZip::SeekFailed << none;
    // The descriptor's check leaves the device behind the data, so it seeks back.
    QTest::newRow("seek back to data fails") << described << intact << qint64(kLocalHeaderSize + 5)
                                             << qint64(-1) << UnZip::SeekFailed << none;
    // kLocalHeaderSize + 5 is where a's data starts, after the five-byte name.
    QTest::newRow("failed read of entry data")
        << stored << intact << qint64(-1) << qint64(kLocalHeaderSize + 5) << UnZip::ReadFailed
        << none;
    QTest::newRow("failed read of deflated data")
        << deflated << intact << qint64(-1) << qint64(kLocalHeaderSize + 5) << UnZip::ReadFailed
        << none;
    // One flipped bit in a data byte leaves the headers intact, so only the CRC catches it.
    QTest::newRow("crc differs") << stored << Damage([](QByteArray& b, const ArchiveLayout& l) {
        b[l.data[0] + 100] = char(b[l.data[0] + 100] ^ 1);
    }) << qint64(-1) << qint64(-1)
                                 << UnZip::Corrupted << none;
    QTest::newRow("deflate data damaged")
        << deflated << Damage([](QByteArray& b, const ArchiveLayout& l) {
               b[l.data[0]] = char(0xFF); // reserved block type
           })
        << qint64(-1) << qint64(-1) << UnZip::Corrupted << none;
    // Empty data has CRC 0, so a CRC of 1 in both headers marks the entry as corrupted.
    QTest::newRow("empty entry with non-zero crc")
        << QList<TestEntry>{entry("a.txt")} << Damage([](QByteArray& b, const ArchiveLayout& l) {
               setU32(b, l.local[0] + LocalHeaderField::Crc32, 1);
               setU32(b, l.central[0] + CentralRecordField::Crc32, 1);
           })
        << qint64(-1) << qint64(-1) << UnZip::Corrupted << none;
    // The descriptor's last 12 bytes, right before the directory, hold its CRC and the two sizes.
    // These rows flip a bit in each of them.
    QTest::newRow("descriptor crc differs")
        << described << Damage([](QByteArray& b, const ArchiveLayout& l) {
               b[l.centralStart - 12] = char(b[l.centralStart - 12] ^ 1);
           })
        << qint64(-1) << qint64(-1) << UnZip::InconsistentHeaders << none;
    QTest::newRow("descriptor compressed size differs")
        << described << Damage([](QByteArray& b, const ArchiveLayout& l) {
               b[l.centralStart - 8] = char(b[l.centralStart - 8] ^ 1);
           })
        << qint64(-1) << qint64(-1) << UnZip::InconsistentHeaders << none;
    QTest::newRow("descriptor uncompressed size differs")
        << described << Damage([](QByteArray& b, const ArchiveLayout& l) {
               b[l.centralStart - 4] = char(b[l.centralStart - 4] ^ 1);
           })
        << qint64(-1) << qint64(-1) << UnZip::InconsistentHeaders << none;
    // With a descriptor the local sizes are not checked, so 77 changes nothing.
    QTest::newRow("local sizes ignored with descriptor")
        << described << Damage([](QByteArray& b, const ArchiveLayout& l) {
               setU32(b, l.local[0] + LocalHeaderField::CompressedSize, 77);
           })
        << qint64(-1) << qint64(-1) << UnZip::Ok << none;
    // Built only to learn where the descriptor sits in front of the directory.
    ArchiveLayout dl;
    buildArchive(described, &dl);
    QTest::newRow("seek to descriptor fails")
        << described << intact << qint64(dl.centralStart - kDataDescriptorSize) << qint64(-1)
        << UnZip::SeekFailed << none;
}

void TestUnZip::entryDataFailures()
{
    QFETCH(QList<TestEntry>, entries);
    QFETCH(Damage, damage);
    QFETCH(qint64, failSeekAt);
    QFETCH(qint64, failReadAt);
    QFETCH(UnZip::ErrorCode, expected);
    QFETCH(QStringList, lines);

    ArchiveLayout layout;
    QByteArray bytes = buildArchive(entries, &layout);
    damage(bytes, layout);

    // A real file: seeking past its end behaves as on disk.
    QTemporaryDir tmp;
    const QString path = writeFixture(tmp.filePath("a.zip"), bytes);
    FailsAtPositionBuffer faulty;
    faulty.setData(bytes);
    QFile file(path);
    QIODevice* archive = &file;
    if (failSeekAt >= 0 || failReadAt >= 0)
        archive = &faulty;

    UnZip zip;
    QCOMPARE(zip.openArchive(archive), UnZip::Ok);
    // Faults are armed after opening has succeeded, so they hit only the extraction.
    faulty.failSeekAt = failSeekAt;
    faulty.failReadAt = failReadAt;

    QBuffer out;
    out.open(QIODevice::WriteOnly);
    DebugLines debug;
    QCOMPARE(zip.extractFile("a.txt", &out), expected);
    QCOMPARE(debug.lines, lines);
    if (expected == UnZip::Ok)
        QCOMPARE(out.data(), entries.first().content);

    // Into a directory the failing file is removed again and extractAll names the entry.
    debug.lines.clear();
    // extractAll gives the same code and removes any file it started.
    QCOMPARE(zip.extractAll(tmp.filePath("out")), expected);
    QCOMPARE(QFileInfo::exists(tmp.filePath("out/a.txt")), expected == UnZip::Ok);
    QStringList allLines = lines;
    // Only a Corrupted result adds a line naming the entry.
    if (expected == UnZip::Corrupted)
        allLines << "Corrupted entry \"a.txt\"";
    QCOMPARE(debug.lines, allLines);
    // No extraction failure closes the archive.
    QVERIFY(zip.isOpen());
}

void TestUnZip::archiveCutWhileOpen_data()
{
    QTest::addColumn<QList<TestEntry>>("entries");
    QTest::addColumn<qint64>("cutAt");
    QTest::addColumn<UnZip::ErrorCode>("expected");

    const QList<TestEntry> stored{entry("a.txt", testContent(4000, 1, ContentKind::Mixed))};
    TestEntry withDescriptor = entry("a.txt", testContent(4000, 1, ContentKind::Mixed), true);
    withDescriptor.descriptor = true;
    const QList<TestEntry> described{withDescriptor};
    ArchiveLayout sl;
    buildArchive(stored, &sl);
    ArchiveLayout dl;
    buildArchive(described, &dl);

    // With the file cut to nothing, reading the local header fails.
    QTest::newRow("local header gone") << stored << qint64(0) << UnZip::ReadFailed;
    QTest::newRow("local header cut after signature")
        << stored << qint64(sl.local[0] + 4) << UnZip::ReadFailed;
    // The cut falls inside the five-byte name.
    QTest::newRow("local name cut") << stored << qint64(kLocalHeaderSize + 2) << UnZip::ReadFailed;
    // The copy ends early and the CRC decides.
    QTest::newRow("stored data cut") << stored << qint64(sl.centralStart - 10) << UnZip::Corrupted;
    // Cut 6 bytes before the directory, inside the descriptor, whose read then comes up short.
    QTest::newRow("descriptor cut short")
        << described << qint64(dl.centralStart - 6) << UnZip::ReadFailed;
}

// The archive's file shrinks after its opening (another program truncates it): every read
// that comes short is a result code.
void TestUnZip::archiveCutWhileOpen()
{
    QFETCH(QList<TestEntry>, entries);
    QFETCH(qint64, cutAt);
    QFETCH(UnZip::ErrorCode, expected);

    QTemporaryDir tmp;
    const QString path = writeFixture(tmp.filePath("a.zip"), buildArchive(entries));
    QVERIFY(!path.isEmpty());
    UnZip zip;
    QCOMPARE(zip.openArchive(path), UnZip::Ok);
    // The reader keeps its file open while the file shrinks under it.
    QVERIFY(QFile::resize(path, cutAt));
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QCOMPARE(zip.extractFile("a.txt", &out), expected);
}

void TestUnZip::localHeaderCheckedOncePerOpen()
{
    ArchiveLayout l;
    QByteArray bytes = buildArchive({entry("a.txt", "alpha")}, &l);
    QBuffer buffer;
    buffer.setData(bytes);
    UnZip zip;
    QCOMPARE(zip.openArchive(&buffer), UnZip::Ok);
    buffer.open(QIODevice::ReadOnly);

    QBuffer out;
    out.open(QIODevice::WriteOnly);
    // Damage the local header after a successful check: the next extraction does not look again.
    QCOMPARE(zip.extractFile("a.txt", &out), UnZip::Ok);
    // Byte 8 of the local header is the low byte of its compression method. 8 no longer matches
    // the stored central record.
    buffer.buffer()[l.local[0] + 8] = 8;
    // The check already passed for this open, so the damaged header is not read again and the data
    // still extracts.
    QCOMPARE(zip.extractFile("a.txt", &out), UnZip::Ok);
    // Both extractions appended to the same buffer.
    QCOMPARE(out.data(), QByteArray("alphaalpha"));

    // Reopened, the record is checked again; a failed check is retried next time.
    QCOMPARE(zip.openArchive(&buffer), UnZip::Ok);
    // Reopening forgets the earlier check, so the damage is now found.
    QCOMPARE(zip.extractFile("a.txt", &out), UnZip::InconsistentHeaders);
    buffer.buffer()[l.local[0] + 8] = 0;
    // A failed check is not remembered, so restoring the byte is enough.
    QCOMPARE(zip.extractFile("a.txt", &out), UnZip::Ok);
}

void TestUnZip::readingStopsAtTheEntrysLastByte_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("password"); // null: not encrypted
    QTest::addColumn<int>("shortBy");
    QTest::newRow("deflated, 5 bytes short") << 30000 << QString() << 5;
    QTest::newRow("deflated, 1 byte short") << 30000 << QString() << 1;
    QTest::newRow("deflated over two reads, 5 bytes short") << 900000 << QString() << 5;
    QTest::newRow("encrypted, 5 bytes short") << 30000 << "pw" << 5;
}

void TestUnZip::readingStopsAtTheEntrysLastByte()
{
    QFETCH(int, size);
    QFETCH(QString, password);
    QFETCH(int, shortBy);
    // The deflate stream goes on past the declared size, into the bytes of the next entry.
    TestEntry cut = entry("a.bin", testContent(size, 6, ContentKind::Mixed), true);
    cut.password = password;
    ArchiveLayout l;
    QByteArray bytes =
        buildArchive({cut, entry("b.txt", testContent(2000, 7, ContentKind::Mixed))}, &l);
    // The declared size stops shortBy bytes before b's local header. The deflate stream goes on
    // beyond it, so inflating asks for more than the entry holds.
    const quint32 declared = quint32(l.local[1] - l.data[0] - shortBy);
    declareCompressedSize(bytes, l, 0, declared);

    qint64 readEnd = 0;
    QByteArray out;
    // A stream cut short is Corrupted, and readEnd must not pass a's data start plus the declared
    // size.
    QCOMPARE(extractWatchingReads(bytes, "a.bin", &readEnd, &out), UnZip::Corrupted);
    QVERIFY2(readEnd <= l.data[0] + qint64(declared), qPrintable(QString::number(readEnd)));
}

void TestUnZip::outputCappedAtDeclaredSize_data()
{
    QTest::addColumn<bool>("deflated");
    QTest::addColumn<int>("declared");
    QTest::newRow("deflated, declared 0") << true << 0;
    QTest::newRow("deflated, declared one byte short") << true << 999999;
    QTest::newRow("deflated, declared less than a buffer") << true << 1000;
    QTest::newRow("stored, declared less than stored") << false << 100;
}

void TestUnZip::outputCappedAtDeclaredSize()
{
    QFETCH(bool, deflated);
    QFETCH(int, declared);
    // A million zeros deflate to about a kilobyte.
    ArchiveLayout l;
    QByteArray bytes = buildArchive({entry("bomb", QByteArray(1000000, '\0'), deflated)}, &l);
    // Both headers declare fewer bytes than the million actually held.
    setU32(bytes, l.local[0] + LocalHeaderField::UncompressedSize, quint32(declared));
    setU32(bytes, l.central[0] + CentralRecordField::UncompressedSize, quint32(declared));

    QTemporaryDir tmp;
    const QString path = writeFixture(tmp.filePath("a.zip"), bytes);
    UnZip zip;
    QCOMPARE(zip.openArchive(path), UnZip::Ok);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QCOMPARE(zip.extractFile("bomb", &out), UnZip::Corrupted);
    // Output stops at the declared size, whatever the real content.
    QVERIFY(out.data().size() <= declared);
    // verifyArchive and extractAll hit the same limit, and extractAll leaves no partial file.
    QCOMPARE(zip.verifyArchive(), UnZip::Corrupted);

    DebugLines debug;
    QCOMPARE(zip.extractAll(tmp.filePath("out")), UnZip::Corrupted);
    QVERIFY(!QFileInfo::exists(tmp.filePath("out/bomb")));
    QCOMPARE(debug.lines, QStringList{"Corrupted entry \"bomb\""});
}

void TestUnZip::passwords_data()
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
    // A password beyond ASCII.
    QTest::newRow("right, latin-1")
        << QString::fromUtf8("gr\xc3\xbc\xc3\x9f") << QString::fromUtf8("gr\xc3\xbc\xc3\x9f")
        << true << false << UnZip::Ok;
    QTest::newRow("empty password written and given") << ""
                                                      << "" << false << false << UnZip::Ok;
    // Differs only in case.
    QTest::newRow("wrong") << "secret"
                           << "Secret" << true << false << UnZip::SkipEntry;
    QTest::newRow("empty given") << "secret"
                                 << "" << false << true << UnZip::SkipEntry;
}

void TestUnZip::passwords()
{
    QFETCH(QString, written);
    QFETCH(QString, given);
    QFETCH(bool, deflated);
    QFETCH(bool, descriptor);
    QFETCH(UnZip::ErrorCode, expected);

    TestEntry secret = entry("secret.bin", testContent(300000, 5, ContentKind::Mixed), deflated);
    // A null TestEntry password means an unencrypted entry and an empty one still encrypts, so
    // every row writes an encrypted entry.
    secret.password = written.isNull() ? QString("") : written;
    secret.descriptor = descriptor;
    QTemporaryDir tmp;
    const QString path = writeFixture(tmp.filePath("a.zip"), buildArchive({secret}));

    UnZip zip;
    zip.setPassword(given);
    QCOMPARE(zip.openArchive(path), UnZip::Ok);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    DebugLines debug;
    // A wrong or absent password skips the entry with one message and writes nothing.
    QCOMPARE(zip.extractFile("secret.bin", &out), expected);
    if (expected == UnZip::Ok) {
        QCOMPARE(out.data(), secret.content);
        QVERIFY(debug.lines.isEmpty());
    } else {
        QVERIFY(out.data().isEmpty());
        QCOMPARE(debug.lines, QStringList{"\"Unable to decrypt secret.bin\""});
    }
    QCOMPARE(zip.extractAll(tmp.filePath("out")), expected);
    // extractAll returns the same code and leaves no file behind after a skip.
    QCOMPARE(QFileInfo::exists(tmp.filePath("out/secret.bin")), expected == UnZip::Ok);
}

void TestUnZip::passwordServesNextArchive()
{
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
    QCOMPARE(zip.verifyArchive(), UnZip::Ok);
    // The password set once survives closeArchive and serves the next archive, for a deflated
    // entry and a stored one.
    zip.closeArchive();
    QCOMPARE(zip.openArchive(&second), UnZip::Ok);
    QCOMPARE(zip.verifyArchive(), UnZip::Ok);
}

void TestUnZip::encryptedEntryTooSmallForItsHeader_data()
{
    QTest::addColumn<int>("compressedSize");
    QTest::newRow("0") << 0;
    QTest::newRow("5") << 5;
    QTest::newRow("11") << 11;
}

void TestUnZip::encryptedEntryTooSmallForItsHeader()
{
    QFETCH(int, compressedSize);
    // The entry claims fewer bytes than its encryption header; a later entry follows it.
    TestEntry small = entry("small", "");
    small.password = "pw";
    ArchiveLayout l;
    QByteArray bytes =
        buildArchive({small, entry("z", testContent(100000, 1, ContentKind::Mixed))}, &l);
    // Declared sizes of 0, 5 and 11 are all below the 12-byte encryption header.
    declareCompressedSize(bytes, l, 0, quint32(compressedSize));

    qint64 readEnd = 0;
    QByteArray out;
    DebugLines debug;
    // The result is Corrupted, not SkipEntry, yet it comes with the decrypt message. Reading stays
    // within the declared bytes, and nothing is written.
    QCOMPARE(extractWatchingReads(bytes, "small", &readEnd, &out), UnZip::Corrupted);
    QCOMPARE(debug.lines, QStringList{"\"Unable to decrypt small\""});
    QVERIFY(readEnd <= l.data[0] + compressedSize);
    QVERIFY(out.isEmpty());
}

void TestUnZip::extractAllGoesOnAfterSkippedEntry()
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
    zip.setPassword("wrong");
    QCOMPARE(zip.openArchive(path), UnZip::Ok);
    DebugLines debug;
    // extractFiles stops at b's skip, so d, listed after it, is never extracted.
    QCOMPARE(zip.extractFiles({"a.txt", "b.txt", "d.txt"}, tmp.filePath("out")), UnZip::SkipEntry);
    QVERIFY(!QFileInfo::exists(tmp.filePath("out/d.txt")));

    // c cannot even hold its encryption header, so the result is Corrupted rather than a skip, and
    // no file is written.
    QCOMPARE(zip.extractFile("c.txt", tmp.filePath("out")), UnZip::Corrupted);
    QVERIFY(!QFileInfo::exists(tmp.filePath("out/c.txt")));

    debug.lines.clear();
    // extractAll goes on past the skipped b and then stops at the corrupted c, so d stays
    // unwritten.
    QCOMPARE(zip.extractAll(tmp.filePath("out")), UnZip::Corrupted);
    QCOMPARE(debug.lines,
             QStringList({"\"Unable to decrypt b.txt\"", "\"Unable to decrypt c.txt\"",
                          "Corrupted entry \"c.txt\""}));
    QCOMPARE(treeOf(tmp.filePath("out")), QStringList{"a.txt"});

    // Without the damaged entry, the walk ends on the skipped one and says so.
    QByteArray lastSkipped = buildArchive({entry("a.txt", "a"), locked});
    QVERIFY(!writeFixture(path, lastSkipped).isEmpty());
    QCOMPARE(zip.openArchive(path), UnZip::Ok);
    // When the walk's last entry is skipped, SkipEntry is what extractAll returns.
    QCOMPARE(zip.extractAll(tmp.filePath("out2")), UnZip::SkipEntry);
    QCOMPARE(treeOf(tmp.filePath("out2")), QStringList{"a.txt"});
    QCOMPARE(UnZip::errorText(UnZip::SkipEntry), QString("Unknown error."));
}

void TestUnZip::extractionPlacement_data()
{
    QTest::addColumn<QList<TestEntry>>("entries");
    QTest::addColumn<UnZip::ExtractionOptions>("options");
    QTest::addColumn<UnZip::ErrorCode>("expected");
    QTest::addColumn<QStringList>("tree");

    QTest::newRow("paths kept") << QList<TestEntry>{entry("a/b/c.txt", "c"), entry("d/")}
                                << UnZip::ExtractionOptions(UnZip::ExtractPaths) << UnZip::Ok
                                << QStringList{"a", "a/b", "a/b/c.txt", "d"};
    QTest::newRow("no option keeps paths")
        << QList<TestEntry>{entry("a/b/c.txt", "c")} << UnZip::ExtractionOptions() << UnZip::Ok
        << QStringList{"a", "a/b", "a/b/c.txt"};
    // SkipPaths drops directory parts and directory entries alike.
    QTest::newRow("skip paths") << QList<TestEntry>{entry("a/b/c.txt", "c"), entry("d/")}
                                << UnZip::ExtractionOptions(UnZip::SkipPaths) << UnZip::Ok
                                << QStringList{"c.txt"};
    QTest::newRow("skip paths, later entry replaces earlier")
        << QList<TestEntry>{entry("x/same", "from x"), entry("y/same", "from y")}
        << UnZip::ExtractionOptions(UnZip::SkipPaths) << UnZip::Ok << QStringList{"same"};
    // A leading slash does not make the path absolute.
    QTest::newRow("leading slash stays inside")
        << QList<TestEntry>{entry("/c.txt", "c")} << UnZip::ExtractionOptions(UnZip::ExtractPaths)
        << UnZip::Ok << QStringList{"c.txt"};
    QTest::newRow("double slash stays inside")
        << QList<TestEntry>{entry("a//b", "b")} << UnZip::ExtractionOptions(UnZip::ExtractPaths)
        << UnZip::Ok << QStringList{"a", "a/b"};
    // The target does not exist and this option forbids making it, so a name without a directory
    // part has nowhere to land.
    QTest::newRow("no output dir creation, no directory part")
        << QList<TestEntry>{entry("c.txt", "c")}
        << UnZip::ExtractionOptions(UnZip::NoOutputDirCreation) << UnZip::OpenFailed
        << QStringList();
    // A name with a directory part still creates its directories, the target among them.
    QTest::newRow("no output dir creation, directory part")
        << QList<TestEntry>{entry("a/c.txt", "c")}
        << UnZip::ExtractionOptions(UnZip::NoOutputDirCreation) << UnZip::Ok
        << QStringList{"a", "a/c.txt"};
    // "./" names the target itself: the result is Ok and the target exists with nothing inside.
    QTest::newRow("directory entry dot")
        << QList<TestEntry>{entry("./")} << UnZip::ExtractionOptions(UnZip::ExtractPaths)
        << UnZip::Ok << QStringList();
    QTest::newRow("stored empty file")
        << QList<TestEntry>{entry("empty")} << UnZip::ExtractionOptions(UnZip::ExtractPaths)
        << UnZip::Ok << QStringList{"empty"};
}

void TestUnZip::extractionPlacement()
{
    QFETCH(QList<TestEntry>, entries);
    QFETCH(UnZip::ExtractionOptions, options);
    QFETCH(UnZip::ErrorCode, expected);
    QFETCH(QStringList, tree);

    QTemporaryDir tmp;
    QBuffer buffer;
    buffer.setData(buildArchive(entries));
    UnZip zip;
    QCOMPARE(zip.openArchive(&buffer), UnZip::Ok);
    const QString target = tmp.filePath("T");
    QCOMPARE(zip.extractAll(target, options), expected);
    QCOMPARE(treeOf(target), tree);
    // A failed entry creates nothing, not even the target directory.
    QCOMPARE(QFileInfo::exists(target), expected == UnZip::Ok);
    if (tree.contains("same"))
        QCOMPARE(readFile(target + "/same"), QByteArray("from y"));
}

void TestUnZip::pathTraversalIsRejected_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("../x") << QByteArray("../x");
    QTest::newRow("a/../../x") << QByteArray("a/../../x");
    QTest::newRow("directory ../") << QByteArray("../");
    QTest::newRow("directory a/../../") << QByteArray("a/../../b/");
    // "../java2/x" resolves to data/java2/x, whose path text begins with data/java yet lies beside
    // the target.
    QTest::newRow("sibling prefix ../java2/x") << QByteArray("../java2/x");
    QTest::newRow("sibling directory ../java2/") << QByteArray("../java2/");
    // ".." and "a/.." name the target's parent and the target itself; both are refused.
    QTest::newRow("bare ..") << QByteArray("..");
    QTest::newRow("a/..") << QByteArray("a/..");
}

void TestUnZip::pathTraversalIsRejected()
{
    QFETCH(QByteArray, name);
    QTemporaryDir tmp;
    const QString target = tmp.filePath("data/java");
    QBuffer buffer;
    buffer.setData(buildArchive({entry(name, "evil"), entry("z.txt", "after")}));
    UnZip zip;
    QCOMPARE(zip.openArchive(&buffer), UnZip::Ok);
    DebugLines debug;
    // Both calls refuse the name with InvalidArchive and print nothing.
    QCOMPARE(zip.extractAll(target), UnZip::InvalidArchive);
    QCOMPARE(zip.extractFile(QString::fromLatin1(name), target), UnZip::InvalidArchive);
    QVERIFY(debug.lines.isEmpty());
    // Nothing was created anywhere, and the walk stopped at the bad entry.
    QCOMPARE(treeOf(tmp.path()), QStringList());
    // verifyArchive checks the data, not where names lead, so the archive still passes.
    QCOMPARE(zip.verifyArchive(), UnZip::Ok);
}

void TestUnZip::directoryCreationFailures_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<UnZip::ExtractionOptions>("options");
    QTest::addColumn<QString>("blocked"); // relative path that names the file in the way
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("directory entry")
        << QByteArray("f/sub/") << UnZip::ExtractionOptions(UnZip::ExtractPaths) << "T/f"
        << QStringList{"\"Unable to create directory: @/T/f/sub\"",
                       "\"Unable to create directory: @/T/f/sub\""};
    QTest::newRow("directory part of a file")
        << QByteArray("f/x.txt") << UnZip::ExtractionOptions(UnZip::ExtractPaths) << "T/f"
        << QStringList{"\"Unable to create directory: @/T/f\"",
                       "\"Unable to create directory: @/T/f\""};
    QTest::newRow("output directory")
        << QByteArray("x.txt") << UnZip::ExtractionOptions(UnZip::ExtractPaths) << "T"
        << QStringList{"\"Unable to create directory: @/T\"",
                       "\"Unable to create output directory @/T\""};
    QTest::newRow("output directory, skip paths")
        << QByteArray("a/x.txt") << UnZip::ExtractionOptions(UnZip::SkipPaths) << "T"
        << QStringList{"\"Unable to create directory: @/T\"",
                       "\"Unable to create output directory @/T\""};
}

void TestUnZip::directoryCreationFailures()
{
    QFETCH(QByteArray, name);
    QFETCH(UnZip::ExtractionOptions, options);
    QFETCH(QString, blocked);
    QFETCH(QStringList, lines);

    QTemporaryDir tmp;
    QVERIFY(QDir(tmp.path()).mkpath("T"));
    // Clears whatever stands at the blocked path (a directory made by mkpath in the "T" rows)
    // before a plain file takes its place.
    QFile::remove(tmp.filePath(blocked));
    QDir(tmp.path()).rmdir(blocked);
    QVERIFY(!writeFixture(tmp.filePath(blocked), "in the way").isEmpty());

    QBuffer buffer;
    buffer.setData(buildArchive({entry(name, "data")}));
    UnZip zip;
    QCOMPARE(zip.openArchive(&buffer), UnZip::Ok);
    DebugLines debug;
    // "@" in the expected lines stands for the temporary folder, and each row expects exactly its
    // two lines.
    QCOMPARE(zip.extractAll(tmp.filePath("T"), options), UnZip::CreateDirFailed);
    QStringList expected;
    for (const QString& line : lines)
        expected << QString(line).replace("@", tmp.path());
    QCOMPARE(debug.lines, expected);
}

void TestUnZip::outputFileCannotBeOpened()
{
    QTemporaryDir tmp;
    QVERIFY(QDir(tmp.path()).mkpath("T/x.txt"));
    QBuffer buffer;
    buffer.setData(buildArchive({entry("x.txt", "data")}));
    UnZip zip;
    QCOMPARE(zip.openArchive(&buffer), UnZip::Ok);
    DebugLines debug;
    // A directory stands where the file must go, so opening it for writing fails and the directory
    // is left as it was.
    QCOMPARE(zip.extractAll(tmp.filePath("T")), UnZip::OpenFailed);
    QCOMPARE(debug.lines,
             QStringList{QString("\"Unable to open %1/T/x.txt for writing\"").arg(tmp.path())});
    QVERIFY(QFileInfo(tmp.filePath("T/x.txt")).isDir());
}

void TestUnZip::utf8FlaggedNames_data()
{
    QTest::addColumn<bool>("flagged");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("comment");
    const QString cafe = QString::fromUtf8("caf\xc3\xa9.txt");
    QTest::newRow("flagged: UTF-8") << true << cafe << QString::fromUtf8("\xc3\xa9t\xc3\xa9");
    QTest::newRow("unflagged: Latin-1") << false << QString::fromLatin1("caf\xc3\xa9.txt")
                                        << QString::fromLatin1("\xc3\xa9t\xc3\xa9");
}

void TestUnZip::utf8FlaggedNames()
{
    QFETCH(bool, flagged);
    QFETCH(QString, name);
    QFETCH(QString, comment);
    // The bytes are the same in both rows. Only flag 0x0800 decides whether the name and the entry
    // comment are read as UTF-8 or as Latin-1, one character per byte.
    TestEntry e = entry("caf\xc3\xa9.txt", "coffee", true);
    e.comment = "\xc3\xa9t\xc3\xa9";
    e.moreFlags = flagged ? 0x0800 : 0;
    QBuffer buffer;
    buffer.setData(buildArchive({e}));
    UnZip zip;
    QCOMPARE(zip.openArchive(&buffer), UnZip::Ok);
    QCOMPARE(zip.fileList(), QStringList{name});
    QCOMPARE(zip.entryList().first().comment, comment);

    QTemporaryDir tmp;
    QCOMPARE(zip.extractAll(tmp.path()), UnZip::Ok);
    // The file on disk takes the decoded name.
    QCOMPARE(readFile(tmp.filePath(name)), QByteArray("coffee"));
}

#ifndef Q_OS_WIN
void TestUnZip::linksAndSpecialFilesAreRefused_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<UnZip::ErrorCode>("expected");

    // Makes a symbolic link at `at` inside the target pointing to `to`, with "@" standing for the
    // outside folder.
    auto link = [](const QString& at, const QString& to) {
        return Setup([=](const QString& t, const QString& outside) {
            QDir(t).mkpath(QFileInfo(t + "/" + at).path());
            QFile::link(QString(to).replace("@", outside), t + "/" + at);
        });
    };
    QTest::newRow("file link to a file outside")
        << QByteArray("x.txt") << link("x.txt", "@/victim") << UnZip::InvalidArchive;
    // The link points at a file that does not exist outside; writing through it would create one
    // there.
    QTest::newRow("dangling file link")
        << QByteArray("x.txt") << link("x.txt", "@/new") << UnZip::InvalidArchive;
    QTest::newRow("folder link") << QByteArray("a/x.txt") << link("a", "@")
                                 << UnZip::InvalidArchive;
    QTest::newRow("folder link deeper down")
        << QByteArray("a/b/c/x.txt") << link("a/b", "@") << UnZip::InvalidArchive;
    QTest::newRow("folder entry that is a link")
        << QByteArray("a/") << link("a", "@") << UnZip::InvalidArchive;
    QTest::newRow("folder entry through a link")
        << QByteArray("a/b/") << link("a", "@") << UnZip::InvalidArchive;
    // A FIFO in the file's place is refused like a link.
    QTest::newRow("FIFO in the file's place")
        << QByteArray("x.txt") << Setup([](const QString& t, const QString&) {
               mkfifo(QFile::encodeName(t + "/x.txt").constData(), 0644);
           })
        << UnZip::InvalidArchive;
    // When the target itself is a link, the caller chose it, and extraction proceeds.
    QTest::newRow("a link above the target is the caller's")
        << QByteArray("a/x.txt") << Setup([](const QString& t, const QString&) {
               QDir(t).removeRecursively();
               QDir().mkpath(t + "-real");
               QFile::link(t + "-real", t);
           })
        << UnZip::Ok;
}

void TestUnZip::linksAndSpecialFilesAreRefused()
{
    QFETCH(QByteArray, name);
    QFETCH(Setup, setup);
    QFETCH(UnZip::ErrorCode, expected);

    QTemporaryDir tmp;
    const QString outside = tmp.filePath("outside");
    const QString target = tmp.filePath("T");
    QVERIFY(!writeFixture(outside + "/victim", "victim").isEmpty());
    QVERIFY(QDir().mkpath(target));
    setup(target, outside);

    QBuffer buffer;
    buffer.setData(buildArchive({entry(name, "evil"), entry("z.txt", "after")}));
    UnZip zip;
    QCOMPARE(zip.openArchive(&buffer), UnZip::Ok);
    DebugLines debug;
    // A refusal ends the walk before z.txt and prints nothing; the outside folder stays as it was.
    QCOMPARE(zip.extractAll(target), expected);
    QVERIFY(debug.lines.isEmpty());
    QCOMPARE(treeOf(outside), QStringList{"victim"});
    QCOMPARE(readFile(outside + "/victim"), QByteArray("victim"));
    QCOMPARE(QFileInfo::exists(target + "/z.txt"), expected == UnZip::Ok);
}

void TestUnZip::executeBitsOfUnixEntries_data()
{
    QTest::addColumn<quint16>("madeBy");
    QTest::addColumn<quint32>("mode");
    QTest::addColumn<int>("existing"); // mode of a file already in place, -1 for none
    QTest::addColumn<int>("expected");

    // The upper byte of made-by names the host: 3 for Unix, 0 for MS-DOS/FAT. Only a Unix host's
    // mode is applied.
    const quint16 unix = 0x031E;
    const quint16 fat = 0x0014;
    QTest::newRow("unix 755") << unix << quint32(0100755) << -1 << 0755;
    QTest::newRow("unix 644") << unix << quint32(0100644) << -1 << 0644;
    QTest::newRow("unix set-id and sticky bits dropped") << unix << quint32(0107755) << -1 << 0755;
    // The expected modes fit 0644 with the entry's execute bits added, so 0700 gives 0744.
    QTest::newRow("unix 700: the owner may run it") << unix << quint32(0100700) << -1 << 0744;
    QTest::newRow("unix 644 over an executable file") << unix << quint32(0100644) << 0755 << 0644;
    QTest::newRow("fat host: the mode of a new file") << fat << quint32(0100755) << -1 << 0644;
    // A file in the way is replaced by a new one: none of its mode carries over.
    QTest::newRow("fat host over an executable file") << fat << quint32(0100755) << 0755 << 0644;
    QTest::newRow("fat host over a set-uid file") << fat << quint32(0100755) << 04755 << 0644;
}

void TestUnZip::executeBitsOfUnixEntries()
{
    QFETCH(quint16, madeBy);
    QFETCH(quint32, mode);
    QFETCH(int, existing);
    QFETCH(int, expected);

    TestEntry tool = entry("bin/tool", "#!/bin/sh\n", true);
    tool.madeBy = madeBy;
    // The Unix mode sits in the upper 16 bits of the external attributes.
    tool.externalAttributes = mode << 16;
    QBuffer buffer;
    buffer.setData(buildArchive({tool}));
    QTemporaryDir tmp;
    const QByteArray path = QFile::encodeName(tmp.filePath("bin/tool"));
    if (existing >= 0) {
        QVERIFY(!writeFixture(tmp.filePath("bin/tool"), "old").isEmpty());
        QCOMPARE(chmod(path.constData(), mode_t(existing)), 0);
    }

    // A fixed umask of 022 keeps the expected modes independent of the runner's own mask. It is
    // restored before any check can return.
    const mode_t previousMask = umask(022);
    UnZip zip;
    QCOMPARE(zip.openArchive(&buffer), UnZip::Ok);
    const UnZip::ErrorCode ec = zip.extractAll(tmp.path());
    umask(previousMask);
    QCOMPARE(ec, UnZip::Ok);
    struct stat st;
    QCOMPARE(stat(path.constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 07777), expected);
}
#endif

// Each damage is found before any data is written, so the file already in place survives both
// extractFile and extractAll.
void TestUnZip::failureBeforeTheDataLeavesAnExistingFile_data()
{
    QTest::addColumn<TestEntry>("damaged");
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<UnZip::ErrorCode>("expected");

    const TestEntry plain = entry("a.txt", testContent(3000, 1, ContentKind::Mixed), true);
    TestEntry locked = plain;
    locked.password = "right";
    TestEntry described = plain;
    described.descriptor = true;
    const Damage intact = [](QByteArray&, const ArchiveLayout&) {};
    auto localByte = [](int offset, char value) {
        return Damage(
            [=](QByteArray& b, const ArchiveLayout& l) { b[l.local[0] + offset] = value; });
    };

    QTest::newRow("wrong password") << locked << intact << UnZip::SkipEntry;
    QTest::newRow("local method differs")
        << plain << localByte(LocalHeaderField::Method, 0) << UnZip::InconsistentHeaders;
    QTest::newRow("local signature broken")
        << plain << localByte(LocalHeaderField::Signature + 2, 9) << UnZip::InvalidArchive;
    QTest::newRow("descriptor differs")
        << described << Damage([](QByteArray& b, const ArchiveLayout& l) {
               b[l.centralStart - 12] = char(b[l.centralStart - 12] ^ 1);
           })
        << UnZip::InconsistentHeaders;
    // With no data to write, the bad CRC is the whole finding.
    QTest::newRow("empty entry with non-zero crc")
        << entry("a.txt") << Damage([](QByteArray& b, const ArchiveLayout& l) {
               setU32(b, l.local[0] + LocalHeaderField::Crc32, 1);
               setU32(b, l.central[0] + CentralRecordField::Crc32, 1);
           })
        << UnZip::Corrupted;
}

void TestUnZip::failureBeforeTheDataLeavesAnExistingFile()
{
    QFETCH(TestEntry, damaged);
    QFETCH(Damage, damage);
    QFETCH(UnZip::ErrorCode, expected);

    ArchiveLayout l;
    QByteArray bytes = buildArchive({damaged}, &l);
    damage(bytes, l);
    QTemporaryDir tmp;
    const QString target = tmp.filePath("T");
    QVERIFY(!writeFixture(target + "/a.txt", "a good file").isEmpty());

    QBuffer buffer;
    buffer.setData(bytes);
    UnZip zip;
    // Matters only for the locked row; the other entries are not encrypted.
    zip.setPassword("wrong");
    QCOMPARE(zip.openArchive(&buffer), UnZip::Ok);
    QCOMPARE(zip.extractFile("a.txt", target), expected);
    QCOMPARE(zip.extractAll(target), expected);
    QCOMPARE(readFile(target + "/a.txt"), QByteArray("a good file"));
}

void TestUnZip::existingFileReplacedOnlyByAGoodEntry_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("password");
    // The file in the way is a hard link to a file outside the target.
    QTest::addColumn<bool>("linkedOutside");
    QTest::addColumn<UnZip::ErrorCode>("expected");

    const QByteArray content = testContent(3000, 1, ContentKind::Mixed);
    ArchiveLayout l;
    const QByteArray stored = buildArchive({entry("a.txt", content)}, &l);
    QByteArray badCrc = stored;
    // l still describes the stored build. Each later buildArchive overwrites l, so every patch
    // must follow its own build.
    setU32(badCrc, l.local[0] + LocalHeaderField::Crc32, crcOf(content) ^ 1);
    setU32(badCrc, l.central[0] + CentralRecordField::Crc32, crcOf(content) ^ 1);
    QByteArray badDeflate = buildArchive({entry("a.txt", content, true)}, &l);
    badDeflate[l.data[0] + 50] = char(badDeflate[l.data[0] + 50] ^ 0x55);
    const QByteArray locked = buildArchive({entry("a.txt", content, false, "right")}, &l);
    // The encryption header's check byte is the high byte of the CRC. A password that passes it
    // decrypts to bytes that then fail the CRC.
    const QString passing =
        wrongPasswordPassingTheCheck(locked.constData() + l.data[0], int(crcOf(content) >> 24));

    QTest::newRow("good entry") << stored << QString() << false << UnZip::Ok;
    QTest::newRow("crc differs") << badCrc << QString() << false << UnZip::Corrupted;
    QTest::newRow("deflate data damaged") << badDeflate << QString() << false << UnZip::Corrupted;
    QTest::newRow("wrong password passing the one-byte check")
        << locked << passing << false << UnZip::Corrupted;
#ifndef Q_OS_WIN
    // Writing into the existing file in place would change the outside file through the hard link.
    QTest::newRow("good entry over a hard link to a file outside")
        << stored << QString() << true << UnZip::Ok;
    QTest::newRow("crc differs, over a hard link to a file outside")
        << badCrc << QString() << true << UnZip::Corrupted;
#endif
}

// A file already in the target is replaced whole, once the entry has proved good: until then
// it stays as it was, and what it is linked to is never written through.
void TestUnZip::existingFileReplacedOnlyByAGoodEntry()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, password);
    QFETCH(bool, linkedOutside);
    QFETCH(UnZip::ErrorCode, expected);

    QTemporaryDir tmp;
    const QString target = tmp.filePath("T");
    const QString outside = tmp.filePath("outside");
    QVERIFY(!writeFixture(outside, "outside").isEmpty());
    if (linkedOutside) {
#ifndef Q_OS_WIN
        QVERIFY(QDir().mkpath(target));
        // The hard link makes T/a.txt a second name for the outside file.
        QCOMPARE(::link(QFile::encodeName(outside).constData(),
                        QFile::encodeName(target + "/a.txt").constData()),
                 0);
#endif
    } else {
        QVERIFY(!writeFixture(target + "/a.txt", "a good file").isEmpty());
    }
    const QByteArray before = readFile(target + "/a.txt");

    QBuffer buffer;
    buffer.setData(bytes);
    UnZip zip;
    zip.setPassword(password);
    QCOMPARE(zip.openArchive(&buffer), UnZip::Ok);
    DebugLines debug;
    QCOMPARE(zip.extractAll(target), expected);
    const QByteArray content = testContent(3000, 1, ContentKind::Mixed);
    // A good entry replaces the content, and a failing one leaves the earlier content.
    QCOMPARE(readFile(target + "/a.txt"), expected == UnZip::Ok ? content : before);
    QCOMPARE(treeOf(target), QStringList{"a.txt"}); // no temporary file left behind
    // Nothing was written through the hard link.
    QCOMPARE(readFile(outside), QByteArray("outside"));
}

// An archive that holds an entry of its own name, extracted into its own folder, is replaced
// by that entry while it is still being read, and the entries after it still come from it.
void TestUnZip::archiveExtractsOverItself()
{
    const QByteArray self = testContent(300000, 2, ContentKind::Mixed);
    const QByteArray after = testContent(5000, 3, ContentKind::Mixed);
    QTemporaryDir tmp;
    const QString path =
        writeFixture(tmp.filePath("self.zip"),
                     buildArchive({entry("self.zip", self, true), entry("z.txt", after, true)}));
    QVERIFY(!path.isEmpty());

    UnZip zip;
    QCOMPARE(zip.openArchive(path), UnZip::Ok);
    // The self.zip entry replaces the archive file while it is open. z.txt still comes out right,
    // so the reader goes on reading the file it opened.
    QCOMPARE(zip.extractAll(tmp.path()), UnZip::Ok);
    QCOMPARE(readFile(path), self);
    QCOMPARE(readFile(tmp.filePath("z.txt")), after);
    QCOMPARE(treeOf(tmp.path()), QStringList({"self.zip", "z.txt"}));
}

void TestUnZip::extractionFailingHalfway()
{
    ArchiveLayout l;
    QByteArray bytes = buildArchive(
        {entry("a/1.txt", "one"), entry("a/2.txt", testContent(20000, 1, ContentKind::Mixed), true),
         entry("b/3.txt", "three")},
        &l);
    // Flips bits in a/2.txt's deflate data.
    bytes[l.data[1] + 50] = char(bytes[l.data[1] + 50] ^ 0x55);

    QTemporaryDir tmp;
    const QString path = writeFixture(tmp.filePath("a.zip"), bytes);
    UnZip zip;
    QCOMPARE(zip.openArchive(path), UnZip::Ok);
    QCOMPARE(zip.extractAll(tmp.filePath("out")), UnZip::Corrupted);
    // The walk stops at a/2.txt: a/1.txt stays, the broken file is removed, and b/ is never made.
    QCOMPARE(treeOf(tmp.filePath("out")), QStringList({"a", "a/1.txt"}));
    QCOMPARE(readFile(tmp.filePath("out/a/1.txt")), QByteArray("one"));
    QVERIFY(zip.isOpen());
    // The reader stays usable for entries after the failure.
    QCOMPARE(zip.extractFile("b/3.txt", tmp.filePath("out")), UnZip::Ok);
}

void TestUnZip::extractFilesStopsAtFirstFailure()
{
    QTemporaryDir tmp;
    QBuffer buffer;
    buffer.setData(buildArchive({entry("1", "one"), entry("2", "two"), entry("3", "three"),
                                 entry("4", testContent(5000, 1, ContentKind::Mixed), true)}));
    UnZip zip;
    QCOMPARE(zip.openArchive(&buffer), UnZip::Ok);
    // Names not in the archive are passed over, and the target is not created.
    QCOMPARE(zip.extractFiles({"nope", "other"}, tmp.filePath("none")), UnZip::Ok);
    QVERIFY(!QFileInfo::exists(tmp.filePath("none")));

    // The second name cannot be written: a directory stands at its place.
    QVERIFY(QDir(tmp.path()).mkpath("out/2"));
    QCOMPARE(zip.extractFiles({"1", "missing", "2", "3"}, tmp.filePath("out")), UnZip::OpenFailed);
    // "1" was written and "missing" passed over, then "2" failed and "3" was never reached. The
    // "2" listed is the directory.
    QCOMPARE(treeOf(tmp.filePath("out")), QStringList({"1", "2"}));

    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    // A refused write is a write error, whether the data is stored or inflated.
    QCOMPARE(zip.extractFile("1", &readOnly), UnZip::WriteFailed);
    QCOMPARE(zip.extractFile("4", &readOnly), UnZip::WriteFailed);
    // With an archive open, a null device gives InvalidDevice rather than NoOpenArchive.
    QCOMPARE(zip.extractFile("1", static_cast<QIODevice*>(nullptr)), UnZip::InvalidDevice);
    // The name lookup comes before any write, so an unknown name gives FileNotFound even with an
    // unwritable device.
    QCOMPARE(zip.extractFile("nope", &readOnly), UnZip::FileNotFound);
}

void TestUnZip::invalidDateLeavesFileWithoutTime()
{
    TestEntry zeroDate = entry("z.txt", "zero");
    zeroDate.dosDate = 0;
    QTemporaryDir tmp;
    QBuffer buffer;
    buffer.setData(buildArchive({zeroDate}));
    UnZip zip;
    QCOMPARE(zip.openArchive(&buffer), UnZip::Ok);
    DebugLines debug;
    // A date of 0 only costs the file its time: the result is Ok, with one message and the content
    // written.
    QCOMPARE(zip.extractAll(tmp.path()), UnZip::Ok);
    QCOMPARE(
        debug.lines,
        QStringList{
            QString("\"Unable to set last modified time on file: %1/z.txt\"").arg(tmp.path())});
    QCOMPARE(readFile(tmp.filePath("z.txt")), QByteArray("zero"));
}

void TestUnZip::extractedFileGetsEntryTime()
{
    TestEntry dated = entry("d/t.txt", "t");
    dated.dosDate = 0x4198; // 2012-12-24
    dated.dosTime = 0x7BA5; // 15:29:10
    QTemporaryDir tmp;
    QBuffer buffer;
    buffer.setData(buildArchive({dated, entry("e/")}));
    UnZip zip;
    QCOMPARE(zip.openArchive(&buffer), UnZip::Ok);
    QCOMPARE(zip.extractAll(tmp.path()), UnZip::Ok);
    // The stored wall-clock time is read at the offset valid now.
    const qint64 expected =
        QDateTime(QDate(2012, 12, 24), QTime(15, 29, 10), Qt::UTC).toSecsSinceEpoch()
        - currentUtcOffset();
    QCOMPARE(QFileInfo(tmp.filePath("d/t.txt")).lastModified().toSecsSinceEpoch(), expected);
    QVERIFY(QFileInfo(tmp.filePath("e")).lastModified().date().year() > 2020);
}

void TestUnZip::verifyOnlyCreatesNothing()
{
    QTemporaryDir tmp;
    QBuffer buffer;
    ArchiveLayout l;
    QByteArray bytes = buildArchive(
        {entry("a/", ""), entry("a/b.txt", testContent(9000, 1, ContentKind::Mixed), true),
         entry("c", "c")},
        &l);
    buffer.setData(bytes);
    UnZip zip;
    QCOMPARE(zip.openArchive(&buffer), UnZip::Ok);
    // VerifyOnly reads every entry but writes nothing, not even the target.
    QCOMPARE(zip.extractAll(tmp.filePath("T"), UnZip::VerifyOnly | UnZip::SkipPaths), UnZip::Ok);
    QVERIFY(!QFileInfo::exists(tmp.filePath("T")));

    // c is stored, so changing its first data byte alters the content without touching the
    // headers.
    bytes[l.data[2]] = 'X';
    // QBuffer::setData does nothing while the buffer is open, so it is closed first.
    buffer.close();
    buffer.setData(bytes);
    QCOMPARE(zip.openArchive(&buffer), UnZip::Ok);
    DebugLines debug;
    QCOMPARE(zip.verifyArchive(), UnZip::Corrupted);
    // verifyArchive names the corrupted entry.
    QCOMPARE(debug.lines, QStringList{"Corrupted entry \"c\""});
}

void TestUnZip::damagedArchivesNeverEscapeTheTarget()
{
    // Random bytes overwritten in a valid archive: every outcome is a result code and
    // nothing lands outside the target directory.
    TestEntry secret = entry("d/secret", testContent(3000, 4, ContentKind::Mixed), true);
    secret.password = "pw";
    TestEntry described = entry("d/e/desc", testContent(7000, 5, ContentKind::Mixed), true);
    described.descriptor = true;
    const QByteArray good = buildArchive(
        {entry("a/", ""), entry("a/b.txt", testContent(20000, 2, ContentKind::Mixed), true),
         entry("c.txt", testContent(500, 3, ContentKind::Mixed)), secret, described},
        nullptr, "comment");
    // A fixed seed makes the same rounds repeat on every run.
    QRandomGenerator random(20131205);
    QTemporaryDir tmp;
    const QString target = tmp.filePath("inside/T");
    for (int round = 0; round < 400; ++round) {
        QByteArray bytes = good;
        const int changes = 1 + random.bounded(4);
        for (int i = 0; i < changes; ++i)
            bytes[random.bounded(bytes.size())] = char(random.bounded(256));
        // Every seventh round also cuts the archive short.
        if (round % 7 == 0)
            bytes.truncate(random.bounded(bytes.size()));

        QBuffer buffer;
        buffer.setData(bytes);
        UnZip zip;
        zip.setPassword("pw");
        DebugLines quiet;
        const UnZip::ErrorCode opened = zip.openArchive(&buffer);
        // Results are not checked; each call only has to return, and the tree is checked
        // afterwards.
        if (opened == UnZip::Ok || opened == UnZip::PartiallyCorrupted) {
            zip.extractAll(target);
            zip.verifyArchive();
        }
        const QStringList tree = treeOf(tmp.path());
        // Only "inside" and paths under the target may exist.
        for (const QString& path : tree)
            QVERIFY2(path == "inside" || path.startsWith("inside/T"), qPrintable(path));
        // The target is removed so that each round starts empty.
        QDir(target).removeRecursively();
    }
}

QTEST_GUILESS_MAIN(TestUnZip)
#include "tst_unzip.moc"
