/*
 * Tests how UnZip places extracted files on disk: what it does when a link or special file is in
 * the way, which Unix permission bits a new file gets, and that a file already in the target
 * survives every failure and is replaced only by an entry that proved good. Each case pairs a
 * _data method, which builds archives with buildArchive and often damages their bytes at offsets
 * taken from an ArchiveLayout, with a body that prepares a temporary folder, extracts and inspects
 * the tree, contents and modes. Cases that need links, mknod or umask are left out on Windows.
 */
#include "unzip.h"
#include "unzip_p.h"
#include "zipcrypto_p.h"
#include "archivebuilder.h"
#include "debuglines.h"
#include "testcontent.h"
#include "unziptestsupport.h"

#include <QtTest>

#include <functional>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

// Prepares a target folder (first argument) and a folder outside it (second).
using Setup = std::function<void(const QString&, const QString&)>;
// Registering Setup lets it serve as a QTest column type and be read back with QFETCH.
Q_DECLARE_METATYPE(Setup)

namespace {

// A password other than `right` that still passes the one-byte check of the encryption header
// at `header`, as about one in 256 do.
QString wrongPasswordPassingTheCheck(const char* header, int checkByte)
{
    // The loop has no bound and returns only once a candidate matches; `header` must point at the
    // entry's encryption header, where its data starts.
    for (int i = 0;; ++i) {
        const QString password = QStringLiteral("wrong%1").arg(i);
        // Keys are set up anew from each candidate, so one try cannot affect the next.
        quint32 keys[3];
        initKeys(password, keys, crcTable());
        const auto* bytes = reinterpret_cast<const unsigned char*>(header);
        if (decryptHeaderCheckByte(keys, crcTable(), bytes) == checkByte)
            return password;
    }
}

} // namespace

// QtTest runs each slot once per row that the slot of the same name with _data added provides.
class TestUnZipOutputFiles : public QObject
{
    Q_OBJECT

private slots:
#ifndef Q_OS_WIN
    void linksAndSpecialFilesInTheWay_data();
    void linksAndSpecialFilesInTheWay();
    void executeBitsOfUnixEntries_data();
    void executeBitsOfUnixEntries();
#endif
    void failureBeforeTheDataLeavesAnExistingFile_data();
    void failureBeforeTheDataLeavesAnExistingFile();
    void existingFileReplacedOnlyByAGoodEntry_data();
    void existingFileReplacedOnlyByAGoodEntry();
};

#ifndef Q_OS_WIN
void TestUnZipOutputFiles::linksAndSpecialFilesInTheWay_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<UnZip::ErrorCode>("expected");

    // Creates the parent folders of `at` inside the target, then a symbolic link there whose
    // target is `to` with each "@" swapped for the outside folder; `to` is copied because the
    // captured value is const and replace() changes its string. Example: link("a/x.txt",
    // "@/victim") makes T/a and the link T/a/x.txt pointing at outside/victim.
    auto link = [](const QString& at, const QString& to) {
        return Setup([=](const QString& t, const QString& outside) {
            QDir(t).mkpath(QFileInfo(t + "/" + at).path());
            QFile::link(QString(to).replace("@", outside), t + "/" + at);
        });
    };
    // Creates a FIFO or socket at `at` with permission bits 0644 and device number 0.
    auto special = [](const QString& at, mode_t kind) {
        return Setup([=](const QString& t, const QString&) {
            mknod(QFile::encodeName(t + "/" + at).constData(), kind | 0644, 0);
        });
    };
    // A link or special file at the entry's name is replaced, never written through.
    QTest::newRow("file link to a file outside")
        << QByteArray("x.txt") << link("x.txt", "@/victim") << UnZip::Ok;
    // outside/new does not exist, so writing through the link would create it and treeOf(outside)
    // would list it.
    QTest::newRow("dangling file link")
        << QByteArray("x.txt") << link("x.txt", "@/new") << UnZip::Ok;
    QTest::newRow("link to a folder outside at a file's name")
        << QByteArray("x.txt") << link("x.txt", "@") << UnZip::Ok;
    QTest::newRow("file link deeper down")
        << QByteArray("a/x.txt") << link("a/x.txt", "@/victim") << UnZip::Ok;
    QTest::newRow("FIFO in the file's place")
        << QByteArray("x.txt") << special("x.txt", S_IFIFO) << UnZip::Ok;
    QTest::newRow("socket in the file's place")
        << QByteArray("x.txt") << special("x.txt", S_IFSOCK) << UnZip::Ok;
    // A linked folder on the way would lead out of the target: it cannot be entered.
    QTest::newRow("folder link") << QByteArray("a/x.txt") << link("a", "@")
                                 << UnZip::CreateDirFailed;
    QTest::newRow("folder link deeper down")
        << QByteArray("a/b/c/x.txt") << link("a/b", "@") << UnZip::CreateDirFailed;
    QTest::newRow("folder entry that is a link")
        << QByteArray("a/") << link("a", "@") << UnZip::CreateDirFailed;
    QTest::newRow("folder entry through a link")
        << QByteArray("a/b/") << link("a", "@") << UnZip::CreateDirFailed;
    // The target T itself is replaced by a link to T-real; extraction must follow it, as only
    // links inside the target are refused.
    QTest::newRow("a link above the target is the caller's")
        << QByteArray("a/x.txt") << Setup([](const QString& t, const QString&) {
               QDir(t).removeRecursively();
               QDir().mkpath(t + "-real");
               QFile::link(t + "-real", t);
           })
        << UnZip::Ok;
}

void TestUnZipOutputFiles::linksAndSpecialFilesInTheWay()
{
    QFETCH(QByteArray, name);
    QFETCH(Setup, setup);
    QFETCH(UnZip::ErrorCode, expected);

    QTemporaryDir tmp;
    const QString outside = tmp.filePath("outside");
    const QString target = tmp.filePath("T");
    // The victim gets mode 0640 so that a chmod to the entry's 0755 passing through a link would
    // show.
    QVERIFY(!writeFixture(outside + "/victim", "victim").isEmpty());
    const QByteArray victim = QFile::encodeName(outside + "/victim");
    QCOMPARE(chmod(victim.constData(), 0640), 0);
    QVERIFY(QDir().mkpath(target));
    setup(target, outside);

    // An executable entry: its mode must reach the new file only, never a link's target.
    TestEntry evil = entry(name, "evil");
    // The high byte 3 of version-made-by marks a Unix host in the ZIP format, and the high 16 bits
    // of the external attributes then carry the Unix mode: 0100755 is a regular file with
    // rwxr-xr-x.
    evil.madeBy = 0x031E;
    evil.externalAttributes = quint32(0100755) << 16;
    QBuffer buffer;
    // The second entry shows whether extraction went on: with Ok z.txt must exist, and with
    // CreateDirFailed it must not.
    buffer.setData(buildArchive({evil, entry("z.txt", "after")}));
    UnZip zip;
    QCOMPARE(zip.openArchive(&buffer), UnZip::Ok);
    DebugLines debug;
    QCOMPARE(zip.extractAll(target), expected);
    QVERIFY(debug.lines.isEmpty());
    QCOMPARE(treeOf(outside), QStringList{"victim"});
    QCOMPARE(readFile(outside + "/victim"), QByteArray("victim"));
    struct stat st;
    QCOMPARE(stat(victim.constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 07777), 0640);
    QCOMPARE(QFileInfo::exists(target + "/z.txt"), expected == UnZip::Ok);
    if (expected == UnZip::Ok && !name.endsWith('/')) {
        const QString placed = target + "/" + QString::fromLatin1(name);
        // lstat rather than stat, so a link left in place would fail S_ISREG instead of being
        // followed; folder entries are skipped.
        QCOMPARE(lstat(QFile::encodeName(placed).constData(), &st), 0);
        QVERIFY(S_ISREG(st.st_mode));
        QCOMPARE(readFile(placed), QByteArray("evil"));
    }
}

void TestUnZipOutputFiles::executeBitsOfUnixEntries_data()
{
    QTest::addColumn<quint16>("madeBy");
    QTest::addColumn<quint32>("mode");
    QTest::addColumn<int>("existing"); // mode of a file already in place, -1 for none
    QTest::addColumn<int>("expected");

    const quint16 unix = 0x031E;
    const quint16 fat = 0x0014;
    QTest::newRow("unix 755") << unix << quint32(0100755) << -1 << 0755;
    QTest::newRow("unix 644") << unix << quint32(0100644) << -1 << 0644;
    QTest::newRow("unix set-id and sticky bits dropped") << unix << quint32(0107755) << -1 << 0755;
    // Together the rows give new mode = (0666 & ~umask) | (entry mode & 0111): 0700 becomes 0644 |
    // 0100 = 0744 and 0755 becomes 0644 | 0111 = 0755.
    QTest::newRow("unix 700: the owner may run it") << unix << quint32(0100700) << -1 << 0744;
    QTest::newRow("unix 644 over an executable file") << unix << quint32(0100644) << 0755 << 0644;
    // A FAT host's attributes carry no Unix mode, so the entry's 0755 is ignored and 0666 & ~022 =
    // 0644 results.
    QTest::newRow("fat host: the mode of a new file") << fat << quint32(0100755) << -1 << 0644;
    // A file in the way is replaced by a new one: none of its mode carries over.
    QTest::newRow("fat host over an executable file") << fat << quint32(0100755) << 0755 << 0644;
    QTest::newRow("fat host over a set-uid file") << fat << quint32(0100755) << 04755 << 0644;
    QTest::newRow("fat host over a read-only file") << fat << quint32(0100644) << 0444 << 0644;
}

void TestUnZipOutputFiles::executeBitsOfUnixEntries()
{
    QFETCH(quint16, madeBy);
    QFETCH(quint32, mode);
    QFETCH(int, existing);
    QFETCH(int, expected);

    TestEntry tool = entry("bin/tool", "#!/bin/sh\n", true);
    tool.madeBy = madeBy;
    tool.externalAttributes = mode << 16;
    QBuffer buffer;
    buffer.setData(buildArchive({tool}));
    QTemporaryDir tmp;
    const QByteArray path = QFile::encodeName(tmp.filePath("bin/tool"));
    if (existing >= 0) {
        QVERIFY(!writeFixture(tmp.filePath("bin/tool"), "old").isEmpty());
        // The file in the way gets the row's mode before extraction, to show that none of it
        // carries over.
        QCOMPARE(chmod(path.constData(), mode_t(existing)), 0);
    }

    // A fixed umask of 022 makes the expected modes independent of the runner's, and restoring it
    // before the QCOMPAREs keeps a failing compare, which returns early, from leaving it changed.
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

// Each row breaks an archive in a way that is detected before any entry data would reach the
// target file.
void TestUnZipOutputFiles::failureBeforeTheDataLeavesAnExistingFile_data()
{
    QTest::addColumn<TestEntry>("damaged");
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<UnZip::ErrorCode>("expected");

    const TestEntry plain = entry("a.txt", testContent(3000, 1, ContentKind::Mixed), true);
    TestEntry locked = plain;
    locked.password = "right";
    TestEntry described = plain;
    described.descriptor = true;
    // Leaves the bytes untouched, for rows whose failure comes from the entry itself.
    const Damage intact = [](QByteArray&, const ArchiveLayout&) {};
    // Overwrites one byte at `offset` within the first entry's local header.
    auto localByte = [](int offset, char value) {
        return Damage(
            [=](QByteArray& b, const ArchiveLayout& l) { b[l.local[0] + offset] = value; });
    };

    // The body always sets the password "wrong", which differs from "right".
    QTest::newRow("wrong password") << locked << intact << UnZip::SkipEntry;
    QTest::newRow("local method differs")
        << plain << localByte(LocalHeaderField::Method, 0) << UnZip::InconsistentHeaders;
    QTest::newRow("local signature broken")
        << plain << localByte(LocalHeaderField::Signature + 2, 9) << UnZip::InvalidArchive;
    QTest::newRow("descriptor differs")
        << described << Damage([](QByteArray& b, const ArchiveLayout& l) {
               // The data descriptor ends where the central directory starts, so 12 bytes back is
               // the first byte of its CRC-32, whether or not the descriptor has a signature;
               // flipping one bit makes it disagree with the central record.
               b[l.centralStart - 12] = char(b[l.centralStart - 12] ^ 1);
           })
        << UnZip::InconsistentHeaders;
    QTest::newRow("empty entry with non-zero crc")
        << entry("a.txt") << Damage([](QByteArray& b, const ArchiveLayout& l) {
               // The CRC-32 of no bytes is 0, so a recorded 1 in both headers cannot match.
               setU32(b, l.local[0] + LocalHeaderField::Crc32, 1);
               setU32(b, l.central[0] + CentralRecordField::Crc32, 1);
           })
        << UnZip::Corrupted;
    QTest::newRow("empty entry with 1000 recorded")
        << entry("a.txt") << Damage([](QByteArray& b, const ArchiveLayout& l) {
               declareUncompressedSize(b, l, 0, 1000);
           })
        << UnZip::Corrupted;
}

void TestUnZipOutputFiles::failureBeforeTheDataLeavesAnExistingFile()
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
    // Applies to every row but matters only to the locked entry.
    zip.setPassword("wrong");
    QCOMPARE(zip.openArchive(&buffer), UnZip::Ok);
    // Both the single-file and the whole-archive path run on the same target, and both must leave
    // the file as it was.
    QCOMPARE(zip.extractFile("a.txt", target), expected);
    QCOMPARE(zip.extractAll(target), expected);
    QCOMPARE(readFile(target + "/a.txt"), QByteArray("a good file"));
}

void TestUnZipOutputFiles::existingFileReplacedOnlyByAGoodEntry_data()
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
    // Both headers get the same wrong CRC so they agree and the mismatch shows only after the data
    // is read.
    setU32(badCrc, l.local[0] + LocalHeaderField::Crc32, crcOf(content) ^ 1);
    setU32(badCrc, l.central[0] + CentralRecordField::Crc32, crcOf(content) ^ 1);
    QByteArray badDeflate = buildArchive({entry("a.txt", content, true)}, &l);
    // Flips bits of one byte 50 bytes into the deflated data.
    badDeflate[l.data[0] + 50] = char(badDeflate[l.data[0] + 50] ^ 0x55);
    const QByteArray locked = buildArchive({entry("a.txt", content, false, "right")}, &l);
    const QString passing =
        wrongPasswordPassingTheCheck(locked.constData() + l.data[0], int(crcOf(content) >> 24));

    // CRCs that match the bytes present, whose length is not the recorded one.
    QByteArray storedShort = stored;
    // The result is thrown away: the build only refills `l` with the stored archive's layout,
    // which the earlier builds overwrote, since storedShort holds the same bytes.
    buildArchive({entry("a.txt", content)}, &l);
    declareUncompressedSize(storedShort, l, 0, quint32(content.size() + 999));
    QByteArray deflatedShort = buildArchive({entry("a.txt", content, true)}, &l);
    declareUncompressedSize(deflatedShort, l, 0, quint32(content.size() + 50));

    QTest::newRow("good entry") << stored << QString() << false << UnZip::Ok;
    QTest::newRow("stored, more recorded than present")
        << storedShort << QString() << false << UnZip::Corrupted;
    QTest::newRow("deflated, more recorded than produced")
        << deflatedShort << QString() << false << UnZip::Corrupted;
    QTest::newRow("crc differs") << badCrc << QString() << false << UnZip::Corrupted;
    QTest::newRow("deflate data damaged") << badDeflate << QString() << false << UnZip::Corrupted;
    // This password gets past the header check, so the failure can only come from the decrypted
    // data's CRC.
    QTest::newRow("wrong password passing the one-byte check")
        << locked << passing << false << UnZip::Corrupted;
#ifndef Q_OS_WIN
    // Writing into the existing file would change outside too, through the shared hard link.
    QTest::newRow("good entry over a hard link to a file outside")
        << stored << QString() << true << UnZip::Ok;
    QTest::newRow("crc differs, over a hard link to a file outside")
        << badCrc << QString() << true << UnZip::Corrupted;
#endif
}

// A file already in the target is replaced whole, once the entry has proved good: until then
// it stays as it was, and what it is linked to is never written through.
void TestUnZipOutputFiles::existingFileReplacedOnlyByAGoodEntry()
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
        // A hard link, so target/a.txt and outside are the same file until the extractor replaces
        // it.
        QCOMPARE(::link(QFile::encodeName(outside).constData(),
                        QFile::encodeName(target + "/a.txt").constData()),
                 0);
#endif
    } else {
        QVERIFY(!writeFixture(target + "/a.txt", "a good file").isEmpty());
    }
    // For the hard-linked rows this reads "outside", through the link.
    const QByteArray before = readFile(target + "/a.txt");

    QBuffer buffer;
    buffer.setData(bytes);
    UnZip zip;
    zip.setPassword(password);
    QCOMPARE(zip.openArchive(&buffer), UnZip::Ok);
    DebugLines debug;
    QCOMPARE(zip.extractAll(target), expected);
    const QByteArray content = testContent(3000, 1, ContentKind::Mixed);
    QCOMPARE(readFile(target + "/a.txt"), expected == UnZip::Ok ? content : before);
    QCOMPARE(treeOf(target), QStringList{"a.txt"}); // no temporary file left behind
    // Holds even when the entry is good, as replacing the file cuts the hard link instead of
    // writing through it.
    QCOMPARE(readFile(outside), QByteArray("outside"));
}

// Supplies main() without a GUI application; the .moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestUnZipOutputFiles)
#include "tst_unzip_outputfiles.moc"
