/*
 * Exercises UnZip's extraction into folders and onto devices. Each test builds an archive with the
 * archive builder and opens it from a QBuffer or a fixture file. It then checks the returned
 * ErrorCode together with the tree left on disk, file contents, modification times and the lines
 * DebugLines records. The data-driven slots cover stored and deflated data around kZipBufferSize
 * boundaries, the placement options, names that climb out of the target, and files that block
 * directory creation. Other slots corrupt bytes at offsets taken from ArchiveLayout to see where
 * extraction stops, and whether the reader can still be used afterwards.
 */
#include "unzip.h"
#include "unzip_p.h"
#include "archivebuilder.h"
#include "debuglines.h"
#include "faultydevices.h"
#include "testcontent.h"
#include "unziptestsupport.h"
#include "ziptime.h"

#include <QtTest>

// Registers the flags type so it can be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(UnZip::ExtractionOptions)

class TestUnZipExtract : public QObject
{
    Q_OBJECT

private slots:
    void extractsStoredAndDeflatedEntries_data();
    void extractsStoredAndDeflatedEntries();
    void extractionPlacement_data();
    void extractionPlacement();
    void pathTraversalIsRejected_data();
    void pathTraversalIsRejected();
    void directoryCreationFailures_data();
    void directoryCreationFailures();
    void outputFileCannotBeOpened();
    void archiveExtractsOverItself();
    void extractionFailingHalfway();
    void extractFilesStopsAtFirstFailure();
    void invalidDateLeavesFileWithoutTime();
    void extractedFileGetsEntryTime();
    void verifyOnlyCreatesNothing();
};

void TestUnZipExtract::extractsStoredAndDeflatedEntries_data()
{
    QTest::addColumn<QList<TestEntry>>("entries");
    // Three times kZipBufferSize plus 1234 bytes, so the data spans several whole multiples of
    // that size and ends on a partial one.
    const QByteArray big = testContent(3 * kZipBufferSize + 1234, 7, ContentKind::Mixed);
    TestEntry descriptorNoSig =
        entry("d/nosig.bin", testContent(1000, 1, ContentKind::Mixed), true);
    descriptorNoSig.descriptor = true;
    // This data descriptor is written without its optional signature; descriptorSig beside it
    // keeps the signature, so both forms are read.
    descriptorNoSig.descriptorSignature = false;
    TestEntry descriptorSig = entry("d/sig.bin", testContent(5000, 3, ContentKind::Mixed));
    descriptorSig.descriptor = true;
    TestEntry extra = entry("extra.txt", "with local extra field", true);
    // Eight bytes of extra field in the entry, which extraction has to step over to reach the
    // data.
    extra.extra = "12345678";

    QTest::newRow("stored") << QList<TestEntry>{entry("a.txt", "alpha"), entry("empty"),
                                                entry("s/big", big)};
    QTest::newRow("deflated") << QList<TestEntry>{entry("a.txt", "alpha", true),
                                                  entry("s/big", big, true)};
    // Sizes of exactly one and two kZipBufferSize make the data end right on that boundary, stored
    // in one entry and deflated in the other.
    QTest::newRow("exactly one buffer") << QList<TestEntry>{
        entry("one", testContent(kZipBufferSize, 1, ContentKind::Mixed), false),
        entry("two", testContent(2 * kZipBufferSize, 1, ContentKind::Mixed), true)};
    QTest::newRow("directories") << QList<TestEntry>{entry("a/"), entry("a/b/"),
                                                     entry("a/b/c.txt", "c")};
    QTest::newRow("data descriptors") << QList<TestEntry>{descriptorNoSig, descriptorSig};
    QTest::newRow("extra fields") << QList<TestEntry>{extra};
}

void TestUnZipExtract::extractsStoredAndDeflatedEntries()
{
    QFETCH(QList<TestEntry>, entries);
    QTemporaryDir tmp;
    const QString path = writeFixture(tmp.filePath("a.zip"), buildArchive(entries));
    const QString target = tmp.filePath("deep/out");

    UnZip zip;
    QCOMPARE(zip.openArchive(path), UnZip::Ok);
    QCOMPARE(zip.verifyArchive(), UnZip::Ok);
    // The target lies two levels deep and does not exist yet, so extractAll has to create both
    // levels.
    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(zip.extractAll(target, UnZip::ExtractPaths), UnZip::Ok);
    for (const TestEntry& e : entries) {
        // Names are taken as Latin-1 here; names ending in '/' have to come out as directories,
        // all others as files with the same bytes.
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

void TestUnZipExtract::extractionPlacement_data()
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
    QTest::newRow("skip paths") << QList<TestEntry>{entry("a/b/c.txt", "c"), entry("d/")}
                                << UnZip::ExtractionOptions(UnZip::SkipPaths) << UnZip::Ok
                                << QStringList{"c.txt"};
    // With SkipPaths both entries land on "same"; the later one replaces the earlier, which the
    // check at the end of extractionPlacement confirms.
    QTest::newRow("skip paths, later entry replaces earlier")
        << QList<TestEntry>{entry("x/same", "from x"), entry("y/same", "from y")}
        << UnZip::ExtractionOptions(UnZip::SkipPaths) << UnZip::Ok << QStringList{"same"};
    // A leading slash does not reach the filesystem root: the file lands inside the target as
    // c.txt.
    QTest::newRow("leading slash stays inside")
        << QList<TestEntry>{entry("/c.txt", "c")} << UnZip::ExtractionOptions(UnZip::ExtractPaths)
        << UnZip::Ok << QStringList{"c.txt"};
    QTest::newRow("double slash stays inside")
        << QList<TestEntry>{entry("a//b", "b")} << UnZip::ExtractionOptions(UnZip::ExtractPaths)
        << UnZip::Ok << QStringList{"a", "a/b"};
    // With NoOutputDirCreation and no directory part in the name, the missing target is not
    // created, so opening the file fails and nothing exists afterwards.
    QTest::newRow("no output dir creation, no directory part")
        << QList<TestEntry>{entry("c.txt", "c")}
        << UnZip::ExtractionOptions(UnZip::NoOutputDirCreation) << UnZip::OpenFailed
        << QStringList();
    // When the name has a directory part, creating that part also creates the target, so this row
    // succeeds despite the option.
    QTest::newRow("no output dir creation, directory part")
        << QList<TestEntry>{entry("a/c.txt", "c")}
        << UnZip::ExtractionOptions(UnZip::NoOutputDirCreation) << UnZip::Ok
        << QStringList{"a", "a/c.txt"};
    // A "./" directory entry creates nothing inside T, though the call still succeeds.
    QTest::newRow("directory entry dot")
        << QList<TestEntry>{entry("./")} << UnZip::ExtractionOptions(UnZip::ExtractPaths)
        << UnZip::Ok << QStringList();
    QTest::newRow("stored empty file")
        << QList<TestEntry>{entry("empty")} << UnZip::ExtractionOptions(UnZip::ExtractPaths)
        << UnZip::Ok << QStringList{"empty"};
}

void TestUnZipExtract::extractionPlacement()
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

void TestUnZipExtract::pathTraversalIsRejected_data()
{
    QTest::addColumn<QByteArray>("name");
    // Each name climbs above the target with "..", as a file or as a directory. With the target
    // data/java, the name ../java2/x resolves to data/java2/x, whose path text starts with the
    // target's.
    QTest::newRow("../x") << QByteArray("../x");
    QTest::newRow("a/../../x") << QByteArray("a/../../x");
    QTest::newRow("directory ../") << QByteArray("../");
    QTest::newRow("directory a/../../") << QByteArray("a/../../b/");
    QTest::newRow("sibling prefix ../java2/x") << QByteArray("../java2/x");
    QTest::newRow("sibling directory ../java2/") << QByteArray("../java2/");
    QTest::newRow("bare ..") << QByteArray("..");
    QTest::newRow("a/..") << QByteArray("a/..");
}

void TestUnZipExtract::pathTraversalIsRejected()
{
    QFETCH(QByteArray, name);
    QTemporaryDir tmp;
    const QString target = tmp.filePath("data/java");
    QBuffer buffer;
    buffer.setData(buildArchive({entry(name, "evil"), entry("z.txt", "after")}));
    UnZip zip;
    QCOMPARE(zip.openArchive(&buffer), UnZip::Ok);
    DebugLines debug;
    // Both calls refuse with InvalidArchive and log nothing.
    QCOMPARE(zip.extractAll(target), UnZip::InvalidArchive);
    QCOMPARE(zip.extractFile(QString::fromLatin1(name), target), UnZip::InvalidArchive);
    QVERIFY(debug.lines.isEmpty());
    // Nothing was created anywhere, and the walk stopped at the bad entry.
    QCOMPARE(treeOf(tmp.path()), QStringList());
    // Only extraction rejects the name; checking the data of every entry still passes.
    QCOMPARE(zip.verifyArchive(), UnZip::Ok);
}

void TestUnZipExtract::directoryCreationFailures_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<UnZip::ExtractionOptions>("options");
    QTest::addColumn<QString>("blocked"); // relative path that names the file in the way
    QTest::addColumn<QStringList>("lines");

    // A failed directory entry logs the same line twice.
    QTest::newRow("directory entry")
        << QByteArray("f/sub/") << UnZip::ExtractionOptions(UnZip::ExtractPaths) << "T/f"
        << QStringList{"\"Unable to create directory: @/T/f/sub\"",
                       "\"Unable to create directory: @/T/f/sub\""};
    QTest::newRow("directory part of a file")
        << QByteArray("f/x.txt") << UnZip::ExtractionOptions(UnZip::ExtractPaths) << "T/f"
        << QStringList{"\"Unable to create directory: @/T/f\"",
                       "\"Unable to create directory: @/T/f\""};
    // When the output folder itself cannot be made, the second line names it as the output
    // directory; with SkipPaths the same happens for a name that has a path.
    QTest::newRow("output directory")
        << QByteArray("x.txt") << UnZip::ExtractionOptions(UnZip::ExtractPaths) << "T"
        << QStringList{"\"Unable to create directory: @/T\"",
                       "\"Unable to create output directory @/T\""};
    QTest::newRow("output directory, skip paths")
        << QByteArray("a/x.txt") << UnZip::ExtractionOptions(UnZip::SkipPaths) << "T"
        << QStringList{"\"Unable to create directory: @/T\"",
                       "\"Unable to create output directory @/T\""};
}

void TestUnZipExtract::directoryCreationFailures()
{
    QFETCH(QByteArray, name);
    QFETCH(UnZip::ExtractionOptions, options);
    QFETCH(QString, blocked);
    QFETCH(QStringList, lines);

    QTemporaryDir tmp;
    // T is made first; in the rows where the blocked path is T itself, the directory is removed
    // again so that a plain file can take its place.
    QVERIFY(QDir(tmp.path()).mkpath("T"));
    QFile::remove(tmp.filePath(blocked));
    QDir(tmp.path()).rmdir(blocked);
    QVERIFY(!writeFixture(tmp.filePath(blocked), "in the way").isEmpty());

    QBuffer buffer;
    buffer.setData(buildArchive({entry(name, "data")}));
    UnZip zip;
    QCOMPARE(zip.openArchive(&buffer), UnZip::Ok);
    DebugLines debug;
    QCOMPARE(zip.extractAll(tmp.filePath("T"), options), UnZip::CreateDirFailed);
    QStringList expected;
    // Each '@' in the row's lines is replaced by the temporary folder's path, which differs from
    // run to run.
    for (const QString& line : lines)
        expected << QString(line).replace("@", tmp.path());
    QCOMPARE(debug.lines, expected);
}

void TestUnZipExtract::outputFileCannotBeOpened()
{
    QTemporaryDir tmp;
    // A directory with the entry's name stands where the file must go, so opening it for writing
    // fails and the directory is left untouched.
    QVERIFY(QDir(tmp.path()).mkpath("T/x.txt"));
    QBuffer buffer;
    buffer.setData(buildArchive({entry("x.txt", "data")}));
    UnZip zip;
    QCOMPARE(zip.openArchive(&buffer), UnZip::Ok);
    DebugLines debug;
    QCOMPARE(zip.extractAll(tmp.filePath("T")), UnZip::OpenFailed);
    QCOMPARE(debug.lines,
             QStringList{QString("\"Unable to open %1/T/x.txt for writing\"").arg(tmp.path())});
    QVERIFY(QFileInfo(tmp.filePath("T/x.txt")).isDir());
}

// An archive that holds an entry of its own name, extracted into its own folder, is replaced
// by that entry while it is still being read, and the entries after it still come from it.
void TestUnZipExtract::archiveExtractsOverItself()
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
    QCOMPARE(zip.extractAll(tmp.path()), UnZip::Ok);
    // The archive's own path now holds the extracted entry's bytes, while z.txt, which comes after
    // that entry, was still read correctly.
    QCOMPARE(readFile(path), self);
    QCOMPARE(readFile(tmp.filePath("z.txt")), after);
    QCOMPARE(treeOf(tmp.path()), QStringList({"self.zip", "z.txt"}));
}

void TestUnZipExtract::extractionFailingHalfway()
{
    ArchiveLayout l;
    QByteArray bytes = buildArchive(
        {entry("a/1.txt", "one"), entry("a/2.txt", testContent(20000, 1, ContentKind::Mixed), true),
         entry("b/3.txt", "three")},
        &l);
    // XORs one byte 50 bytes into a/2.txt's deflated data. a/1.txt, before it, is extracted;
    // b/3.txt, after it, is not reached by extractAll.
    bytes[l.data[1] + 50] = char(bytes[l.data[1] + 50] ^ 0x55);

    QTemporaryDir tmp;
    const QString path = writeFixture(tmp.filePath("a.zip"), bytes);
    UnZip zip;
    QCOMPARE(zip.openArchive(path), UnZip::Ok);
    QCOMPARE(zip.extractAll(tmp.filePath("out")), UnZip::Corrupted);
    QCOMPARE(treeOf(tmp.filePath("out")), QStringList({"a", "a/1.txt"}));
    QCOMPARE(readFile(tmp.filePath("out/a/1.txt")), QByteArray("one"));
    // The failure leaves the archive open, and the entry after the damaged one can still be
    // extracted by name.
    QVERIFY(zip.isOpen());
    QCOMPARE(zip.extractFile("b/3.txt", tmp.filePath("out")), UnZip::Ok);
}

void TestUnZipExtract::extractFilesStopsAtFirstFailure()
{
    QTemporaryDir tmp;
    QBuffer buffer;
    buffer.setData(buildArchive({entry("1", "one"), entry("2", "two"), entry("3", "three"),
                                 entry("4", testContent(5000, 1, ContentKind::Mixed), true)}));
    UnZip zip;
    QCOMPARE(zip.openArchive(&buffer), UnZip::Ok);
    // Names missing from the archive are passed over without error, and nothing is created, not
    // even the target folder.
    QCOMPARE(zip.extractFiles({"nope", "other"}, tmp.filePath("none")), UnZip::Ok);
    QVERIFY(!QFileInfo::exists(tmp.filePath("none")));

    // The second name cannot be written: a directory stands at its place.
    QVERIFY(QDir(tmp.path()).mkpath("out/2"));
    // "missing" is passed over. Entry 2 hits the directory and ends the list with OpenFailed, so 3
    // is never written and the tree holds only 1 and the pre-made 2.
    QCOMPARE(zip.extractFiles({"1", "missing", "2", "3"}, tmp.filePath("out")), UnZip::OpenFailed);
    QCOMPARE(treeOf(tmp.filePath("out")), QStringList({"1", "2"}));

    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    // A refused write is a write error, whether the data is stored or inflated.
    QCOMPARE(zip.extractFile("1", &readOnly), UnZip::WriteFailed);
    QCOMPARE(zip.extractFile("4", &readOnly), UnZip::WriteFailed);
    // A null device gives InvalidDevice even for an entry that exists.
    QCOMPARE(zip.extractFile("1", static_cast<QIODevice*>(nullptr)), UnZip::InvalidDevice);
    // An unknown name gives FileNotFound before the read-only device matters.
    QCOMPARE(zip.extractFile("nope", &readOnly), UnZip::FileNotFound);
}

void TestUnZipExtract::invalidDateLeavesFileWithoutTime()
{
    TestEntry zeroDate = entry("z.txt", "zero");
    // A DOS date of 0 has no valid day or month, so setting the time fails and is logged once; the
    // file is still written and the call returns Ok.
    zeroDate.dosDate = 0;
    QTemporaryDir tmp;
    QBuffer buffer;
    buffer.setData(buildArchive({zeroDate}));
    UnZip zip;
    QCOMPARE(zip.openArchive(&buffer), UnZip::Ok);
    DebugLines debug;
    QCOMPARE(zip.extractAll(tmp.path()), UnZip::Ok);
    QCOMPARE(
        debug.lines,
        QStringList{
            QString("\"Unable to set last modified time on file: %1/z.txt\"").arg(tmp.path())});
    QCOMPARE(readFile(tmp.filePath("z.txt")), QByteArray("zero"));
}

void TestUnZipExtract::extractedFileGetsEntryTime()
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
    // The directory made for e/ only has to carry a recent modification time.
    QVERIFY(QFileInfo(tmp.filePath("e")).lastModified().date().year() > 2020);
}

void TestUnZipExtract::verifyOnlyCreatesNothing()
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
    // VerifyOnly reads and checks every entry, with SkipPaths given too, yet creates nothing, not
    // even T.
    QCOMPARE(zip.extractAll(tmp.filePath("T"), UnZip::VerifyOnly | UnZip::SkipPaths), UnZip::Ok);
    QVERIFY(!QFileInfo::exists(tmp.filePath("T")));

    // Overwrites the single data byte of the stored entry c. A stored entry has no compressed form
    // to break, so the change can only be noticed through the CRC check.
    bytes[l.data[2]] = 'X';
    // The buffer the reader opened is closed first so that setData can replace its contents before
    // reopening.
    buffer.close();
    buffer.setData(bytes);
    QCOMPARE(zip.openArchive(&buffer), UnZip::Ok);
    DebugLines debug;
    QCOMPARE(zip.verifyArchive(), UnZip::Corrupted);
    QCOMPARE(debug.lines, QStringList{"Corrupted entry \"c\""});
}

QTEST_GUILESS_MAIN(TestUnZipExtract)
#include "tst_unzip_extract.moc"
