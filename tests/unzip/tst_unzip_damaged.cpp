/*
 * Checks that UnZip turns damaged, cut, inconsistent or hostile archives into result codes and
 * writes nothing it should not. Each test builds an archive in memory with buildArchive, then
 * changes bytes at offsets that ArchiveLayout records: local headers, data starts, central
 * records, the directory start and the end record. The bytes reach UnZip through a QFile, a
 * QBuffer, or a FailsAtPositionBuffer told to fail a seek or read at one position. Results are the
 * returned ErrorCode, the debug lines DebugLines captures, and what lands on the output device or
 * disk. The helpers in the unnamed namespace build entries quoted inside another entry's data or
 * placed after the central directory.
 */
#include "unzip.h"
#include "unzip_p.h"
#include "archivebuilder.h"
#include "debuglines.h"
#include "faultydevices.h"
#include "testcontent.h"
#include "unziptestsupport.h"

#include <QtTest>

namespace {

// The local header and data of a one-entry archive holding `name`, to be quoted inside
// another entry's data.
QByteArray localRecordOf(const QByteArray& name, const QByteArray& content)
{
    // buildArchive fills the layout. Cutting at centralStart keeps only the entry's local header,
    // name and data, and drops its central record and end record.
    ArchiveLayout l;
    return buildArchive({entry(name, content)}, &l).left(l.centralStart);
}

// Entry a, the central directory, then entry b's record and the end record: b lies after the
// directory, and its data runs `overrun` bytes over the end record, which its content quotes so
// that its CRC holds. With `inComment`, b's record is the archive comment instead.
QByteArray entryAfterTheDirectory(int overrun, bool inComment = false)
{
    // Only used for its size: the a record in the result is put here, standing for the first
    // record of the built archive, which holds the same entry.
    const QByteArray aRecord = localRecordOf("a", "alpha");
    const quint32 directoryOffset = quint32(aRecord.size());
    // Two central records, each with a one-character name and no extra field or comment, as these
    // entries are built.
    const quint32 directorySize = 2 * (kCentralRecordSize + 1);
    // Never written as it is when inComment is set. Otherwise its first `overrun` bytes become the
    // tail of b's content, and the whole record ends the result.
    const QByteArray end = endRecord(2, directorySize, directoryOffset, QByteArray());
    ArchiveLayout l;
    const QByteArray built =
        buildArchive({entry("a", "alpha"), entry("b", "bee" + end.left(overrun))}, &l);
    // The directory is copied from the two-entry build, so its CRCs and sizes describe a and b,
    // including b's quoted tail.
    QByteArray directory = built.mid(l.centralStart, l.end - l.centralStart);
    // b's local header goes right after the directory. In comment mode it goes after the 22 fixed
    // bytes of the end record, where the comment starts.
    const int bOffset = int(directoryOffset + directorySize) + (inComment ? kEndRecordSize : 0);
    setU32(directory, l.central[1] - l.centralStart + CentralRecordField::LocalHeaderOffset,
           quint32(bOffset));
    // b's local header, name and data, which end in the quoted `overrun` bytes of the end record.
    const QByteArray bRecord = built.mid(l.local[1], l.centralStart - l.local[1]);
    if (inComment)
        return aRecord + directory + endRecord(2, directorySize, directoryOffset, bRecord);
    // Dropping b's last `overrun` bytes lets the real end record supply them, so b's declared data
    // overlaps the end record and its CRC still holds. With overrun 0 nothing is dropped and b
    // holds just "bee".
    return aRecord + directory + bRecord.left(bRecord.size() - overrun) + end;
}

} // namespace

// Each slot with a _data partner is run once per row of that table by QtTest.
class TestUnZipDamaged : public QObject
{
    Q_OBJECT

private slots:
    void openingFailures_data();
    void openingFailures();
    void partiallyCorruptedArchiveStillExtracts();
    void overlappingEntriesAreRefused_data();
    void overlappingEntriesAreRefused();
    void dataRunningIntoTheNextRecordIsCorrupted();
    void entriesPastFourGiB_data();
    void entriesPastFourGiB();
    void entryDataFailures_data();
    void entryDataFailures();
    void archiveCutWhileOpen_data();
    void archiveCutWhileOpen();
    void localHeaderCheckedOncePerOpen();
    void readingStopsAtTheEntrysLastByte_data();
    void readingStopsAtTheEntrysLastByte();
    void outputCappedAtDeclaredSize_data();
    void outputCappedAtDeclaredSize();
    void namesHoldingANulAreRefused_data();
    void namesHoldingANulAreRefused();
    void damagedArchivesNeverEscapeTheTarget();
};

// A fault position of -1 means no fault is injected. The lines column is the exact debug output
// expected, and is empty for most rows.
void TestUnZipDamaged::openingFailures_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("failSeekAt");
    QTest::addColumn<qint64>("failReadAt");
    QTest::addColumn<UnZip::ErrorCode>("expected");
    QTest::addColumn<QStringList>("lines");

    ArchiveLayout l;
    const QByteArray good = buildArchive({entry("a.txt", "alpha"), entry("b.txt", "beta")}, &l);
    // The 22-byte end record of an empty archive without a comment. Cut to 21 bytes, it is one
    // short of the smallest possible end record.
    const QByteArray endOnly = endRecord(0, 0, 0, QByteArray());
    const QStringList none;

    QTest::newRow("21 bytes") << endOnly.left(21) << qint64(-1) << qint64(-1)
                              << UnZip::InvalidArchive << none;
    QTest::newRow("no end record signature")
        << testContent(3000, 1, ContentKind::Mixed) << qint64(-1) << qint64(-1)
        << UnZip::InvalidArchive << none;
    // Bytes 20 and 21 are the end record's comment length. Set to 5 while the record fills the
    // whole device, the claimed comment is missing, which reads as ReadFailed rather than
    // InvalidArchive.
    QTest::newRow("end record in last 22 bytes claims a comment")
        << QByteArray(endOnly).replace(20, 2, "\x05\x00", 2) << qint64(-1) << qint64(-1)
        << UnZip::ReadFailed << none;

    QByteArray shortComment = endRecord(0, 0, 0, "abc");
    // The length field says 10 while only "abc" follows, so 7 bytes are missing.
    setU16(shortComment, EndRecordField::CommentLength, 10);
    QTest::newRow("comment shorter than its length")
        << shortComment << qint64(-1) << qint64(-1) << UnZip::ReadFailed << none;

    // This is where an end record without a comment would start. Failing the seek there stops the
    // opening at its first step.
    QTest::newRow("seek to last 22 bytes fails")
        << good << qint64(good.size() - 22) << qint64(-1) << UnZip::SeekFailed << none;
    // The three-byte comment moves the end record out of the last 22 bytes, so the opening has to
    // search backwards. The next two rows fail a seek or a read during that search.
    const QByteArray commented = buildArchive({entry("a.txt", "alpha")}, nullptr, "xyz");
    QTest::newRow("seek during search fails")
        << commented << qint64(0) << qint64(-1) << UnZip::SeekFailed << none;
    // A read error while searching gives InvalidArchive, not ReadFailed.
    QTest::newRow("read error during search")
        << commented << qint64(-1) << qint64(0) << UnZip::InvalidArchive << none;
    QTest::newRow("seek to central directory fails")
        << good << qint64(l.centralStart) << qint64(-1) << UnZip::SeekFailed << none;

    const QStringList closing{"Corrupted or invalid zip archive. Closing."};
    // The end record promises two entries with a directory of size 0 at offset 0, so the directory
    // position is the end record itself.
    QTest::newRow("end record promises entries, directory holds none")
        << endRecord(2, 0, 0, QByteArray()) << qint64(-1) << qint64(-1) << UnZip::Corrupted
        << closing;
    QByteArray atLocalHeader = good;
    // Offset 0 is a.txt's local header, not a central record.
    setU32(atLocalHeader, l.end + EndRecordField::CentralDirectoryOffset, 0);
    QTest::newRow("central directory offset points at a local header")
        << atLocalHeader << qint64(-1) << qint64(-1) << UnZip::Corrupted << closing;

    QByteArray beyond = good;
    // The offset lies 100 bytes past the end of the file. A QFile may seek there, so the failure
    // shows up as Corrupted, not SeekFailed.
    setU32(beyond, l.end + EndRecordField::CentralDirectoryOffset, quint32(good.size() + 100));
    QTest::newRow("central directory offset beyond the end")
        << beyond << qint64(-1) << qint64(-1) << UnZip::Corrupted
        << QStringList{"Corrupted or invalid zip archive. Closing."};

    // The end record moved in front of the central directory, which is then cut.
    const QByteArray central = good.mid(l.centralStart, l.end - l.centralStart);
    // The end record is put where the directory started. Its directory offset is centralStart +
    // 22, the first byte after itself, and the directory follows it.
    const QByteArray endFirst = good.left(l.centralStart)
        + endRecord(2, quint32(central.size()), quint32(l.centralStart + 22), QByteArray());
    // Where b.txt's central record starts within the copied directory.
    const int secondRecord = l.central[1] - l.centralStart;
    // Twenty bytes into b's central record is short of its fixed part.
    QTest::newRow("central record cut in its fixed part")
        << endFirst + central.left(secondRecord + 20) << qint64(-1) << qint64(-1)
        << UnZip::ReadFailed << none;
    // b.txt's name is the last thing in the directory, so dropping 2 bytes cuts it to "b.t".
    QTest::newRow("central record cut in its name")
        << endFirst + central.left(central.size() - 2) << qint64(-1) << qint64(-1)
        << UnZip::ReadFailed << none;

    TestEntry commentedEntry = entry("c.txt", "c");
    commentedEntry.comment = "entry comment";
    ArchiveLayout cl;
    const QByteArray withComment = buildArchive({commentedEntry}, &cl);
    const QByteArray cCentral = withComment.mid(cl.centralStart, cl.end - cl.centralStart);
    // The declared directory size is 0, yet ReadFailed is expected. The record is still read, up
    // to its comment, whose last 3 of 13 bytes are gone.
    QTest::newRow("central record cut in its comment") << withComment.left(cl.centralStart)
            + endRecord(1, 0, quint32(cl.centralStart + 22), QByteArray())
            + cCentral.left(cCentral.size() - 3) << qint64(-1)
                                                       << qint64(-1) << UnZip::ReadFailed << none;

    // A record's extra field is read over; only when that read fails is it sought past.
    TestEntry extra = entry("e.txt", "e");
    extra.extra = QByteArray(8, 'E');
    ArchiveLayout el;
    const QByteArray withExtra = buildArchive({extra, entry("z", "z")}, &el);
    // The name "e.txt" is 5 bytes, so the 8-byte extra field starts 5 bytes past the fixed part.
    // The read fails there, then the seek to its end fails.
    const qint64 extraStart = el.central[0] + kCentralRecordSize + 5;
    QTest::newRow("passing over extra field fails")
        << withExtra << extraStart + 8 << extraStart << UnZip::SeekFailed << none;

    TestEntry method12 = extra;
    // Method 12 is not supported, so this record is skipped with a debug line. Its extra field
    // still has to be passed, and the same two faults hit there.
    method12.method = 12;
    ArchiveLayout ml;
    const QByteArray skipped = buildArchive({method12, entry("z", "z")}, &ml);
    const qint64 skippedExtraStart = ml.central[0] + kCentralRecordSize + 5;
    QTest::newRow("passing over skipped record fails")
        << skipped << skippedExtraStart + 8 << skippedExtraStart << UnZip::SeekFailed
        << QStringList{"Unsupported compression method. Skipping file."};
}

void TestUnZipDamaged::openingFailures()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, failSeekAt);
    QFETCH(qint64, failReadAt);
    QFETCH(UnZip::ErrorCode, expected);
    QFETCH(QStringList, lines);

    // A real file unless a fault is injected: seeking past its end behaves as on disk.
    QTemporaryDir tmp;
    // writeFixture writes the bytes to the path and returns that path, which the QFile then opens.
    QFile file(writeFixture(tmp.filePath("a.zip"), bytes));
    QVERIFY(file.open(QIODevice::ReadOnly));
    FailsAtPositionBuffer faulty;
    faulty.setData(bytes);
    faulty.open(QIODevice::ReadOnly);
    faulty.failSeekAt = failSeekAt;
    faulty.failReadAt = failReadAt;
    // The faulty buffer stands in for the file only when a row sets a fault position.
    QIODevice* device =
        failSeekAt >= 0 || failReadAt >= 0 ? static_cast<QIODevice*>(&faulty) : &file;

    UnZip zip;
    DebugLines debug;
    // DebugLines is created before the opening, so it collects the lines that openArchive emits.
    QCOMPARE(zip.openArchive(device), expected);
    QCOMPARE(debug.lines, lines);
    // After any failure the archive is closed and lists no files. The device the caller passed in
    // stays open.
    QVERIFY(!zip.isOpen());
    QVERIFY(zip.fileList().isEmpty());
    QVERIFY(device->isOpen());
}

void TestUnZipDamaged::partiallyCorruptedArchiveStillExtracts()
{
    // A file cut after its second central record loses its end record too; an end
    // record standing before the central directory is still found.
    ArchiveLayout l;
    const QByteArray good = buildArchive(
        {entry("a.txt", "alpha"), entry("b.txt", testContent(3000, 1, ContentKind::Mixed), true)},
        &l);
    const QByteArray central = good.mid(l.centralStart, l.end - l.centralStart);
    // The end record claims 5 entries while the directory after it holds 2. Its offset,
    // centralStart + 22, points right behind itself, so the file ends with b's central record.
    const QByteArray bytes = good.left(l.centralStart)
        + endRecord(5, quint32(central.size()), quint32(l.centralStart + 22), QByteArray())
        + central;

    QTemporaryDir tmp;
    const QString path = writeFixture(tmp.filePath("p.zip"), bytes);
    UnZip zip;
    DebugLines debug;
    // Finding fewer records than promised gives PartiallyCorrupted, yet both entries are listed
    // and extract.
    QCOMPARE(zip.openArchive(path), UnZip::PartiallyCorrupted);
    QCOMPARE(debug.lines, QStringList{"Corrupted zip archive. Some files might be extracted."});
    QVERIFY(zip.isOpen());
    QCOMPARE(zip.fileList(), QStringList({"a.txt", "b.txt"}));
    QCOMPARE(zip.extractAll(tmp.filePath("out")), UnZip::Ok);
    QCOMPARE(readFile(tmp.filePath("out/b.txt")), testContent(3000, 1, ContentKind::Mixed));

    // The same file cut right after the second record, with its end record lost.
    QVERIFY(!writeFixture(path, good.left(l.end)).isEmpty());
    QCOMPARE(zip.openArchive(path), UnZip::InvalidArchive);
}

void TestUnZipDamaged::overlappingEntriesAreRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<UnZip::ErrorCode>("expected");

    // a's data quotes b's local header and data.
    ArchiveLayout l;
    // a's content is "x" followed by b's whole local record, so a well-formed local header lies
    // inside a's data at data[0] + 1.
    const QByteArray quoting =
        buildArchive({entry("a", "x" + localRecordOf("b", "bee")), entry("b", "bee")}, &l);
    // Returns a copy in which b's central record names another local header offset.
    auto pointB = [&](quint32 offset) {
        QByteArray bytes = quoting;
        setU32(bytes, l.central[1] + CentralRecordField::LocalHeaderOffset, offset);
        return bytes;
    };
    QByteArray intoDirectory = quoting;
    // b's data really ends at centralStart. Declaring it one byte longer makes it take the
    // directory's first byte.
    declareCompressedSize(intoDirectory, l, 1, quint32(l.centralStart - l.data[1] + 1));

    // The quoted header inside a is harmless while no record points at it.
    QTest::newRow("intact") << quoting << UnZip::Ok;
    // The names run z, a while the data runs in build order, so overlap checks must not rely on
    // name order.
    QTest::newRow("data in another order than the names")
        << buildArchive({entry("z", "first data"), entry("a", "second data")}) << UnZip::Ok;
    QTest::newRow("a local header inside another entry's data")
        << pointB(quint32(l.data[0] + 1)) << UnZip::Corrupted;
    // Offset 0 is a's own local header, now claimed by both records.
    QTest::newRow("two records at one local header") << pointB(0) << UnZip::Corrupted;
    QTest::newRow("a local header inside the central directory")
        << pointB(quint32(l.central[0] + 4)) << UnZip::Corrupted;
    QTest::newRow("data running into the central directory") << intoDirectory << UnZip::Corrupted;
    // Far past the end of a buffer of a few hundred bytes.
    QTest::newRow("a local header beyond the end of the device")
        << pointB(0x7FFFFFF0) << UnZip::Corrupted;
    // With overrun 0, b's local header and data lie between the directory and the end record,
    // touching neither.
    QTest::newRow("an entry after the central directory") << entryAfterTheDirectory(0) << UnZip::Ok;
    // b's data takes all 22 bytes of the end record, while its CRC still matches.
    QTest::newRow("data after the central directory running over the end record")
        << entryAfterTheDirectory(kEndRecordSize) << UnZip::Corrupted;
    // b's local header lies in the end record's comment.
    QTest::newRow("a local header behind the end record, in the comment")
        << entryAfterTheDirectory(0, true) << UnZip::Corrupted;
}

void TestUnZipDamaged::overlappingEntriesAreRefused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(UnZip::ErrorCode, expected);
    QBuffer buffer;
    buffer.setData(bytes);
    UnZip zip;
    DebugLines debug;
    QCOMPARE(zip.openArchive(&buffer), expected);
    // Only an Ok opening leaves the archive open.
    QCOMPARE(zip.isOpen(), expected == UnZip::Ok);
    // verifyArchive decodes every entry, showing the quoted header in a is read as plain data.
    if (expected == UnZip::Ok)
        QCOMPARE(zip.verifyArchive(), UnZip::Ok);
    else
        QCOMPARE(debug.lines, QStringList{"Corrupted or invalid zip archive. Closing."});
}

void TestUnZipDamaged::dataRunningIntoTheNextRecordIsCorrupted()
{
    // a's local header has an extra field that its central record lacks: a's data then
    // starts later and runs over b's local header, quoted at its end.
    const QByteArray quoted = localRecordOf("b", "bee");
    TestEntry a = entry("a", "x" + quoted);
    a.extra = QByteArray(quoted.size(), 'E');
    ArchiveLayout l;
    QByteArray bytes = buildArchive({a, entry("b", "bee")}, &l);
    // b's central record points at the copy of b's record quoted inside a's data.
    setU32(bytes, l.central[1] + CentralRecordField::LocalHeaderOffset, quint32(l.data[0] + 1));
    setU16(bytes, l.central[0] + CentralRecordField::ExtraLength, 0);
    // The extra field's bytes are cut from a's central record, after its one-byte name. In the
    // central view a's data then starts quoted.size() bytes earlier and ends exactly at data[0] +
    // 1, where b's header begins, so the opening sees no overlap.
    bytes.remove(l.central[0] + kCentralRecordSize + 1, quoted.size());

    QBuffer buffer;
    buffer.setData(bytes);
    UnZip zip;
    QCOMPARE(zip.openArchive(&buffer), UnZip::Ok);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    // The local header's extra field moves a's data to data[0]. Its 1 + quoted.size() bytes then
    // run over b's local header, which only extraction finds.
    QCOMPARE(zip.extractFile("a", &out), UnZip::Corrupted);
    // b itself is intact and extracts.
    QCOMPARE(zip.extractFile("b", &out), UnZip::Ok);
    QCOMPARE(out.data(), QByteArray("bee"));
}

void TestUnZipDamaged::entriesPastFourGiB_data()
{
    QTest::addColumn<qint64>("headerOffset"); // of entry b, whose data is a copy of a's
    QTest::addColumn<int>("extraLength");     // of b's local header only
    QTest::addColumn<UnZip::ErrorCode>("opened");
    QTest::addColumn<UnZip::ErrorCode>("extracted");

    constexpr qint64 fourGiB = Q_INT64_C(1) << 32;
    // Cut to 32 bits, b's data start would be 0x23, where a's data starts.
    QTest::newRow("data pushed past 4 GiB by the local extra field")
        << fourGiB - 64 << 64 + 0x23 - (kLocalHeaderSize + 1) << UnZip::Ok << UnZip::Corrupted;
    QTest::newRow("data across 4 GiB")
        << fourGiB - (kLocalHeaderSize + 3) << 0 << UnZip::Corrupted << UnZip::Corrupted;
    QTest::newRow("data ending at 4 GiB")
        << fourGiB - (kLocalHeaderSize + 1 + 5) << 0 << UnZip::Ok << UnZip::Ok;
}

// A sparse archive over 4 GiB: a at its start, the central directory, and far behind it b.
void TestUnZipDamaged::entriesPastFourGiB()
{
    QFETCH(qint64, headerOffset);
    QFETCH(int, extraLength);
    QFETCH(UnZip::ErrorCode, opened);
    QFETCH(UnZip::ErrorCode, extracted);

    ArchiveLayout l;
    QByteArray built = buildArchive({entry("a.txt", "alpha"), entry("b", "alpha")}, &l);
    // Every row's offset is below 4 GiB, so the 32-bit field holds it exactly.
    setU32(built, l.central[1] + CentralRecordField::LocalHeaderOffset, quint32(headerOffset));
    // Only b's local header gets the extra length. Its central record keeps 0.
    setU16(built, l.local[1] + LocalHeaderField::ExtraLength, quint16(extraLength));
    // The directory is copied after b's offset was patched. It is written at local[1], where b's
    // record stood in the build.
    const QByteArray directory = built.mid(l.centralStart, l.end - l.centralStart);
    const QByteArray bHeader = built.mid(l.local[1], l.data[1] - l.local[1]);

    QTemporaryDir tmp;
    QFile file(tmp.filePath("large.zip"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write(built.left(l.local[1]) + directory) > 0);
    // Seeking past the end of a file opened for writing leaves a gap. Writing there makes the file
    // larger than 4 GiB without writing the bytes in between.
    QVERIFY(file.seek(headerOffset));
    QVERIFY(file.write(bHeader + QByteArray(extraLength, 'E') + "alpha") > 0);
    // The end record follows b's data and points back to the directory at local[1].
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
    // A refused entry leaves nothing on the output device.
    QCOMPARE(b.data(), QByteArray(extracted == UnZip::Ok ? "alpha" : ""));
}

void TestUnZipDamaged::entryDataFailures_data()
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
    // Overwrites one byte of a's local header, at an offset within that header.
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
    // 8 in the high byte of the flags is bit 11, the UTF-8 name flag.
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
    // 45 in the version-needed field is still expected to give Ok, so this field is not compared.
    QTest::newRow("local version differs (ignored)")
        << stored << localByte(LocalHeaderField::VersionNeeded, 45) << qint64(-1) << qint64(-1)
        << UnZip::Ok << none;
    QTest::newRow("local name length 0")
        << stored << localByte(LocalHeaderField::NameLength, 0) << qint64(-1) << qint64(-1)
        << UnZip::InconsistentHeaders << none;
    // kLocalHeaderSize is the first byte of the local name, so "a.txt" becomes "A.txt".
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
    // kLocalHeaderSize + 5 is where stored data starts, after the 5-byte name.
    QTest::newRow("failed read of entry data")
        << stored << intact << qint64(-1) << qint64(kLocalHeaderSize + 5) << UnZip::ReadFailed
        << none;
    QTest::newRow("failed read of deflated data")
        << deflated << intact << qint64(-1) << qint64(kLocalHeaderSize + 5) << UnZip::ReadFailed
        << none;
    QTest::newRow("crc differs") << stored << Damage([](QByteArray& b, const ArchiveLayout& l) {
        // Byte 100 of the 4000 stored bytes has one bit flipped, so only the CRC can show the
        // damage.
        b[l.data[0] + 100] = char(b[l.data[0] + 100] ^ 1);
    }) << qint64(-1) << qint64(-1)
                                 << UnZip::Corrupted << none;
    QTest::newRow("deflate data damaged")
        << deflated << Damage([](QByteArray& b, const ArchiveLayout& l) {
               b[l.data[0]] = char(0xFF); // reserved block type
           })
        << qint64(-1) << qint64(-1) << UnZip::Corrupted << none;
    QTest::newRow("empty entry with non-zero crc")
        << QList<TestEntry>{entry("a.txt")} << Damage([](QByteArray& b, const ArchiveLayout& l) {
               // An empty entry's CRC is 0. Setting both headers to 1 keeps them equal to each
               // other but wrong.
               setU32(b, l.local[0] + LocalHeaderField::Crc32, 1);
               setU32(b, l.central[0] + CentralRecordField::Crc32, 1);
           })
        << qint64(-1) << qint64(-1) << UnZip::Corrupted << none;
    // The CRC matches the bytes the data decodes to, but their length is not the recorded one.
    auto recordedSize = [](quint32 size) {
        return Damage(
            [=](QByteArray& b, const ArchiveLayout& l) { declareUncompressedSize(b, l, 0, size); });
    };
    QTest::newRow("stored, 999 recorded, 5 present")
        << QList<TestEntry>{entry("a.txt", "hello")} << recordedSize(999) << qint64(-1)
        << qint64(-1) << UnZip::Corrupted << none;
    QTest::newRow("deflated, 50 recorded, 5 produced")
        << QList<TestEntry>{entry("a.txt", "hello", true)} << recordedSize(50) << qint64(-1)
        << qint64(-1) << UnZip::Corrupted << none;
    // The shortfall is larger than a whole buffer, so it cannot hide in the last partial read.
    QTest::newRow("deflated, more recorded than a buffer produces")
        << deflated << recordedSize(40000 + kZipBufferSize) << qint64(-1) << qint64(-1)
        << UnZip::Corrupted << none;
    QTest::newRow("empty, 1000 recorded") << QList<TestEntry>{entry("a.txt")} << recordedSize(1000)
                                          << qint64(-1) << qint64(-1) << UnZip::Corrupted << none;
    QTest::newRow("descriptor crc differs")
        << described << Damage([](QByteArray& b, const ArchiveLayout& l) {
               // The data descriptor ends right before the central directory. Its last 12 bytes
               // are the CRC, compressed size and uncompressed size, 4 bytes each, so this byte is
               // the CRC's first.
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
    // With a descriptor the sizes come from the descriptor and the central record. 77 in the local
    // compressed size changes nothing.
    QTest::newRow("local sizes ignored with descriptor")
        << described << Damage([](QByteArray& b, const ArchiveLayout& l) {
               setU32(b, l.local[0] + LocalHeaderField::CompressedSize, 77);
           })
        << qint64(-1) << qint64(-1) << UnZip::Ok << none;
    ArchiveLayout dl;
    // Built only to learn where the descriptor starts. The row's own archive is built again in
    // entryDataFailures.
    buildArchive(described, &dl);
    QTest::newRow("seek to descriptor fails")
        << described << intact << qint64(dl.centralStart - kDataDescriptorSize) << qint64(-1)
        << UnZip::SeekFailed << none;
}

void TestUnZipDamaged::entryDataFailures()
{
    QFETCH(QList<TestEntry>, entries);
    QFETCH(Damage, damage);
    QFETCH(qint64, failSeekAt);
    QFETCH(qint64, failReadAt);
    QFETCH(UnZip::ErrorCode, expected);
    QFETCH(QStringList, lines);

    ArchiveLayout layout;
    QByteArray bytes = buildArchive(entries, &layout);
    // Damage is applied before the bytes are written, so the file and the faulty buffer hold the
    // same archive.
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
    // The faults are armed only after the opening has succeeded, so they hit extraction. They stay
    // armed for extractAll and verifyArchive below, which meet the same fault.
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
    // The same fault or damage gives the same code when extracting into a directory.
    QCOMPARE(zip.extractAll(tmp.filePath("out")), expected);
    QCOMPARE(QFileInfo::exists(tmp.filePath("out/a.txt")), expected == UnZip::Ok);
    QStringList allLines = lines;
    // Only Corrupted adds the line that names the entry.
    if (expected == UnZip::Corrupted)
        allLines << "Corrupted entry \"a.txt\"";
    QCOMPARE(debug.lines, allLines);
    // A failed entry leaves the archive open.
    QVERIFY(zip.isOpen());

    // Verifying finds what extracting found.
    debug.lines.clear();
    QCOMPARE(zip.verifyArchive(), expected);
    QCOMPARE(debug.lines, allLines);
}

void TestUnZipDamaged::archiveCutWhileOpen_data()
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

    // Cutting at 0 leaves no local header to read.
    QTest::newRow("local header gone") << stored << qint64(0) << UnZip::ReadFailed;
    QTest::newRow("local header cut after signature")
        << stored << qint64(sl.local[0] + 4) << UnZip::ReadFailed;
    // Two bytes into the 5-byte name "a.txt".
    QTest::newRow("local name cut") << stored << qint64(kLocalHeaderSize + 2) << UnZip::ReadFailed;
    // The copy ends early and the CRC decides.
    QTest::newRow("stored data cut") << stored << qint64(sl.centralStart - 10) << UnZip::Corrupted;
    // The last 6 bytes of the descriptor are gone.
    QTest::newRow("descriptor cut short")
        << described << qint64(dl.centralStart - 6) << UnZip::ReadFailed;
}

// The archive's file shrinks after its opening (another program truncates it): every read
// that comes short is a result code.
void TestUnZipDamaged::archiveCutWhileOpen()
{
    QFETCH(QList<TestEntry>, entries);
    QFETCH(qint64, cutAt);
    QFETCH(UnZip::ErrorCode, expected);

    QTemporaryDir tmp;
    const QString path = writeFixture(tmp.filePath("a.zip"), buildArchive(entries));
    QVERIFY(!path.isEmpty());
    UnZip zip;
    QCOMPARE(zip.openArchive(path), UnZip::Ok);
    // The file is shrunk while the archive is open, so the data read later is shorter than what
    // the opening saw.
    QVERIFY(QFile::resize(path, cutAt));
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QCOMPARE(zip.extractFile("a.txt", &out), expected);
}

void TestUnZipDamaged::localHeaderCheckedOncePerOpen()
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
    // Byte 8 of a local header is the compression method. 8 (deflate) does not match the stored
    // entry's central record.
    buffer.buffer()[l.local[0] + 8] = 8;
    // The check passed once, so the damaged header is not read again, and a second copy of "alpha"
    // is appended.
    QCOMPARE(zip.extractFile("a.txt", &out), UnZip::Ok);
    QCOMPARE(out.data(), QByteArray("alphaalpha"));

    // Reopened, the record is checked again; a failed check is retried next time.
    QCOMPARE(zip.openArchive(&buffer), UnZip::Ok);
    // Reopening drops the earlier check, so the damaged method is found.
    QCOMPARE(zip.extractFile("a.txt", &out), UnZip::InconsistentHeaders);
    // With the method back to 0 (stored) the header matches, so the failure before was not
    // remembered.
    buffer.buffer()[l.local[0] + 8] = 0;
    QCOMPARE(zip.extractFile("a.txt", &out), UnZip::Ok);
}

void TestUnZipDamaged::readingStopsAtTheEntrysLastByte_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("password"); // null: not encrypted
    QTest::addColumn<int>("shortBy");
    QTest::newRow("deflated, 5 bytes short") << 30000 << QString() << 5;
    QTest::newRow("deflated, 1 byte short") << 30000 << QString() << 1;
    QTest::newRow("deflated over two reads, 5 bytes short") << 900000 << QString() << 5;
    QTest::newRow("encrypted, 5 bytes short") << 30000 << "pw" << 5;
}

void TestUnZipDamaged::readingStopsAtTheEntrysLastByte()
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
    // a's data really ends where b's local header starts. Declaring shortBy bytes fewer cuts the
    // deflate stream before its end.
    const quint32 declared = quint32(l.local[1] - l.data[0] - shortBy);
    declareCompressedSize(bytes, l, 0, declared);

    qint64 readEnd = 0;
    QByteArray out;
    // extractWatchingReads reports how far the reads on the archive reached.
    QCOMPARE(extractWatchingReads(bytes, "a.bin", &readEnd, &out), UnZip::Corrupted);
    // No read may go beyond the last declared byte of a's data.
    QVERIFY2(readEnd <= l.data[0] + qint64(declared), qPrintable(QString::number(readEnd)));
}

void TestUnZipDamaged::outputCappedAtDeclaredSize_data()
{
    QTest::addColumn<bool>("deflated");
    QTest::addColumn<int>("declared");
    QTest::newRow("deflated, declared 0") << true << 0;
    QTest::newRow("deflated, declared one byte short") << true << 999999;
    QTest::newRow("deflated, declared less than a buffer") << true << 1000;
    QTest::newRow("stored, declared less than stored") << false << 100;
}

void TestUnZipDamaged::outputCappedAtDeclaredSize()
{
    QFETCH(bool, deflated);
    QFETCH(int, declared);
    // A million zeros deflate to about a kilobyte.
    ArchiveLayout l;
    QByteArray bytes = buildArchive({entry("bomb", QByteArray(1000000, '\0'), deflated)}, &l);
    // The declared size is changed in both headers, so they still agree and only the decoded
    // length disagrees.
    setU32(bytes, l.local[0] + LocalHeaderField::UncompressedSize, quint32(declared));
    setU32(bytes, l.central[0] + CentralRecordField::UncompressedSize, quint32(declared));

    QTemporaryDir tmp;
    const QString path = writeFixture(tmp.filePath("a.zip"), bytes);
    UnZip zip;
    QCOMPARE(zip.openArchive(path), UnZip::Ok);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QCOMPARE(zip.extractFile("bomb", &out), UnZip::Corrupted);
    // Output stops at the declared size, even for a million decoded zeros.
    QVERIFY(out.data().size() <= declared);
    QCOMPARE(zip.verifyArchive(), UnZip::Corrupted);

    DebugLines debug;
    QCOMPARE(zip.extractAll(tmp.filePath("out")), UnZip::Corrupted);
    // The partly written file is removed.
    QVERIFY(!QFileInfo::exists(tmp.filePath("out/bomb")));
    QCOMPARE(debug.lines, QStringList{"Corrupted entry \"bomb\""});
}

void TestUnZipDamaged::namesHoldingANulAreRefused_data()
{
    QTest::addColumn<QList<TestEntry>>("entries");
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<QStringList>("tree"); // what the target holds afterwards

    const Damage intact = [](QByteArray&, const ArchiveLayout&) {};
    const QByteArray content = testContent(3000, 1, ContentKind::Mixed);
    // Only a.txt is written. The name holding a NUL is refused.
    QTest::newRow("x NUL y after a good entry")
        << QList<TestEntry>{entry("a.txt", "alpha"), entry(QByteArray("x\0y", 3), "evil")} << intact
        << QStringList{"a.txt"};
    // Cut at the NUL, both names would be "n". Neither is written.
    QTest::newRow("two names differing after the NUL")
        << QList<TestEntry>{entry(QByteArray("n\0one", 5), "one"),
                            entry(QByteArray("n\0two", 5), "two")}
        << intact << QStringList();
    // The entry is refused as InvalidArchive, without a "Corrupted entry" line, so the name is
    // refused before its data is checked.
    QTest::newRow("NUL in a name whose CRC differs")
        << QList<TestEntry>{entry(QByteArray("n\0bad", 5), content)}
        << Damage([content](QByteArray& b, const ArchiveLayout& l) {
               setU32(b, l.local[0] + LocalHeaderField::Crc32, crcOf(content) ^ 1);
               setU32(b, l.central[0] + CentralRecordField::Crc32, crcOf(content) ^ 1);
           })
        << QStringList();
    QTest::newRow("NUL in a folder of the name")
        << QList<TestEntry>{entry(QByteArray("d\0e/x", 5), "evil")} << intact << QStringList();
    QTest::newRow("NUL in a folder entry")
        << QList<TestEntry>{entry(QByteArray("d\0e/", 4))} << intact << QStringList();
}

// The system takes a name only up to its first NUL: such a name is no path, as one that
// climbs out of the target is none, and nothing is written for it, not even its first part.
void TestUnZipDamaged::namesHoldingANulAreRefused()
{
    QFETCH(QList<TestEntry>, entries);
    QFETCH(Damage, damage);
    QFETCH(QStringList, tree);

    ArchiveLayout l;
    QByteArray bytes = buildArchive(entries, &l);
    damage(bytes, l);
    QBuffer buffer;
    buffer.setData(bytes);
    UnZip zip;
    QCOMPARE(zip.openArchive(&buffer), UnZip::Ok);
    QTemporaryDir tmp;
    const QString target = tmp.filePath("T");
    DebugLines debug;
    // extractAll reports InvalidArchive for every row, and the tree shows what was still written.
    QCOMPARE(zip.extractAll(target), UnZip::InvalidArchive);
    QCOMPARE(treeOf(target), tree);
    for (const TestEntry& e : entries) {
        // Latin-1 from a QByteArray would stop at the NUL.
        const QString name = QString::fromLatin1(e.name.constData(), e.name.size());
        if (name.contains(QChar(0)))
            QCOMPARE(zip.extractFile(name, target), UnZip::InvalidArchive);
    }
    QCOMPARE(treeOf(target), tree);
    // Refused names write no debug line.
    QVERIFY(debug.lines.isEmpty());
}

void TestUnZipDamaged::damagedArchivesNeverEscapeTheTarget()
{
    // Random bytes overwritten in a valid archive: every outcome is a result code and
    // nothing lands outside the target directory.
    TestEntry secret = entry("d/secret", testContent(3000, 4, ContentKind::Mixed), true);
    secret.password = "pw";
    TestEntry described = entry("d/e/desc", testContent(7000, 5, ContentKind::Mixed), true);
    described.descriptor = true;
    // Holds a folder entry, deflated and stored files, an encrypted entry, an entry with a data
    // descriptor, and an archive comment, so damage can land in every kind of record.
    const QByteArray good = buildArchive(
        {entry("a/", ""), entry("a/b.txt", testContent(20000, 2, ContentKind::Mixed), true),
         entry("c.txt", testContent(500, 3, ContentKind::Mixed)), secret, described},
        nullptr, "comment");
    // A fixed seed makes every run damage the same bytes.
    QRandomGenerator random(20131205);
    QTemporaryDir tmp;
    const QString target = tmp.filePath("inside/T");
    for (int round = 0; round < 400; ++round) {
        QByteArray bytes = good;
        // One to four random bytes are overwritten with random values.
        const int changes = 1 + random.bounded(4);
        for (int i = 0; i < changes; ++i)
            bytes[random.bounded(bytes.size())] = char(random.bounded(256));
        // Every seventh round is also cut at a random length.
        if (round % 7 == 0)
            bytes.truncate(random.bounded(bytes.size()));

        QBuffer buffer;
        buffer.setData(bytes);
        UnZip zip;
        // With the password set, the encrypted entry is decoded rather than refused, so damage
        // inside it is reached too.
        zip.setPassword("pw");
        DebugLines quiet;
        const UnZip::ErrorCode opened = zip.openArchive(&buffer);
        // Return codes are ignored. Only the opening decides whether extraction is attempted at
        // all.
        if (opened == UnZip::Ok || opened == UnZip::PartiallyCorrupted) {
            zip.extractAll(target);
            zip.verifyArchive();
        }
        // Every path under the temporary directory must be "inside" or start with "inside/T".
        const QStringList tree = treeOf(tmp.path());
        for (const QString& path : tree)
            QVERIFY2(path == "inside" || path.startsWith("inside/T"), qPrintable(path));
        // The target is emptied so that each round starts from nothing.
        QDir(target).removeRecursively();
    }
}

// Runs the slots under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestUnZipDamaged)
#include "tst_unzip_damaged.moc"
