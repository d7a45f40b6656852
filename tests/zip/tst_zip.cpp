/*
 * Tests the Zip writer from end to end. Each slot builds source files in a QTemporaryDir and
 * writes an archive to a path or to a caller's device. It then checks the written bytes with
 * parseArchive and the entries' content through checkWithReaders. Byte-level facts are compared
 * against fixed numbers: header fields, offsets, DOS times, encryption headers, and the order of
 * local headers against central records. Failure paths are driven by devices that fail after a set
 * count of written bytes or seeks, or by sources that change, vanish or cannot be read. Most
 * failure tests first write one good entry, which the archive must still read back afterwards.
 */
#include "unzip.h"
#include "zip.h"
#include "zip_p.h"
#include "zipcrypto_p.h"
#include "zipentry_p.h"
#include "faultydevices.h"
#include "testcontent.h"
#include "ziptestsupport.h"
#include "zlibhelpers.h"

#include <QtTest>

#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The records' names in the order the central directory holds them, so comparing this list also
// checks that order.
QStringList centralNames(const ParsedArchive& parsed)
{
    QStringList names;
    for (const CentralRecord& r : parsed.records)
        names.append(r.name);
    return names;
}

// Linear search by exact name. The pointer points into parsed.records, so it stays valid only
// while that ParsedArchive lives. It is null when no record carries the name.
const CentralRecord* findRecord(const ParsedArchive& parsed, const QString& name)
{
    for (const CentralRecord& r : parsed.records) {
        if (r.name == name)
            return &r;
    }
    return nullptr;
}

// A sparse file of 4 GiB: the format cannot hold it, and it costs no disk space.
bool makeSparseFile(const QString& path, qint64 size)
{
    // The parent folders are made first, because opening the QFile below creates only the file
    // itself.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Resizing a freshly opened, empty file extends it without writing any data, which keeps it
    // sparse. Both the open and the resize must succeed.
    return file.open(QIODevice::WriteOnly) && file.resize(size);
}

// 2^32 bytes, one past the largest value a 32-bit zip size or offset field holds. A file of this
// size, or an archive position at it, cannot be recorded.
constexpr qint64 k4GiB = Q_INT64_C(0x100000000);

// Rows naming a pipe directly or through a link (column "throughLink").
void addPipeRows()
{
    // Shared by the two pipe tests, so that each runs once against the pipe's own path and once
    // against a symbolic link named like an archive.
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("named pipe") << false;
    QTest::newRow("link to a named pipe") << true;
}

#ifdef Q_OS_UNIX
// A named pipe in a folder of its own, and the name to reach it by: the pipe itself, or a
// link to it.
struct PipeFixture
{
    QTemporaryDir dir;
    // The pipe's path is fixed from the folder at construction. name stays empty until make()
    // succeeds.
    QString pipe = dir.filePath(QStringLiteral("pipe"));
    QString name;

    bool make(bool throughLink)
    {
        // Makes a named pipe that only the test's user may read or write. If this fails, no link
        // is attempted.
        if (mkfifo(QFile::encodeName(pipe).constData(), 0600) != 0)
            return false;
        name = throughLink ? dir.filePath(QStringLiteral("link.zip")) : pipe;
        // name is set to the link's path before QFile::link runs, so when linking fails it names
        // nothing; callers must check the result.
        return !throughLink || QFile::link(pipe, name);
    }
};
#endif

// A memory device that streams: it cannot go back to patch what it wrote.
class SequentialBuffer : public QBuffer
{
public:
    // Claiming to be sequential makes the Zip treat the buffer as a stream that cannot seek back,
    // even though QBuffer itself could.
    bool isSequential() const override { return true; }
};

} // namespace

// Registered so the _data columns and QFETCH can carry these enum and flag types.
Q_DECLARE_METATYPE(Zip::ErrorCode)
Q_DECLARE_METATYPE(Zip::CompressionLevel)
Q_DECLARE_METATYPE(Zip::AddOptions)

class TestZip : public QObject
{
    Q_OBJECT

private:
    // The small tree the option tests walk:
    //   top/f1.txt, top/sub/f2.txt, top/sub/deeper/ (empty), top/empty/ (empty)
    Contents makeSmallTree(const QString& base)
    {
        // Only the two files go into the returned map. The two empty folders exist on disk only,
        // so expectedFor gives their entries empty content.
        Contents files;
        // The seeds differ, so the two bodies differ and an entry holding the wrong file shows up.
        files.insert(QStringLiteral("top/f1.txt"), testContent(120, 1));
        files.insert(QStringLiteral("top/sub/f2.txt"), testContent(30, 2));
        for (auto it = files.constBegin(); it != files.constEnd(); ++it)
            writeFile(base + QLatin1Char('/') + it.key(), it.value());
        // Creates top/sub/deeper and top/empty, which stay empty so that the writer must give them
        // directory entries of their own.
        QDir().mkpath(base + QStringLiteral("/top/sub/deeper"));
        QDir().mkpath(base + QStringLiteral("/top/empty"));
        return files;
    }

    // Expected archive contents: names with {P} standing for the tree's absolute base path.
    Contents expectedFor(const QStringList& names, const QString& base, const Contents& files)
    {
        Contents expected;
        for (QString name : names) {
            // {P} becomes the tree's absolute base path, so rows for KeepAbsolutePaths can name
            // entries that depend on where QTemporaryDir put the tree.
            name.replace(QStringLiteral("{P}"), base);
            QByteArray content;
            // Names ending in "/" are directory entries and keep an empty QByteArray.
            if (!name.endsWith(QLatin1Char('/'))) {
                const QString fileName = name.section(QLatin1Char('/'), -1);
                // Content is looked up by the last path component alone, which works because
                // f1.txt and f2.txt are unique in every tree used here. "R/f1.txt" from DropPaths
                // and "R/{P}/top/f1.txt" therefore both get the 120 bytes of seed 1. A name that
                // matches no file also keeps empty content.
                for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
                    if (it.key().endsWith(QLatin1Char('/') + fileName))
                        content = it.value();
                }
            }
            expected.insert(name, content);
        }
        return expected;
    }

    // A sound entry written before the step under test: whatever fails later must leave it
    // readable.
    bool addGoodEntry(Zip& zip, const QTemporaryDir& tmp)
    {
        // Stored and added with DropRoot and no root, so its entry is named exactly "good.txt" and
        // holds "good", which is what goodEntry expects.
        const QString good = tmp.filePath(QStringLiteral("good.txt"));
        return writeFile(good, "good")
            && zip.addFile(good, QString(), Zip::DropRoot, Zip::Store) == Zip::Ok;
    }

    // The full expected contents of an archive whose only surviving entry is the one addGoodEntry
    // wrote.
    const Contents goodEntry{{QStringLiteral("good.txt"), QByteArray("good")}};

    // Saves an archive written to memory and reads it back like one on disk.
    void checkBuffer(const QByteArray& archive, const Contents& expected,
                     const QString& password = QString())
    {
        // The bytes are copied to disk because checkArchive, and the readers behind
        // checkWithReaders, take a path.
        QTemporaryDir tmp;
        const QString path = tmp.filePath(QStringLiteral("buffer.zip"));
        QVERIFY(writeFile(path, archive));
        checkArchive(path, expected, password);
    }

    void checkArchive(const QString& path, const Contents& expected,
                      const QString& password = QString())
    {
        // Structure is checked first: the central names are compared in order with the keys of
        // expected. Only then are the entries read back, with the password if one was given.
        const ParsedArchive parsed = parseArchive(readFile(path));
        QVERIFY(parsed.valid);
        QCOMPARE(centralNames(parsed), expected.keys());
        checkWithReaders(path, expected, password);
    }

private slots:
    void initTestCase()
    {
        // DOS times are local wall-clock times; pin the zone so the byte facts hold anywhere.
        qputenv("TZ", "UTC");
        // tzset makes the C library read TZ again now; setting the variable alone may leave an
        // already loaded zone in force.
        tzset();
    }

    void errorText_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("Ok") << 0 << "ZIP operation completed successfully.";
        QTest::newRow("ZlibInitFailed") << 1 << "Failed to initialize or load zlib library.";
        QTest::newRow("ZlibError") << 2 << "zlib library error.";
        // Code 3 is a real enumerator, FileExists, yet it has no text, so it gives the same
        // "Unknown error." as the out-of-range 10 and -1.
        QTest::newRow("FileExists has no text") << 3 << "Unknown error.";
        QTest::newRow("OpenFailed") << 4 << "Unable to create or open file.";
        QTest::newRow("NoOpenArchive") << 5 << "No archive has been created yet.";
        QTest::newRow("FileNotFound") << 6 << "File or directory does not exist.";
        QTest::newRow("ReadFailed") << 7 << "File read error.";
        QTest::newRow("WriteFailed") << 8 << "File write error.";
        QTest::newRow("SeekFailed") << 9 << "File seek error.";
        QTest::newRow("10") << 10 << "Unknown error.";
        QTest::newRow("-1") << -1 << "Unknown error.";
    }

    void errorText()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        // The int is cast straight into the enumeration, so values outside it reach errorText as
        // well.
        QCOMPARE(Zip::errorText(Zip::ErrorCode(code)), text);
    }

    void emptyArchive_data()
    {
        QTest::addColumn<bool>("onDevice");
        QTest::addColumn<QString>("commentBefore");
        QTest::addColumn<QString>("commentAfter");
        QTest::addColumn<QByteArray>("writtenComment");
        QTest::newRow("file") << false << QString() << QString() << QByteArray();
        // On a file, createArchive drops a comment set before it, so only a comment set afterwards
        // is written. On a device the earlier comment survives, as the row "device keeps comment
        // set before" shows.
        QTest::newRow("file, comment set before is lost")
            << false << "early" << QString() << QByteArray();
        QTest::newRow("file, comment set after create")
            << false << QString() << "late" << QByteArray("late");
        QTest::newRow("device keeps comment set before")
            << true << "early" << QString() << QByteArray("early");
        // Despite the row's name, the expected bytes are UTF-8: é becomes the two bytes C3 A9, so
        // the length field reads 5.
        QTest::newRow("latin-1 comment")
            << true << QString() << QStringLiteral("caf\u00e9") << QByteArray("caf\xc3\xa9");
    }

    void emptyArchive()
    {
        QFETCH(bool, onDevice);
        QFETCH(QString, commentBefore);
        QFETCH(QString, commentAfter);
        QFETCH(QByteArray, writtenComment);
        QTemporaryDir tmp;
        const QString path = tmp.filePath(QStringLiteral("empty.zip"));

        QBuffer buffer;
        Zip zip;
        zip.setArchiveComment(commentBefore);
        // The buffer is not opened beforehand; createArchive opens it itself, and the buffer's
        // open state is checked after the close.
        QCOMPARE(onDevice ? zip.createArchive(&buffer) : zip.createArchive(path), Zip::Ok);
        if (!commentAfter.isNull())
            zip.setArchiveComment(commentAfter);
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        // Closing clears the comment, so the next archive from the same Zip does not inherit it.
        QVERIFY(zip.archiveComment().isEmpty());
        if (onDevice) {
            QVERIFY(buffer.isOpen()); // a caller's device stays open
            QVERIFY(writeFile(path, buffer.data()));
        }

        // An empty archive is the end record alone: its signature, then 16 zero bytes for disk
        // numbers, counts, directory size and offset, then the comment length as two little-endian
        // bytes, then the comment. For "late" that makes 22 + 4 = 26 bytes, with 04 00 as the
        // length.
        QByteArray expected("PK\x05\x06", 4);
        expected.append(16, '\0');
        expected.append(char(writtenComment.size() & 0xFF))
            .append(char(writtenComment.size() >> 8));
        expected.append(writtenComment);
        QCOMPARE(readFile(path), expected);
        checkWithReaders(path, Contents());
    }

    void entryFacts_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("compressible");
        QTest::addColumn<Zip::CompressionLevel>("level");
        QTest::addColumn<int>("zlibLevel"); // 0: stored
        // This row and the next pin the threshold: at Deflate9, 59 bytes are stored while 60 are
        // deflated.
        QTest::newRow("59 bytes at Deflate9 is stored")
            << "f.dat" << 59 << true << Zip::Deflate9 << 0;
        QTest::newRow("60 bytes at Deflate9 is deflated")
            << "f.dat" << 60 << true << Zip::Deflate9 << 9;
        QTest::newRow("empty file") << "empty.txt" << 0 << true << Zip::Deflate9 << 0;
        QTest::newRow("Store") << "f.txt" << 5000 << true << Zip::Store << 0;
        QTest::newRow("Deflate1") << "f.dat" << 5000 << true << Zip::Deflate1 << 1;
        // AutoBySize on 5000 bytes picks zlib level 5.
        QTest::newRow("AutoBySize") << "f.txt" << 5000 << true << Zip::AutoBySize << 5;
        // The upper-case "JPG" still maps to 2, although compressionLevelForSuffix gives 5 for
        // "ZIP", so the suffix reaches that lookup in lower case.
        QTest::newRow("photo.JPG") << "photo.JPG" << 5000 << true << Zip::AutoBySuffix << 2;
        QTest::newRow("picture.jpeg") << "picture.jpeg" << 5000 << true << Zip::AutoBySuffix << 2;
        QTest::newRow("notes.txt") << "notes.txt" << 5000 << true << Zip::AutoBySuffix << 9;
        QTest::newRow("archive.zip") << "archive.zip" << 5000 << true << Zip::AutoBySuffix << 0;
        // The row expects 5, the level for unlisted suffixes, and not the 0 that "gz" alone gets
        // in suffixLevels.
        QTest::newRow("backup.tar.gz") << "backup.tar.gz" << 5000 << true << Zip::AutoBySuffix << 5;
        QTest::newRow("Makefile") << "Makefile" << 5000 << true << Zip::AutoBySuffix << 5;
        QTest::newRow("by size and suffix")
            << "notes.txt" << 5000 << true << Zip::AutoBySizeAndSuffix << 9;
        // Noise of exactly two 262144-byte chunks is still deflated at the requested level 6. The
        // stored row after it crosses a chunk boundary by 7 bytes.
        QTest::newRow("two whole chunks, incompressible")
            << "big.bin" << 2 * 262144 << false << Zip::Deflate6 << 6;
        QTest::newRow("chunk and a bit, stored")
            << "big.bin" << 262144 + 7 << false << Zip::Store << 0;
    }

    void entryFacts()
    {
        QFETCH(QString, fileName);
        QFETCH(int, size);
        QFETCH(bool, compressible);
        QFETCH(Zip::CompressionLevel, level);
        QFETCH(int, zlibLevel);
        QTemporaryDir tmp;
        // The size doubles as the seed, so rows of different sizes get different content.
        const QByteArray content =
            testContent(size, quint32(size), compressible ? ContentKind::Text : ContentKind::Noise);
        const QString source = tmp.filePath(QStringLiteral("in/") + fileName);
        QVERIFY(writeFile(source, content));
        // For compressible content of 1000 bytes or more, the raw deflate output at 2, 5 and 9
        // must differ from the output at the expected level. Otherwise comparing the entry's data
        // with rawDeflate could pass even with a wrong level.
        if (size >= 1000 && zlibLevel != 0) {
            // The fixture must tell the chosen level apart from the plausible wrong ones.
            for (int other : {2, 5, 9}) {
                if (other != zlibLevel && compressible)
                    QVERIFY(rawDeflate(content, other) != rawDeflate(content, zlibLevel));
            }
        }

        const QString path = tmp.filePath(QStringLiteral("out.zip"));
        Zip zip;
        QCOMPARE(zip.createArchive(path), Zip::Ok);
        QCOMPARE(zip.addFile(source, QString(), Zip::DropRoot, level), Zip::Ok);
        QCOMPARE(zip.closeArchive(), Zip::Ok);

        const QByteArray archive = readFile(path);
        const ParsedArchive parsed = parseArchive(archive);
        QVERIFY(parsed.valid);
        QCOMPARE(parsed.records.size(), 1);
        const CentralRecord& r = parsed.records.first();
        QCOMPARE(r.name, fileName);
        // Flags must be 0 for a plain entry: neither the encryption bit nor the data-descriptor
        // bit is set.
        QCOMPARE(r.flags(), quint16(0));
        QCOMPARE(r.crc32, crcOf(content));
        QCOMPARE(r.uncompressedSize, quint32(size));
        // Level 0 means method 0 with the content copied verbatim. Any other level means method 8
        // with exactly the bytes of a raw deflate at that level.
        if (zlibLevel == 0) {
            QCOMPARE(r.method, quint16(0));
            QCOMPARE(entryData(archive, r), content);
        } else {
            QCOMPARE(r.method, quint16(8));
            QCOMPARE(entryData(archive, r), rawDeflate(content, zlibLevel));
        }
        // Local header fields equal the central record's once patched.
        const auto* b =
            reinterpret_cast<const unsigned char*>(archive.constData()) + r.localHeaderOffset;
        // CRC and sizes are unknown when the local header first goes out. Their match with the
        // central record shows the writer went back and patched them.
        QCOMPARE(readUInt32LE(b, LocalHeaderField::Crc32), r.crc32);
        QCOMPARE(readUInt32LE(b, LocalHeaderField::CompressedSize), r.compressedSize);
        QCOMPARE(readUInt32LE(b, LocalHeaderField::UncompressedSize), r.uncompressedSize);
        checkWithReaders(path, {{fileName, content}});
    }

    void suffixLevels_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<int>("level");
        // Each list is in sorted order and paired with the level every one of its members must map
        // to.
        const QList<QPair<int, QStringList>> lists = {
            {0,
             QStringList{"7z", "bin", "deb", "exe", "gz", "gz2", "jar", "rar", "rpm", "tar", "tgz",
                         "z", "zip"}},
            {2, QStringList{"asf",  "avi", "divx", "doc", "docx", "flv", "gif",  "iso",
                            "jpeg", "jpg", "mka",  "mkv", "mp3",  "mp4", "mpeg", "mpg",
                            "odt",  "ogg", "ogm",  "ra",  "rm",   "wma", "wmv"}},
            {9, QStringList{"asp", "bat", "c",    "conf", "cpp", "css", "csv", "cxx", "h",
                            "hpp", "htm", "html", "hxx",  "ini", "js",  "php", "pl",  "py",
                            "rtf", "sh",  "tsv",  "txt",  "vb",  "vbs", "xml", "xst"}}};
        // Every member of every list, so the binary search is checked at each position.
        for (const auto& list : lists) {
            for (const QString& suffix : list.second)
                QTest::newRow(qPrintable(suffix)) << suffix << list.first;
        }
        // Near misses around the lists: the empty suffix, a lone letter, the compound "tar.gz",
        // "zipx" just past "zip", upper-case "ZIP" and "gz1" beside "gz". Each falls back to 5.
        for (const char* other :
             {"", "0", "a", "tar.gz", "zz", "zipx", "ZIP", "xsu", "b", "gz1", "7"})
            QTest::newRow(qPrintable(QStringLiteral("other '%1'").arg(QLatin1String(other))))
                << QString::fromLatin1(other) << 5;
    }

    void suffixLevels()
    {
        QFETCH(QString, suffix);
        QFETCH(int, level);
        // The private class is built directly, because compressionLevelForSuffix is reached
        // through ZipPrivate and not through Zip.
        ZipPrivate* d = new ZipPrivate;
        QCOMPARE(d->compressionLevelForSuffix(suffix), level);
        delete d;
    }

    void encryptedEntries_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<Zip::CompressionLevel>("level");
        QTest::addColumn<bool>("directory");
        QTest::newRow("empty file") << 0 << Zip::Deflate9 << false;
        QTest::newRow("stored") << 59 << Zip::Deflate9 << false;
        QTest::newRow("deflated") << 5000 << Zip::Deflate9 << false;
        // A directory entry stays unencrypted even with a password set; its branch below requires
        // flags 0.
        QTest::newRow("directory is never encrypted") << 0 << Zip::Deflate9 << true;
    }

    void encryptedEntries()
    {
        QFETCH(int, size);
        QFETCH(Zip::CompressionLevel, level);
        QFETCH(bool, directory);
        QTemporaryDir tmp;
        const QString password = QStringLiteral("s3cret");
        const QByteArray content = testContent(size, 7);
        const QString source =
            tmp.filePath(directory ? QStringLiteral("in/d") : QStringLiteral("in/f.txt"));
        QVERIFY(directory ? QDir().mkpath(source) : writeFile(source, content));
        const QString name = directory ? QStringLiteral("d/") : QStringLiteral("f.txt");

        const QString path = tmp.filePath(QStringLiteral("out.zip"));
        Zip zip;
        // The password is set before createArchive; passwordOutlivesArchive shows it belongs to
        // the Zip and not to one archive.
        zip.setPassword(password);
        QCOMPARE(zip.createArchive(path), Zip::Ok);
        QCOMPARE(directory ? zip.addDirectory(source, Zip::Deflate9)
                           : zip.addFile(source, QString(), Zip::DropRoot, level),
                 Zip::Ok);
        QCOMPARE(zip.closeArchive(), Zip::Ok);

        const QByteArray archive = readFile(path);
        const ParsedArchive parsed = parseArchive(archive);
        QVERIFY(parsed.valid);
        QCOMPARE(centralNames(parsed), QStringList{name});
        const CentralRecord& r = parsed.records.first();
        const auto* local =
            reinterpret_cast<const unsigned char*>(archive.constData()) + r.localHeaderOffset;
        // The local header's flags must equal the central record's flags in every row.
        QCOMPARE(readUInt16LE(local, LocalHeaderField::Flags), r.flags());
        if (directory) {
            QCOMPARE(r.flags(), quint16(0));
            QCOMPARE(r.compressedSize, quint32(0));
            // A directory entry is only its local header and name: 30 bytes plus "d/" puts the
            // central directory right after it.
            QCOMPARE(qint64(r.localHeaderOffset) + kLocalHeaderSize + name.size(),
                     qint64(parsed.directoryOffset));
            checkWithReaders(path, {{name, QByteArray()}}, password);
            return;
        }

        // 9 is bit 0, encrypted, plus bit 3, meaning the sizes follow the data in a descriptor.
        QCOMPARE(r.flags(), quint16(9));
        QByteArray data = entryData(archive, r);
        QCOMPARE(data.size(), int(r.compressedSize));
        // Stored data grows by exactly the 12-byte encryption header, so 59 bytes give a
        // compressed size of 71.
        if (r.method == 0)
            QCOMPARE(r.compressedSize, quint32(size + kEncryptionHeaderSize));

        // The three keys are derived from the password and then run over the whole data, the
        // encryption header included, decrypting it in place.
        quint32 keys[3];
        initKeys(password, keys, crcTable());
        decryptBytes(keys, crcTable(), reinterpret_cast<unsigned char*>(data.data()), data.size());
        // The header's last byte is the check byte. With bit 3 set, it must equal the high byte of
        // the DOS time and not a byte of the CRC.
        QCOMPARE(quint8(data.at(kEncryptionHeaderSize - 1)), quint8(r.dosTime[1]));
        const QByteArray plain = data.mid(kEncryptionHeaderSize);
        QCOMPARE(plain, r.method == 0 ? content : rawDeflate(content, 9));

        // The data descriptor, with signature, follows the data.
        const int descriptor =
            int(r.localHeaderOffset) + kLocalHeaderSize + name.size() + int(r.compressedSize);
        // The descriptor starts after the header, the name and the compressed data. For "f.txt"
        // stored with 59 bytes, that is the offset + 30 + 5 + 71.
        const auto* dd = reinterpret_cast<const unsigned char*>(archive.constData()) + descriptor;
        QCOMPARE(readUInt32LE(dd, DataDescriptorField::Signature), kDataDescriptorSignature);
        QCOMPARE(readUInt32LE(dd, DataDescriptorField::Crc32), r.crc32);
        QCOMPARE(readUInt32LE(dd, DataDescriptorField::CompressedSize), r.compressedSize);
        QCOMPARE(readUInt32LE(dd, DataDescriptorField::UncompressedSize), r.uncompressedSize);
        // The descriptor must be the last thing before the central directory.
        QCOMPARE(qint64(descriptor + kDataDescriptorSize), qint64(parsed.directoryOffset));
        checkWithReaders(path, {{name, content}}, password);
    }

    void encryptionHeadersAreRandom()
    {
        QTemporaryDir tmp;
        const QString source = tmp.filePath(QStringLiteral("f.txt"));
        const QByteArray content = testContent(100, 3);
        QVERIFY(writeFile(source, content));
        // Seeding, drawing once and seeding again tells the test what the process's next rand()
        // would be. Any srand or rand call inside the Zip would change the draw made after
        // closing.
        srand(20261216);
        const int callersNextRand = rand();
        srand(20261216);

        // Same password, same content, written within the same second.
        const QStringList roots{"a/", "b/", "c/", "d/"};
        QBuffer buffer;
        Zip zip;
        zip.setPassword(QStringLiteral("pw"));
        QCOMPARE(zip.createArchive(&buffer), Zip::Ok);
        for (const QString& root : roots)
            QCOMPARE(zip.addFile(source, root, Zip::DropRoot, Zip::Store), Zip::Ok);
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        QCOMPARE(rand(),
                 callersNextRand); // the process's generator was neither reseeded nor drawn from

        const ParsedArchive parsed = parseArchive(buffer.data());
        QSet<QByteArray> randomParts;
        Contents expected;
        for (const CentralRecord& r : parsed.records) {
            // The first ten bytes of each entry's data fall in the random part of its encryption
            // header. Four distinct prefixes show that no two headers repeat.
            randomParts.insert(entryData(buffer.data(), r).left(10));
            expected.insert(r.name, content);
        }
        QCOMPARE(randomParts.size(), roots.size());
        QCOMPARE(expected.size(), roots.size());
        checkBuffer(buffer.data(), expected, QStringLiteral("pw"));
    }

    void centralDirectoryInNameOrder()
    {
        QTemporaryDir tmp;
        const QString b = tmp.filePath(QStringLiteral("src/b"));
        const QString x = tmp.filePath(QStringLiteral("src/x"));
        // Upper-case "Z" sorts before the lower-case names, so the expected order is by code unit
        // and not case-insensitive.
        const QString z = tmp.filePath(QStringLiteral("src/Z"));
        QVERIFY(writeFile(b, "bee"));
        QVERIFY(writeFile(x, "ex"));
        QVERIFY(writeFile(z, "zed"));
        QVERIFY(QDir().mkpath(tmp.filePath(QStringLiteral("a"))));

        const QString path = tmp.filePath(QStringLiteral("out.zip"));
        Zip zip;
        QCOMPARE(zip.createArchive(path), Zip::Ok);
        QCOMPARE(zip.addFile(b, QString(), Zip::DropRoot, Zip::Store), Zip::Ok);
        QCOMPARE(zip.addDirectory(tmp.filePath(QStringLiteral("a")), Zip::Store), Zip::Ok);
        // Added under root "a", the file becomes "a/x" and sits after the directory entry "a/".
        QCOMPARE(zip.addFile(x, QStringLiteral("a"), Zip::DropRoot, Zip::Store), Zip::Ok);
        QCOMPARE(zip.addFile(z, QString(), Zip::DropRoot, Zip::Store), Zip::Ok);
        QCOMPARE(zip.closeArchive(), Zip::Ok);

        const ParsedArchive parsed = parseArchive(readFile(path));
        QVERIFY(parsed.valid);
        // Central records are sorted by name, while local headers keep the order of the add calls.
        QCOMPARE(centralNames(parsed), (QStringList{"Z", "a/", "a/x", "b"}));
        QCOMPARE(localHeaderOrder(parsed), (QStringList{"b", "a/", "a/x", "Z"}));
        QCOMPARE(parsed.entriesOnDisk, quint16(4));
        QCOMPARE(parsed.totalEntries, quint16(4));
        // Directory offset = bytes of the local parts; size = 46 + name length per record.
        QCOMPARE(parsed.directoryOffset,
                 quint32(4 * kLocalHeaderSize + (1 + 2 + 3 + 1) + (3 + 0 + 2 + 3)));
        // The names "Z", "a/", "a/x" and "b" add 1 + 2 + 3 + 1 bytes to four 46-byte records, 191
        // bytes in all.
        QCOMPARE(parsed.directorySize, quint32(4 * kCentralRecordSize + 1 + 2 + 3 + 1));
        checkWithReaders(path, {{"Z", "zed"}, {"a/", ""}, {"a/x", "ex"}, {"b", "bee"}});
    }

    void sameNameTwiceKeepsLaterEntry()
    {
        QTemporaryDir tmp;
        QVERIFY(writeFile(tmp.filePath(QStringLiteral("one/f")), "first"));
        QVERIFY(writeFile(tmp.filePath(QStringLiteral("two/f")), "second!"));
        const QString path = tmp.filePath(QStringLiteral("out.zip"));
        Zip zip;
        QCOMPARE(zip.createArchive(path), Zip::Ok);
        QCOMPARE(zip.addFile(tmp.filePath(QStringLiteral("one/f")), QString(), Zip::DropRoot,
                             Zip::Store),
                 Zip::Ok);
        QCOMPARE(zip.addFile(tmp.filePath(QStringLiteral("two/f")), QString(), Zip::DropRoot,
                             Zip::Store),
                 Zip::Ok);
        QCOMPARE(zip.closeArchive(), Zip::Ok);

        const QByteArray archive = readFile(path);
        // The first entry's bytes stay in the file even though its name was reused.
        QVERIFY(archive.contains("first"));
        const ParsedArchive parsed = parseArchive(archive);
        QCOMPARE(centralNames(parsed), QStringList{"f"});
        // The surviving record points past the first local part: 30 for the header, 1 for the name
        // "f" and 5 for "first" make 36, where the second header starts.
        QCOMPARE(parsed.records.first().localHeaderOffset, quint32(kLocalHeaderSize + 1 + 5));
        checkWithReaders(path, {{"f", "second!"}});
    }

    void namesLatin1CannotHold_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << QString();
        QTest::newRow("encrypted") << QStringLiteral("pw");
    }

    // Names Latin-1 holds keep their single bytes; the others are written in UTF-8 and flagged,
    // instead of "?" for every such letter (which made the last two names below collide).
    void namesLatin1CannotHold()
    {
        QFETCH(QString, password);
        QTemporaryDir tmp;
        const Contents files{{QStringLiteral("caf\u00e9.txt"), "latin"},
                             {QStringLiteral("\u0436.txt"), "zhe"},
                             {QStringLiteral("\u044f.txt"), "ya"},
                             {QString::fromUtf8("\xf0\x9f\x98\x80/smile.txt"), "emoji"}};
        for (auto it = files.constBegin(); it != files.constEnd(); ++it)
            QVERIFY(writeFile(tmp.filePath(QStringLiteral("src/") + it.key()), it.value()));
        const QString path = tmp.filePath(QStringLiteral("out.zip"));
        Zip zip;
        zip.setPassword(password);
        QCOMPARE(zip.createArchive(path), Zip::Ok);
        QCOMPARE(zip.addDirectory(tmp.filePath(QStringLiteral("src")), QString(), Zip::DropRoot,
                                  Zip::Store, nullptr),
                 Zip::Ok);
        QCOMPARE(zip.closeArchive(), Zip::Ok);

        const QByteArray archive = readFile(path);
        // The raw bytes of each name must appear in the archive: é as its single Latin-1 byte, the
        // other names in UTF-8.
        for (const char* bytes :
             {"caf\xe9.txt", "\xd0\xb6.txt", "\xd1\x8f.txt", "\xf0\x9f\x98\x80/smile.txt"})
            QVERIFY2(archive.contains(bytes), bytes);
        const ParsedArchive parsed = parseArchive(archive);
        QCOMPARE(parsed.records.size(), files.size());
        for (const CentralRecord& r : parsed.records) {
            // A name needs UTF-8 exactly when a round trip through Latin-1 changes it, and that
            // must match bit 11 (0x800).
            const bool utf8 = r.name != QString::fromLatin1(r.name.toLatin1());
            QCOMPARE(bool(r.flags() & 0x800), utf8);
            // Apart from bit 11, the flags are 0 when plain and 9 when encrypted, as in
            // encryptedEntries.
            QCOMPARE(r.flags() & ~0x800, password.isEmpty() ? 0 : 9);
            const auto* local =
                reinterpret_cast<const unsigned char*>(archive.constData()) + r.localHeaderOffset;
            QCOMPARE(readUInt16LE(local, LocalHeaderField::Flags), r.flags());
        }
        checkArchive(path, files, password);
    }

    void archiveCommentReadsBack_data()
    {
        QTest::addColumn<QString>("comment");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("ascii") << QStringLiteral("plain") << QByteArray("plain");
        // Unlike entry names, a comment made only of Latin-1 letters is still written as UTF-8
        // bytes.
        QTest::newRow("latin-1") << QStringLiteral("caf\u00e9") << QByteArray("caf\xc3\xa9");
        QTest::newRow("beyond latin-1") << QStringLiteral("\u0430\u0440\u0445\u0438\u0432")
                                        << QByteArray("\xd0\xb0\xd1\x80\xd1\x85\xd0\xb8\xd0\xb2");
    }

    // Readers take the archive comment as UTF-8, so it is written so.
    void archiveCommentReadsBack()
    {
        QFETCH(QString, comment);
        QFETCH(QByteArray, bytes);
        QTemporaryDir tmp;
        const QString path = tmp.filePath(QStringLiteral("out.zip"));
        Zip zip;
        QCOMPARE(zip.createArchive(path), Zip::Ok);
        // An entry goes in first, so the archive is not the bare end record that emptyArchive
        // covers.
        QVERIFY(addGoodEntry(zip, tmp));
        zip.setArchiveComment(comment);
        QCOMPARE(zip.closeArchive(), Zip::Ok);

        // The raw bytes at the end record are checked first; the UnZip reader must then decode
        // them back to the same QString.
        QCOMPARE(parseArchive(readFile(path)).comment, bytes);
        UnZip unzip;
        QCOMPARE(unzip.openArchive(path), UnZip::Ok);
        QCOMPARE(unzip.archiveComment(), comment);
        checkArchive(path, goodEntry); // Python's zipfile reads the same comment
    }

    void dosTime_data()
    {
        QTest::addColumn<QDateTime>("modified");
        QTest::addColumn<QByteArray>("timeDate"); // time low, high, date low, high
        // DOS time keeps seconds in two-second units, so 14:07:09 is stored as 14:07:08. The four
        // bytes are the time and then the date, each little-endian.
        QTest::newRow("odd second is dropped")
            << QDateTime(QDate(2013, 3, 5), QTime(14, 7, 9), Qt::UTC)
            << QByteArray("\xE4\x70\x65\x42", 4);
        QTest::newRow("12:34:57") << QDateTime(QDate(2013, 2, 14), QTime(12, 34, 57), Qt::UTC)
                                  << QByteArray("\x5C\x64\x4E\x42", 4);
        // The year is kept as an offset from 1980 in seven bits, so 1979 gives -1, which wraps to
        // 127.
        QTest::newRow("1979 wraps to year field 127")
            << QDateTime(QDate(1979, 6, 1), QTime(0, 0, 0), Qt::UTC)
            << QByteArray("\x00\x00\xC1\xFE", 4);
    }

    void dosTime()
    {
        QFETCH(QDateTime, modified);
        QFETCH(QByteArray, timeDate);
        QTemporaryDir tmp;
        const QString source = tmp.filePath(QStringLiteral("f.txt"));
        QVERIFY(writeFile(source, "time"));
        {
            // setFileTime needs an open file. The block closes it again before the Zip reads the
            // source.
            QFile file(source);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // Given in UTC; with TZ pinned to UTC, the local wall-clock time that the DOS fields
            // hold is the same time.
            QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
        }
        const QString path = tmp.filePath(QStringLiteral("out.zip"));
        Zip zip;
        QCOMPARE(zip.createArchive(path), Zip::Ok);
        QCOMPARE(zip.addFile(source, QString(), Zip::DropRoot, Zip::Store), Zip::Ok);
        QCOMPARE(zip.closeArchive(), Zip::Ok);

        const ParsedArchive parsed = parseArchive(readFile(path));
        QCOMPARE(parsed.records.size(), 1);
        const CentralRecord& r = parsed.records.first();
        const QByteArray stored = QByteArray(reinterpret_cast<const char*>(r.dosTime), 2)
            + QByteArray(reinterpret_cast<const char*>(r.dosDate), 2);
        // Comparing hex strings gives a readable difference on failure.
        QCOMPARE(stored.toHex(), timeDate.toHex());
        checkWithReaders(path, {{"f.txt", "time"}});
    }

    void normalizeRoot_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("normalized");
        QTest::newRow("empty") << ""
                               << "";
        // A lone "/" stays as it is and is not doubled.
        QTest::newRow("slash") << "/"
                               << "/";
        QTest::newRow("plain") << "dir"
                               << "dir/";
        QTest::newRow("single letter") << "x"
                                       << "x/";
        // Trailing backslashes are replaced, and a run of separators at the end becomes a single
        // "/".
        QTest::newRow("two backslashes") << "dir\\\\"
                                         << "dir/";
        QTest::newRow("two slashes") << "dir//"
                                     << "dir/";
        QTest::newRow("only backslashes") << "\\\\\\"
                                          << "/";
        // A root that already ends in "/" is left untouched, the backslash before it included.
        QTest::newRow("backslash then slash") << "dir\\/"
                                              << "dir\\/";
        // Backslashes inside the root are kept; only its end is normalized.
        QTest::newRow("inner backslash kept") << "a\\b"
                                              << "a\\b/";
    }

    void normalizeRoot()
    {
        QFETCH(QString, root);
        QFETCH(QString, normalized);
        // normalizeRootPath changes its argument in place.
        normalizeRootPath(root);
        QCOMPARE(root, normalized);
    }

    void addDirectoryOptions_data()
    {
        QTest::addColumn<Zip::AddOptions>("options");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QStringList>("names");
        // KeepRelativePaths keeps the walked folder's own name "top" below the root.
        QTest::newRow("relative paths")
            << Zip::AddOptions(Zip::KeepRelativePaths) << "R"
            << QStringList{"R/top/empty/", "R/top/f1.txt", "R/top/sub/deeper/", "R/top/sub/f2.txt"};
        QTest::newRow("absolute paths")
            << Zip::AddOptions(Zip::KeepAbsolutePaths) << "R"
            << QStringList{"R/{P}/top/empty/", "R/{P}/top/f1.txt", "R/{P}/top/sub/deeper/",
                           "R/{P}/top/sub/f2.txt"};
        QTest::newRow("absolute paths, no root")
            << Zip::AddOptions(Zip::KeepAbsolutePaths) << ""
            << QStringList{"{P}/top/empty/", "{P}/top/f1.txt", "{P}/top/sub/deeper/",
                           "{P}/top/sub/f2.txt"};
        // DropRoot leaves out "top" itself and keeps the paths below it.
        QTest::newRow("drop root")
            << Zip::AddOptions(Zip::DropRoot) << "R"
            << QStringList{"R/empty/", "R/f1.txt", "R/sub/deeper/", "R/sub/f2.txt"};
        // Combined with DropRoot, KeepAbsolutePaths has no effect.
        QTest::newRow("drop root cancels absolute")
            << (Zip::DropRoot | Zip::KeepAbsolutePaths) << "R"
            << QStringList{"R/empty/", "R/f1.txt", "R/sub/deeper/", "R/sub/f2.txt"};
        // DropPaths flattens everything to bare file names, and directory entries, the empty ones
        // included, disappear.
        QTest::newRow("drop paths")
            << Zip::AddOptions(Zip::DropPaths) << "R" << QStringList{"R/f1.txt", "R/f2.txt"};
        // The root "R\\" is normalized to "R/" before use, and DropPaths overrides both other
        // options.
        QTest::newRow("drop paths wins over all")
            << (Zip::DropPaths | Zip::DropRoot | Zip::KeepAbsolutePaths) << "R\\\\"
            << QStringList{"R/f1.txt", "R/f2.txt"};
        // With no known option bit, names come out as with KeepRelativePaths and no root.
        QTest::newRow("unknown bit 0x10 has no effect")
            << Zip::AddOptions(Zip::AddOption(0x10)) << ""
            << QStringList{"top/empty/", "top/f1.txt", "top/sub/deeper/", "top/sub/f2.txt"};
    }

    void addDirectoryOptions()
    {
        QFETCH(Zip::AddOptions, options);
        QFETCH(QString, root);
        QFETCH(QStringList, names);
        QTemporaryDir tmp;
        // The absolute form is taken so that {P} expands to the same text the writer puts into the
        // names.
        const QString base = QDir(tmp.path()).absolutePath();
        const Contents files = makeSmallTree(base);
        const QString path = tmp.filePath(QStringLiteral("out.zip"));
        Zip zip;
        QCOMPARE(zip.createArchive(path), Zip::Ok);
        QCOMPARE(
            zip.addDirectory(base + QStringLiteral("/top"), root, options, Zip::Deflate9, nullptr),
            Zip::Ok);
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        checkArchive(path, expectedFor(names, base, files));
    }

    void addDirectoryWritesDepthFirst()
    {
        QTemporaryDir tmp;
        const QString base = QDir(tmp.path()).absolutePath();
        makeSmallTree(base);
        // Added so the expected order shows that files within a folder go in by name, a.txt before
        // f1.txt.
        QVERIFY(writeFile(base + QStringLiteral("/top/a.txt"), "a"));
        const QString path = tmp.filePath(QStringLiteral("out.zip"));
        Zip zip;
        QCOMPARE(zip.createArchive(path), Zip::Ok);
        // The short overload keeps "top" in every name; "top/" itself gets no entry, because it
        // holds files.
        QCOMPARE(zip.addDirectory(base + QStringLiteral("/top"), Zip::Store), Zip::Ok);
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        // Sub-directories first, each walked completely, then the files; an empty directory's entry
        // last.
        QCOMPARE(localHeaderOrder(parseArchive(readFile(path))),
                 (QStringList{"top/empty/", "top/sub/deeper/", "top/sub/f2.txt", "top/a.txt",
                              "top/f1.txt"}));
    }

    void hiddenAndLinkedFilesAreNotWalked()
    {
        QTemporaryDir tmp;
        const QString base = QDir(tmp.path()).absolutePath();
        QVERIFY(writeFile(base + QStringLiteral("/top/plain.txt"), "plain"));
        // A dot-file, and below it a link to a file outside the walked folder; neither may end up
        // in the archive.
        QVERIFY(writeFile(base + QStringLiteral("/top/.hidden"), "hidden"));
        QVERIFY(writeFile(base + QStringLiteral("/elsewhere.txt"), "elsewhere"));
        QVERIFY(QFile::link(base + QStringLiteral("/elsewhere.txt"),
                            base + QStringLiteral("/top/link.txt")));
        const QString path = tmp.filePath(QStringLiteral("out.zip"));
        Zip zip;
        QCOMPARE(zip.createArchive(path), Zip::Ok);
        QCOMPARE(zip.addDirectory(base + QStringLiteral("/top"), Zip::Store), Zip::Ok);
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        checkArchive(path, {{"top/plain.txt", "plain"}});
    }

    void addFilesOptions_data()
    {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<Zip::AddOptions>("options");
        QTest::addColumn<QStringList>("names");
        const QStringList fileAndDir{"top/f1.txt", "top/sub"};
        // The listed directory is walked on its own, giving "R/sub/...", while the listed file
        // keeps its folder, giving "R/top/f1.txt".
        QTest::newRow("file and directory")
            << fileAndDir << Zip::AddOptions(Zip::KeepRelativePaths)
            << QStringList{"R/sub/deeper/", "R/sub/f2.txt", "R/top/f1.txt"};
        QTest::newRow("absolute paths")
            << fileAndDir << Zip::AddOptions(Zip::KeepAbsolutePaths)
            << QStringList{"R/{P}/top/f1.txt", "R/{P}/top/sub/deeper/", "R/{P}/top/sub/f2.txt"};
        // Even with DropRoot, the listed directory contributes its own name "sub"; only the path
        // above it is dropped.
        QTest::newRow("drop root keeps the listed directory's name")
            << fileAndDir << (Zip::DropRoot | Zip::KeepAbsolutePaths)
            << QStringList{"R/f1.txt", "R/sub/deeper/", "R/sub/f2.txt"};
        QTest::newRow("drop paths")
            << fileAndDir << Zip::AddOptions(Zip::DropPaths) << QStringList{"R/f1.txt", "R/f2.txt"};
        // No listed file lies in the holder "top", so it gets an entry "R/top/" of its own.
        QTest::newRow("only a directory: its holder gets an entry")
            << QStringList{"top/sub"} << Zip::AddOptions(Zip::KeepRelativePaths)
            << QStringList{"R/sub/deeper/", "R/sub/f2.txt", "R/top/"};
        QTest::newRow("only a directory, absolute")
            << QStringList{"top/sub"} << Zip::AddOptions(Zip::KeepAbsolutePaths)
            << QStringList{"R/{P}/top/", "R/{P}/top/sub/deeper/", "R/{P}/top/sub/f2.txt"};
        // Each file keeps only its immediate folder, so "top/sub/f2.txt" becomes "R/sub/f2.txt".
        QTest::newRow("files of two directories") << QStringList{"top/f1.txt", "top/sub/f2.txt"}
                                                  << Zip::AddOptions(Zip::KeepRelativePaths)
                                                  << QStringList{"R/sub/f2.txt", "R/top/f1.txt"};
    }

    void addFilesOptions()
    {
        QFETCH(QStringList, items);
        QFETCH(Zip::AddOptions, options);
        QFETCH(QStringList, names);
        QTemporaryDir tmp;
        const QString base = QDir(tmp.path()).absolutePath();
        const Contents files = makeSmallTree(base);
        QStringList paths;
        // The rows' items are relative to the tree, so they are made absolute here.
        for (const QString& item : items)
            paths << base + QLatin1Char('/') + item;
        const QString path = tmp.filePath(QStringLiteral("out.zip"));
        Zip zip;
        QCOMPARE(zip.createArchive(path), Zip::Ok);
        QCOMPARE(zip.addFiles(paths, QStringLiteral("R"), options, Zip::AutoBySuffix, nullptr),
                 Zip::Ok);
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        checkArchive(path, expectedFor(names, base, files));
    }

    void noEntryWithAnEmptyName_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QStringList>("names");
        // Added with DropRoot and no root, an empty folder's entry would have an empty name, so
        // the archive ends up with no entries at all.
        QTest::newRow("empty folder") << "e" << false << QStringList();
        // t holds only s. t's own entry would be nameless and is left out, which leaves "s/f.txt".
        QTest::newRow("folder holding only a folder") << "t" << false << QStringList{"s/f.txt"};
        // Listed through addFiles, t/s's holder t would normally get an entry, but with DropRoot
        // and no root its name would be empty.
        QTest::newRow("listed folder, its holder") << "t/s" << true << QStringList{"s/f.txt"};
    }

    // With DropRoot and no root, the walked folder's own entry would have no name at all.
    void noEntryWithAnEmptyName()
    {
        QFETCH(QString, item);
        QFETCH(bool, listed);
        QFETCH(QStringList, names);
        QTemporaryDir tmp;
        const QString base = QDir(tmp.path()).absolutePath();
        QVERIFY(QDir().mkpath(base + QStringLiteral("/e")));
        QVERIFY(writeFile(base + QStringLiteral("/t/s/f.txt"), "f"));
        const QString path = tmp.filePath(QStringLiteral("out.zip"));
        const QString source = base + QLatin1Char('/') + item;
        Zip zip;
        QCOMPARE(zip.createArchive(path), Zip::Ok);
        QCOMPARE(listed ? zip.addFiles({source}, QString(), Zip::DropRoot, Zip::Store, nullptr)
                        : zip.addDirectory(source, QString(), Zip::DropRoot, Zip::Store, nullptr),
                 Zip::Ok);
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        checkArchive(path, expectedFor(names, base, {{"t/s/f.txt", "f"}}));

        // bsdtar must list the archive without an error. waitForFinished also fails when bsdtar
        // cannot be started at all.
        QProcess bsdtar;
        bsdtar.start(QStringLiteral("bsdtar"), {QStringLiteral("-tf"), path});
        QVERIFY(bsdtar.waitForFinished());
        QVERIFY2(bsdtar.exitCode() == 0, bsdtar.readAllStandardError().constData());
    }

    void counter()
    {
        QTemporaryDir tmp;
        const QString base = QDir(tmp.path()).absolutePath();
        makeSmallTree(base);
        QBuffer buffer;
        Zip zip;

        // The count starts non-zero to show what each call does with the value it is handed.
        int count = 100;
        QCOMPARE(zip.addDirectory(base + QStringLiteral("/top"), QString(), Zip::KeepRelativePaths,
                                  Zip::Store, &count),
                 Zip::NoOpenArchive);
        QCOMPARE(count, 101); // a walk counts itself before any check
        QCOMPARE(zip.addFiles({base + QStringLiteral("/top/f1.txt")}, QString(),
                              Zip::KeepRelativePaths, Zip::Store, &count),
                 Zip::NoOpenArchive);
        // addFiles first sets the counter to 0 and then fails for the missing archive, unlike
        // addDirectory, which added one.
        QCOMPARE(count, 0);

        QCOMPARE(zip.createArchive(&buffer), Zip::Ok);
        count = 10;
        // Walks of top, sub, deeper and empty, plus the two files; directory entries are not
        // counted.
        QCOMPARE(zip.addDirectory(base + QStringLiteral("/top"), QString(), Zip::KeepRelativePaths,
                                  Zip::Store, &count),
                 Zip::Ok);
        // 10 + four walks (top, sub, deeper, empty) + two files = 16.
        QCOMPARE(count, 10 + 4 + 2);
        QCOMPARE(zip.addDirectory(base + QStringLiteral("/missing"), QString(),
                                  Zip::KeepRelativePaths, Zip::Store, &count),
                 Zip::FileNotFound);
        // The missing folder still counts its own walk, 16 + 1, before FileNotFound.
        QCOMPARE(count, 17);
        // addFiles starts from 0: one listed file, then sub and deeper walked with f2.txt.
        QCOMPARE(
            zip.addFiles({base + QStringLiteral("/top/f1.txt"), base + QStringLiteral("/top/sub")},
                         QStringLiteral("x"), Zip::KeepRelativePaths, Zip::Store, &count),
            Zip::Ok);
        QCOMPARE(count, 4);
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        // makeSmallTree is called again only for its content map; it rewrites the same bytes.
        checkBuffer(buffer.data(),
                    expectedFor({"top/empty/", "top/f1.txt", "top/sub/deeper/", "top/sub/f2.txt",
                                 "x/sub/deeper/", "x/sub/f2.txt", "x/top/f1.txt"},
                                base, makeSmallTree(base)));
    }

    void skipUnreadableActsOnDirectChildren_data()
    {
        QTest::addColumn<Zip::AddOptions>("options");
        QTest::addColumn<Zip::ErrorCode>("result");
        QTest::addColumn<QStringList>("names");
        // Sub-directories are walked first, and in t/s, big.bin comes before m.txt by name.
        // Without the option, that first failure ends the call and nothing is added.
        QTest::newRow("without: the first failure ends the walk")
            << Zip::AddOptions(Zip::KeepRelativePaths) << Zip::WriteFailed << QStringList();
        // The sub-directory's walk still ends at its big file, so s/m.txt is missing.
        QTest::newRow("with: siblings still added")
            << Zip::AddOptions(Zip::SkipUnreadable) << Zip::Ok << QStringList{"t/a.txt", "t/z.txt"};
    }

    void skipUnreadableActsOnDirectChildren()
    {
        QFETCH(Zip::AddOptions, options);
        QFETCH(Zip::ErrorCode, result);
        QFETCH(QStringList, names);
        QTemporaryDir tmp;
        const QString base = QDir(tmp.path()).absolutePath();
        QVERIFY(writeFile(base + QStringLiteral("/t/a.txt"), "a"));
        QVERIFY(writeFile(base + QStringLiteral("/t/z.txt"), "z"));
        QVERIFY(writeFile(base + QStringLiteral("/t/s/m.txt"), "m"));
        // Files the format cannot hold fail to be added, whoever runs the test.
        QVERIFY(makeSparseFile(base + QStringLiteral("/t/big.bin"), k4GiB));
        // Each big.bin is exactly 2^32 bytes, one too many for the 32-bit size field, and is
        // refused no matter what the file permissions allow.
        QVERIFY(makeSparseFile(base + QStringLiteral("/t/s/big.bin"), k4GiB));

        const QString path = tmp.filePath(QStringLiteral("out.zip"));
        Zip zip;
        QCOMPARE(zip.createArchive(path), Zip::Ok);
        QCOMPARE(
            zip.addDirectory(base + QStringLiteral("/t"), QString(), options, Zip::Store, nullptr),
            result);
        // Closing must still succeed and leave a readable archive with whatever went in before the
        // failure.
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        checkArchive(path, expectedFor(names, base, {{"t/a.txt", "a"}, {"t/z.txt", "z"}}));
    }

    void skipDuplicatesActsOnDirectChildren()
    {
        QTemporaryDir tmp;
        const QString base = QDir(tmp.path()).absolutePath();
        QVERIFY(writeFile(base + QStringLiteral("/t/a.txt"), "a"));
        QVERIFY(writeFile(base + QStringLiteral("/t/s/m.txt"), "m"));
        const QString path = tmp.filePath(QStringLiteral("out.zip"));
        Zip zip;
        QCOMPARE(zip.createArchive(path), Zip::Ok);
        // The first walk, under root "one", uses the short overload, so duplicates are not
        // skipped.
        QCOMPARE(zip.addDirectory(base + QStringLiteral("/t"), QStringLiteral("one"), Zip::Store),
                 Zip::Ok);
        // With SkipDuplicates the match is by source file and not by entry name: "two/t/a.txt"
        // would be a new name, yet it is still left out.
        QCOMPARE(zip.addDirectory(base + QStringLiteral("/t"), QStringLiteral("two"),
                                  Zip::SkipDuplicates, Zip::Store, nullptr),
                 Zip::Ok);
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        // a.txt is a direct child and already in; s/m.txt lies one level down and is added again.
        // No file was added directly in the second walk's top, so it gets an entry of its own.
        checkArchive(
            path,
            {{"one/t/a.txt", "a"}, {"one/t/s/m.txt", "m"}, {"two/t/", ""}, {"two/t/s/m.txt", "m"}});
    }

    void skipDuplicatesInFileLists()
    {
        QTemporaryDir tmp;
        const QString base = QDir(tmp.path()).absolutePath();
        const QString a = base + QStringLiteral("/d/a.txt");
        const QString b = base + QStringLiteral("/d/b.txt");
        QVERIFY(writeFile(a, "a"));
        QVERIFY(writeFile(b, "b"));
        QBuffer buffer;
        Zip zip;
        QCOMPARE(zip.createArchive(&buffer), Zip::Ok);
        // b goes in first under "first", so the later list already holds a file the Zip has seen.
        QCOMPARE(zip.addFile(b, QStringLiteral("first"), Zip::Store), Zip::Ok);
        // Starting from -1 shows that addFiles counts from 0 and not from the value passed in.
        int count = -1;
        // The second path reaches a.txt through "..", and b came in with the previous call. Both
        // are skipped, so only one file is counted.
        QCOMPARE(zip.addFiles({a, base + QStringLiteral("/d/../d/a.txt"), b},
                              QStringLiteral("second"), Zip::SkipDuplicates, Zip::Store, &count),
                 Zip::Ok);
        QCOMPARE(count, 1);
        // Both copies get the name "third/d/a.txt", and the later one replaces the earlier, as in
        // sameNameTwiceKeepsLaterEntry.
        QCOMPARE(zip.addFiles({a, a}, QStringLiteral("third"), Zip::KeepRelativePaths, Zip::Store,
                              &count),
                 Zip::Ok);
        QCOMPARE(count, 2); // without the option the same file goes in twice
        QCOMPARE(zip.closeArchive(), Zip::Ok);

        const QString path = tmp.filePath(QStringLiteral("out.zip"));
        QVERIFY(writeFile(path, buffer.data()));
        QCOMPARE(localHeaderOrder(parseArchive(buffer.data())).size(), 3);
        checkArchive(path,
                     {{"first/d/b.txt", "b"}, {"second/d/a.txt", "a"}, {"third/d/a.txt", "a"}});
    }

    void missingListedNames_data()
    {
        QTest::addColumn<Zip::AddOptions>("options");
        QTest::addColumn<Zip::ErrorCode>("result");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("without skip")
            << Zip::AddOptions(Zip::KeepRelativePaths) << Zip::FileNotFound << QStringList();
        QTest::newRow("with skip")
            << Zip::AddOptions(Zip::SkipUnreadable) << Zip::Ok << QStringList{"d/a.txt"};
    }

    void missingListedNames()
    {
        QFETCH(Zip::AddOptions, options);
        QFETCH(Zip::ErrorCode, result);
        QFETCH(QStringList, names);
        QTemporaryDir tmp;
        const QString base = QDir(tmp.path()).absolutePath();
        QVERIFY(writeFile(base + QStringLiteral("/d/a.txt"), "a"));
        const QString path = tmp.filePath(QStringLiteral("out.zip"));
        Zip zip;
        QCOMPARE(zip.createArchive(path), Zip::Ok);
        // The check pass runs before anything is written, so the good file goes in only with the
        // option.
        QCOMPARE(
            zip.addFiles({base + QStringLiteral("/d/a.txt"), base + QStringLiteral("/d/missing")},
                         QString(), options, Zip::Store, nullptr),
            result);
        // Every listed name is missing: with the option the call still returns Ok and adds
        // nothing, and without it the call returns FileNotFound.
        QCOMPARE(zip.addFiles({base + QStringLiteral("/gone1"), base + QStringLiteral("/gone2")},
                              QString(), options, Zip::Store, nullptr),
                 result);
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        checkArchive(path, expectedFor(names, base, {{"d/a.txt", "a"}}));
    }

    void writeAndSeekFailures_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<Zip::CompressionLevel>("level");
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<qint64>("writeLimit"); // bytes the failing entry may write
        QTest::addColumn<qint64>("seekLimit");
        QTest::addColumn<Zip::ErrorCode>("result");
        QTest::addColumn<QString>("debugLine");
        // The failing entry is named "f.txt": header 30 + 5 bytes.
        QTest::newRow("local header") << 100 << Zip::Store << false << qint64(10) << qint64(-1)
                                      << Zip::WriteFailed << QString();
        // 32 bytes stop the write two bytes into the five-byte name that follows the 30-byte
        // header.
        QTest::newRow("name") << 100 << Zip::Store << false << qint64(32) << qint64(-1)
                              << Zip::WriteFailed << QString();
        // With a password, the 12-byte encryption header fills bytes 35 to 46, so a limit of 40
        // stops inside it.
        QTest::newRow("encryption header") << 100 << Zip::Store << true << qint64(40) << qint64(-1)
                                           << Zip::WriteFailed << QString();
        // 60 lies within the 100 stored bytes, which run from 35 to 134.
        QTest::newRow("stored data") << 100 << Zip::Store << false << qint64(60) << qint64(-1)
                                     << Zip::WriteFailed << QString();
        // The deflated rows fail inside the compressed stream and also print a debug line that
        // names the source.
        QTest::newRow("deflated data") << 5000 << Zip::Deflate6 << false << qint64(60) << qint64(-1)
                                       << Zip::WriteFailed << "Error while writing %1";
        QTest::newRow("deflated encrypted data")
            << 5000 << Zip::Deflate6 << true << qint64(60) << qint64(-1) << Zip::WriteFailed
            << "Error while writing %1";
        // Header, name and data take 135 bytes. Only 4 more are allowed, so the write that patches
        // the local header fails.
        QTest::newRow("patch") << 100 << Zip::Store << false << qint64(35 + 100 + 4) << qint64(-1)
                               << Zip::WriteFailed << QString();
        // Header, encryption header and data take 147 bytes, and 160 stops inside the 16-byte data
        // descriptor that follows them.
        QTest::newRow("data descriptor")
            << 100 << Zip::Store << true << qint64(35 + 12 + 100 + 8 + 5) << qint64(-1)
            << Zip::WriteFailed << QString();
        // A seek limit of 0 fails the first seek made after the good entry, the one back to the
        // failing entry's local header.
        QTest::newRow("seek to header") << 100 << Zip::Store << false << qint64(-1) << qint64(0)
                                        << Zip::SeekFailed << QString();
    }

    void writeAndSeekFailures()
    {
        QFETCH(int, size);
        QFETCH(Zip::CompressionLevel, level);
        QFETCH(bool, encrypted);
        QFETCH(qint64, writeLimit);
        QFETCH(qint64, seekLimit);
        QFETCH(Zip::ErrorCode, result);
        QFETCH(QString, debugLine);
        QTemporaryDir tmp;
        const QString failing = tmp.filePath(QStringLiteral("f.txt"));
        QVERIFY(writeFile(failing, testContent(size, 2)));

        FailsAfterCountBuffer device;
        Zip zip;
        if (encrypted)
            zip.setPassword(QStringLiteral("pw"));
        QCOMPARE(zip.createArchive(&device), Zip::Ok);
        QVERIFY(addGoodEntry(zip, tmp));

        // Both limits are counted from what the good entry already wrote, so each row's numbers
        // refer to the failing entry alone.
        const qint64 before = device.totalWritten;
        device.writeLimit = writeLimit < 0 ? -1 : before + writeLimit;
        device.seekLimit = seekLimit < 0 ? -1 : before + seekLimit;
        if (!debugLine.isEmpty())
            QTest::ignoreMessage(QtDebugMsg,
                                 qPrintable(QStringLiteral("\"%1\"").arg(debugLine.arg(failing))));
        QCOMPARE(zip.addFile(failing, QString(), Zip::DropRoot, level), result);
        // A failed add leaves the archive open for further entries.
        QVERIFY(zip.isOpen());

        // The failed entry stays out of the directory; what it wrote stays in the bytes.
        device.writeLimit = -1;
        device.seekLimit = -1;
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        checkBuffer(device.data(), goodEntry, encrypted ? QStringLiteral("pw") : QString());
    }

    void closeFailuresOnCallersDevice_data()
    {
        QTest::addColumn<qint64>("writeLimit"); // bytes the close may write
        // The close writes the 46-byte central record, its 8-byte name "good.txt", the 22-byte end
        // record and the comment "comment". Each row stops inside one of these parts.
        QTest::newRow("central record") << qint64(10);
        QTest::newRow("name of the central record") << qint64(kCentralRecordSize + 3);
        QTest::newRow("end record") << qint64(kCentralRecordSize + 8 + 5);
        QTest::newRow("comment") << qint64(kCentralRecordSize + 8 + kEndRecordSize + 2);
    }

    void closeFailuresOnCallersDevice()
    {
        QFETCH(qint64, writeLimit);
        QTemporaryDir tmp;
        FailsAfterCountBuffer device;
        Zip zip;
        QCOMPARE(zip.createArchive(&device), Zip::Ok);
        QVERIFY(addGoodEntry(zip, tmp));
        zip.setArchiveComment(QStringLiteral("comment"));
        device.writeLimit = device.totalWritten + writeLimit;
        QCOMPARE(zip.closeArchive(), Zip::WriteFailed);
        QVERIFY(!zip.isOpen());
        QVERIFY(device.isOpen()); // the caller's device keeps the partial archive
        // Every byte up to the limit went out before the failure was reported.
        QCOMPARE(device.totalWritten, device.writeLimit);
    }

    void closeFailureLeavesTheNameAsItWas_data()
    {
        QTest::addColumn<QByteArray>("before"); // null: nothing under the name
        QTest::newRow("new archive") << QByteArray();
        QTest::newRow("replacing an archive") << QByteArray("old archive");
    }

    void closeFailureLeavesTheNameAsItWas()
    {
        QFETCH(QByteArray, before);
        QTemporaryDir tmp;
        const QString path = tmp.filePath(QStringLiteral("out.zip"));
        if (!before.isNull())
            QVERIFY(writeFile(path, before));
        // Hidden entries are listed too, so a leftover temporary whose name starts with a dot
        // would show.
        const auto folderNames = [&tmp] {
            return QDir(tmp.path())
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        };
        // Taken before good.txt exists; good.txt is removed again below so that the two listings
        // can match.
        const QStringList namesBefore = folderNames();
        Zip zip;
        QCOMPARE(zip.createArchive(path), Zip::Ok);
        QVERIFY(addGoodEntry(zip, tmp));
        QVERIFY(QFile::remove(tmp.filePath(QStringLiteral("good.txt"))));
        // 70000 characters exceed the 65535 that the 16-bit comment length holds, so the close
        // must fail.
        zip.setArchiveComment(QString(70000, QLatin1Char('c')));
        QTest::ignoreMessage(QtDebugMsg, "Archive comment too long for the zip format");
        QCOMPARE(zip.closeArchive(), Zip::WriteFailed);
        QVERIFY(!zip.isOpen());
        // With nothing under the name before, no file may appear; with an old archive there, its
        // bytes stay as they were.
        QCOMPARE(QFile::exists(path), !before.isNull());
        QCOMPARE(readFile(path), before);
        // Nothing half-written is left beside it either.
        QCOMPARE(folderNames(), namesBefore);

        // Creating the next archive finishes the open one first; its failed close leaves the name
        // as it was, and the new archive is still created, keeping the comment.
        QCOMPARE(zip.createArchive(path), Zip::Ok);
        zip.setArchiveComment(QString(70000, QLatin1Char('c')));
        QBuffer next;
        QTest::ignoreMessage(QtDebugMsg, "Archive comment too long for the zip format");
        // createArchive returns Ok for the new device even though the implicit close of the
        // previous archive failed.
        QCOMPARE(zip.createArchive(&next), Zip::Ok);
        QCOMPARE(readFile(path), before);
        QCOMPARE(folderNames(), namesBefore);
        // The failed close left the long comment set, so it carried over to the new archive.
        QCOMPARE(zip.archiveComment().size(), 70000);
        zip.setArchiveComment(QStringLiteral("short"));
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        QCOMPARE(parseArchive(next.data()).comment, QByteArray("short"));
    }

    void nameOfAStreamIsRefused_data() { addPipeRows(); }

    // A pipe under the archive's name is neither written into nor replaced: refused, and left as it
    // was.
    void nameOfAStreamIsRefused()
    {
#ifdef Q_OS_UNIX
        QFETCH(bool, throughLink);
        PipeFixture fixture;
        QVERIFY(fixture.make(throughLink));
        const QString& pipe = fixture.pipe;
        const QString& name = fixture.name;
        // An open reading end, so that opening the pipe for writing does not wait.
        const int reader = ::open(QFile::encodeName(pipe).constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);

        // Both start at values the test rejects, so an assignment that never ran cannot pass.
        Zip::ErrorCode created = Zip::Ok;
        bool openAfterwards = true;
        {
            // The Zip is destroyed inside this block, so it is gone before the pipe is read below.
            Zip zip;
            created = zip.createArchive(name);
            openAfterwards = zip.isOpen();
        }
        char byte;
        // On a pipe opened without blocking, 0 means end of file: no writer left a byte in it.
        const ssize_t received = ::read(reader, &byte, 1);
        ::close(reader);
        QCOMPARE(created, Zip::OpenFailed);
        QVERIFY(!openAfterwards);
        QCOMPARE(received, ssize_t(0)); // nothing was written into the pipe
        // The link, where there is one, is still a link and was not replaced by a regular file.
        QCOMPARE(QFileInfo(name).isSymLink(), throughLink);
        struct stat status;
        QVERIFY(::stat(QFile::encodeName(pipe).constData(), &status) == 0
                && S_ISFIFO(status.st_mode));
#else
        QSKIP("named pipes are a POSIX matter");
#endif
    }

    void entryNameTooLong()
    {
        QTemporaryDir tmp;
        const QString source = tmp.filePath(QStringLiteral("f.txt"));
        QVERIFY(writeFile(source, "data"));
        QBuffer buffer;
        Zip zip;
        QCOMPARE(zip.createArchive(&buffer), Zip::Ok);
        // fits plus "/f.txt" makes 65529 + 6 = 65535 bytes, the most a 16-bit name length holds;
        // tooLong comes to one more.
        const QString fits(65535 - 6, QLatin1Char('r'));
        const QString tooLong(65535 - 5, QLatin1Char('r'));
        QCOMPARE(zip.addFile(source, fits, Zip::DropRoot, Zip::Store), Zip::Ok);
        const qint64 before = buffer.size();
        QTest::ignoreMessage(QtDebugMsg,
                             QRegularExpression(QStringLiteral(
                                 "^\"Entry name too long for the zip format: r+/f.txt\"$")));
        QCOMPARE(zip.addFile(source, tooLong, Zip::DropRoot, Zip::Store), Zip::WriteFailed);
        QCOMPARE(buffer.size(), before); // refused before a byte was written
        QCOMPARE(zip.closeArchive(), Zip::Ok);

        QTemporaryDir out;
        const QString path = out.filePath(QStringLiteral("out.zip"));
        QVERIFY(writeFile(path, buffer.data()));
        const ParsedArchive parsed = parseArchive(buffer.data());
        QVERIFY(parsed.valid);
        QCOMPARE(centralNames(parsed), QStringList{fits + QStringLiteral("/f.txt")});
        QCOMPARE(parsed.records.first().name.size(), 65535);
        checkWithReaders(path, {{fits + QStringLiteral("/f.txt"), "data"}}, QString(), false);
    }

    void tooManyEntries()
    {
        QTemporaryDir tmp;
        const QString source = tmp.filePath(QStringLiteral("e"));
        QVERIFY(writeFile(source, QByteArray()));
        QBuffer buffer;
        Zip zip;
        QCOMPARE(zip.createArchive(&buffer), Zip::Ok);
        // 65535 entries fill the end record's 16-bit entry count. Re-adding the name "7"
        // afterwards replaces "7/e" instead of adding an entry.
        for (int i = 0; i < 65535; ++i)
            QCOMPARE(zip.addFile(source, QString::number(i), Zip::DropRoot, Zip::Store), Zip::Ok);
        const qint64 before = buffer.size();
        QTest::ignoreMessage(QtDebugMsg, "Too many entries for the zip format");
        QCOMPARE(zip.addFile(source, QStringLiteral("one-more"), Zip::DropRoot, Zip::Store),
                 Zip::WriteFailed);
        QCOMPARE(buffer.size(), before);
        // Replacing an entry does not add one.
        QCOMPARE(zip.addFile(source, QStringLiteral("7"), Zip::DropRoot, Zip::Store), Zip::Ok);
        QCOMPARE(zip.closeArchive(), Zip::Ok);

        const ParsedArchive parsed = parseArchive(buffer.data());
        QVERIFY(parsed.valid);
        QCOMPARE(parsed.totalEntries, quint16(65535));
        QTemporaryDir out;
        const QString path = out.filePath(QStringLiteral("out.zip"));
        QVERIFY(writeFile(path, buffer.data()));
        Contents expected;
        for (int i = 0; i < 65535; ++i)
            expected.insert(QString::number(i) + QStringLiteral("/e"), QByteArray());
        checkWithReaders(path, expected);
    }

    void sourceTooLarge()
    {
        QTemporaryDir tmp;
        const QString big = tmp.filePath(QStringLiteral("big.bin"));
        QVERIFY(makeSparseFile(big, k4GiB));
        QBuffer buffer;
        Zip zip;
        QCOMPARE(zip.createArchive(&buffer), Zip::Ok);
        QTest::ignoreMessage(
            QtDebugMsg,
            qPrintable(QStringLiteral("\"File too large for the zip format: %1\"").arg(big)));
        QCOMPARE(zip.addFile(big, QString(), Zip::DropRoot, Zip::Store), Zip::WriteFailed);
        // The file is refused before its local header, so the buffer is still empty.
        QCOMPARE(buffer.size(), qint64(0));
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        // Closing then writes only the bare end record.
        QCOMPARE(buffer.size(), qint64(kEndRecordSize));
        checkBuffer(buffer.data(), Contents());
    }

    void archivePositionLimit_data()
    {
        QTest::addColumn<qint64>("start");
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<Zip::ErrorCode>("addResult");
        QTest::addColumn<Zip::ErrorCode>("closeResult");
        // The entry "f.bin" with 50 stored bytes needs 30 + 5 + 50 = 85 bytes.
        QTest::newRow("entry ends at the last 32-bit offset")
            << k4GiB - 1 - 85 << false << Zip::Ok << Zip::Ok;
        // Starting one byte later, the entry's last byte would sit at 2^32, beyond what a 32-bit
        // offset reaches.
        QTest::newRow("entry would end past it")
            << k4GiB - 85 << false << Zip::WriteFailed << Zip::Ok;
        // Encryption adds the 12-byte header and the 16-byte data descriptor, 28 bytes. Starting
        // 27 bytes before the plain limit leaves the entry one byte short.
        QTest::newRow("encrypted needs 28 more bytes")
            << k4GiB - 1 - 85 - 27 << true << Zip::WriteFailed << Zip::Ok;
        // At 2^32 even the central directory's offset cannot be written, so the close fails as
        // well.
        QTest::newRow("at 4 GiB nothing fits")
            << k4GiB << false << Zip::WriteFailed << Zip::WriteFailed;
    }

    void archivePositionLimit()
    {
        QFETCH(qint64, start);
        QFETCH(bool, encrypted);
        QFETCH(Zip::ErrorCode, addResult);
        QFETCH(Zip::ErrorCode, closeResult);
        QTemporaryDir tmp;
        const QString source = tmp.filePath(QStringLiteral("f.bin"));
        QVERIFY(writeFile(source, testContent(50, 3)));
        // A sparse file stands in for 4 GiB of earlier entries.
        QFile archive(tmp.filePath(QStringLiteral("far.zip")));
        QVERIFY(archive.open(QIODevice::ReadWrite));
        // Seeking a fresh file to start makes everything before it look like earlier data, while
        // the file stays sparse.
        QVERIFY(archive.seek(start));
        Zip zip;
        if (encrypted)
            zip.setPassword(QStringLiteral("pw"));
        // createArchive is given the device already positioned at start.
        QCOMPARE(zip.createArchive(&archive), Zip::Ok);
        if (addResult != Zip::Ok)
            QTest::ignoreMessage(QtDebugMsg, "Archive too large for the zip format");
        QCOMPARE(zip.addFile(source, QString(), Zip::DropRoot, Zip::Store), addResult);
        // A refused entry writes nothing, so the device's position must not have moved.
        if (addResult != Zip::Ok)
            QCOMPARE(archive.pos(), start);
        if (closeResult != Zip::Ok)
            QTest::ignoreMessage(QtDebugMsg, "Archive too large for the zip format");
        QCOMPARE(zip.closeArchive(), closeResult);
        archive.close();
        if (closeResult != Zip::Ok)
            return;

        QFile written(archive.fileName());
        QVERIFY(written.open(QIODevice::ReadOnly));
        QVERIFY(written.seek(start));
        // Only the bytes from start onward are parsed. The 32-bit offsets in them are absolute, so
        // directoryOffset is start, plus 85 when the entry went in.
        const QByteArray tail = written.readAll();
        const ParsedArchive parsed = parseArchive(tail);
        QCOMPARE(parsed.directoryOffset, quint32(start + (addResult == Zip::Ok ? 85 : 0)));
        QCOMPARE(parsed.totalEntries, quint16(addResult == Zip::Ok ? 1 : 0));
        Contents expected;
        if (addResult == Zip::Ok)
            expected.insert(QStringLiteral("f.bin"), testContent(50, 3));
        // Info-ZIP expects a central record at the directory offset even when there is none, so it
        // rejects an empty archive whose end record does not sit at offset 0.
        checkWithReaders(archive.fileName(), expected, QString(), !expected.isEmpty());
    }

    void sourceChangesSize_data()
    {
        QTest::addColumn<Zip::CompressionLevel>("level");
        QTest::addColumn<qint64>("newSize");
        QTest::addColumn<qint64>("trigger"); // bytes written when the source is changed
        // Three whole 262144-byte chunks plus 100, so the source is read in several pieces.
        const qint64 size = 3 * 262144 + 100;
        QTest::newRow("stored, grows") << Zip::Store << size + 1000 << qint64(100);
        QTest::newRow("stored, shrinks") << Zip::Store << size - 1000 << qint64(100);
        QTest::newRow("deflated, grows") << Zip::Deflate1 << size + 1000 << qint64(100);
        QTest::newRow("deflated, shrinks") << Zip::Deflate1 << size - 1000 << qint64(100);
        // A trigger of 1 resizes the source after the first byte of this entry is written, before
        // the data copy begins.
        QTest::newRow("changed before the copy") << Zip::Deflate1 << size + 1 << qint64(1);
    }

    void sourceChangesSize()
    {
        QFETCH(Zip::CompressionLevel, level);
        QFETCH(qint64, newSize);
        QFETCH(qint64, trigger);
        QTemporaryDir tmp;
        const QString source = tmp.filePath(QStringLiteral("changing.bin"));
        QVERIFY(writeFile(source, testContent(3 * 262144 + 100, 5, ContentKind::Noise)));

        FailsAfterCountBuffer device;
        Zip zip;
        QCOMPARE(zip.createArchive(&device), Zip::Ok);
        QVERIFY(addGoodEntry(zip, tmp));
        const qint64 start = device.totalWritten;
        bool changed = false;
        // Called with the device's running total after each write. The source is resized once, as
        // soon as this entry has written at least trigger bytes.
        device.onWrite = [&](qint64 total) {
            if (!changed && total - start >= trigger) {
                changed = true;
                QFile file(source);
                QVERIFY(file.open(QIODevice::ReadWrite));
                QVERIFY(file.resize(newSize));
            }
        };
        QTest::ignoreMessage(
            QtDebugMsg,
            qPrintable(QStringLiteral("\"File changed size while being added: %1\"").arg(source)));
        // Growth and shrinkage alike are caught and reported as ReadFailed.
        QCOMPARE(zip.addFile(source, QString(), Zip::DropRoot, level), Zip::ReadFailed);
        QVERIFY(changed);
        // Cleared before closing, so the close's writes cannot touch the source.
        device.onWrite = nullptr;
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        checkBuffer(device.data(), goodEntry);
    }

    void sourceVanishesBeforeCopy()
    {
        QTemporaryDir tmp;
        const QString source = tmp.filePath(QStringLiteral("gone.txt"));
        QVERIFY(writeFile(source, testContent(100, 6)));
        FailsAfterCountBuffer device;
        Zip zip;
        QCOMPARE(zip.createArchive(&device), Zip::Ok);
        QVERIFY(addGoodEntry(zip, tmp));
        // Removed once its local header is out, before the writer opens it.
        device.onWrite = [&](qint64) { QFile::remove(source); };
        QTest::ignoreMessage(
            QtDebugMsg,
            qPrintable(QStringLiteral("\"An error occurred while opening %1\"").arg(source)));
        // Since removal happens on the first write, OpenFailed shows that the source is opened
        // only after its local header is out.
        QCOMPARE(zip.addFile(source, QString(), Zip::DropRoot, Zip::Deflate9), Zip::OpenFailed);
        device.onWrite = nullptr;
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        checkBuffer(device.data(), goodEntry);
    }

    void sourceReadFails()
    {
        // Reading this file from its start fails: nothing is mapped at address 0.
        const QString source = QStringLiteral("/proc/self/mem");
        if (!QFileInfo::exists(source))
            QSKIP("no /proc here");
        QTemporaryDir tmp;
        QBuffer buffer;
        Zip zip;
        QCOMPARE(zip.createArchive(&buffer), Zip::Ok);
        QVERIFY(addGoodEntry(zip, tmp));
        QTest::ignoreMessage(QtDebugMsg,
                             qPrintable(QStringLiteral("\"Error while reading %1\"").arg(source)));
        QCOMPARE(zip.addFile(source, QString(), Zip::DropRoot, Zip::Store), Zip::ReadFailed);
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        checkBuffer(buffer.data(), goodEntry);
    }

    void createArchiveOnName()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath(QStringLiteral("out.zip"));
        const QString other = tmp.filePath(QStringLiteral("other.zip"));
        QVERIFY(writeFile(path, "keep me"));
        Zip zip;
        // With false, an existing name is refused and its content left alone.
        QCOMPARE(zip.createArchive(path, false), Zip::FileExists);
        QCOMPARE(readFile(path), QByteArray("keep me"));
        QVERIFY(!zip.isOpen());

        // An open archive is finished by the next create, even one that fails.
        QCOMPARE(zip.createArchive(other), Zip::Ok);
        // An empty name fails with FileNotFound, but the open archive at other is finished first.
        QCOMPARE(zip.createArchive(QString()), Zip::FileNotFound);
        QVERIFY(!zip.isOpen());
        // Finished with no entries, other holds only the 22-byte end record.
        QCOMPARE(readFile(other).size(), kEndRecordSize);
        checkArchive(other, Contents());

        // true allows replacing, yet the old bytes stay under the name until the new archive is
        // complete.
        QCOMPARE(zip.createArchive(path, true), Zip::Ok);
        QCOMPARE(readFile(path), QByteArray("keep me")); // replaced only by the complete archive
        // The failing create first finishes the archive opened at path, so path now holds the
        // empty archive.
        QCOMPARE(zip.createArchive(tmp.filePath(QStringLiteral("no/such/dir/x.zip"))),
                 Zip::OpenFailed);
        QCOMPARE(readFile(path).size(), kEndRecordSize);
        checkArchive(path, Contents());
        QVERIFY(!zip.isOpen());
        // Closing with no archive open still returns Ok.
        QCOMPARE(zip.closeArchive(), Zip::Ok);
    }

    void createArchiveOnDevice()
    {
        QTemporaryDir tmp;
        const QString good = tmp.filePath(QStringLiteral("good.txt"));
        QVERIFY(writeFile(good, "good"));
        Zip zip;
        QBuffer first;
        QCOMPARE(zip.createArchive(&first), Zip::Ok);
        // The Zip opened the buffer for writing only, with neither read nor append.
        QCOMPARE(first.openMode() & (QIODevice::ReadWrite | QIODevice::Append),
                 QIODevice::WriteOnly);
        QTest::ignoreMessage(QtDebugMsg, "Invalid device.");
        QCOMPARE(zip.createArchive(static_cast<QIODevice*>(nullptr)), Zip::OpenFailed);
        QVERIFY(zip.isOpen()); // a null device changes nothing

        // A device that cannot be opened: the open archive was finished first and the device is
        // untouched.
        QFile unopenable(tmp.filePath(QStringLiteral("missing/dir/x.zip")));
        QTest::ignoreMessage(QtDebugMsg, "Unable to open device for writing.");
        QCOMPARE(zip.createArchive(&unopenable), Zip::OpenFailed);
        QVERIFY(!zip.isOpen());
        checkBuffer(first.data(), Contents());
        QVERIFY(!unopenable.isOpen());

        // A device open for reading only is taken; the first entry then fails.
        QBuffer readOnly;
        QVERIFY(readOnly.open(QIODevice::ReadOnly));
        // A device that is already open only for reading is accepted; the failure shows at the
        // first write, along with Qt's own warning.
        QCOMPARE(zip.createArchive(&readOnly), Zip::Ok);
        QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QBuffer): ReadOnly device");
        QCOMPARE(zip.addFile(good, Zip::Store), Zip::WriteFailed);
        QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QBuffer): ReadOnly device");
        QCOMPARE(zip.closeArchive(), Zip::WriteFailed);
    }

    void refusesDevicesThatCannotPatchHeaders_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("openMode");
        // Append mode, sequential devices and character devices cannot go back to patch local
        // headers, so createArchive refuses each of them.
        QTest::newRow("file opened for appending") << "file" << int(QIODevice::Append);
        QTest::newRow("buffer opened for appending")
            << "buffer" << int(QIODevice::WriteOnly | QIODevice::Append);
        QTest::newRow("sequential device, open") << "sequential" << int(QIODevice::WriteOnly);
        QTest::newRow("sequential device, not open") << "sequential" << int(QIODevice::NotOpen);
        // A file not yet open that names a character device: refused by its name.
        QTest::newRow("character device, not open") << "/dev/null" << int(QIODevice::NotOpen);
    }

    void refusesDevicesThatCannotPatchHeaders()
    {
        QFETCH(QString, kind);
        QFETCH(int, openMode);
        QTemporaryDir tmp;
        const QString oldArchive = tmp.filePath(QStringLiteral("old.zip"));
        QVERIFY(writeFile(oldArchive, "old"));
        std::unique_ptr<QIODevice> device;
        // A kind starting with "/" is a path given straight to QFile, here /dev/null; "file" means
        // the old archive.
        if (kind == QLatin1String("file") || kind.startsWith(QLatin1Char('/')))
            device.reset(new QFile(kind == QLatin1String("file") ? oldArchive : kind));
        else if (kind == QLatin1String("buffer"))
            device.reset(new QBuffer);
        else
            device.reset(new SequentialBuffer);
        if (openMode != QIODevice::NotOpen)
            QVERIFY(device->open(QIODevice::OpenMode(openMode)));
        // Mode and size are recorded to show afterwards that the Zip left the device as it was.
        const QIODevice::OpenMode modeBefore = device->openMode();
        const qint64 sizeBefore = device->size();

        Zip zip;
        QTest::ignoreMessage(QtDebugMsg, "Unable to open device for writing.");
        QCOMPARE(zip.createArchive(device.get()), Zip::OpenFailed);
        QVERIFY(!zip.isOpen());
        // The device is the caller's, as it was: neither opened, closed nor written.
        QCOMPARE(device->openMode(), modeBefore);
        QCOMPARE(device->size(), sizeBefore);
        QCOMPARE(readFile(oldArchive), QByteArray("old"));
    }

    void unopenedFileNamingAPipeIsNeverOpened_data()
    {
        addPipeRows();
    }

    // Opening a pipe for writing waits for a reader, so a file device that names one is refused
    // by its name before it is opened. Should it be opened all the same, a watchdog comes in as
    // the reader after a while: the test then fails instead of hanging.
    void unopenedFileNamingAPipeIsNeverOpened()
    {
#ifdef Q_OS_UNIX
        QFETCH(bool, throughLink);
        PipeFixture fixture;
        QVERIFY(fixture.make(throughLink));

        // The mutex and condition variable let the main thread tell the watchdog that
        // createArchive has returned.
        std::mutex mutex;
        std::condition_variable finished;
        bool created = false;
        int watchdogReader = -1;
        // The watchdog waits up to 10 s. If createArchive has not returned by then, it opens the
        // pipe's reading end, which lets an open for writing that is stuck waiting go on, and
        // keeps the descriptor as proof.
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> lock(mutex);
            // The predicate form also covers a notification sent before the wait began.
            if (!finished.wait_for(lock, std::chrono::seconds(10), [&] { return created; }))
                watchdogReader =
                    ::open(QFile::encodeName(fixture.pipe).constData(), O_RDONLY | O_NONBLOCK);
        });
        QFile device(fixture.name);
        Zip zip;
        QTest::ignoreMessage(QtDebugMsg, "Unable to open device for writing.");
        const Zip::ErrorCode ec = zip.createArchive(&device);
        {
            // created is set under the lock so that the watchdog's predicate sees it.
            std::lock_guard<std::mutex> lock(mutex);
            created = true;
        }
        finished.notify_one();
        watchdog.join();
        if (watchdogReader >= 0)
            ::close(watchdogReader);

        // A descriptor opened by the watchdog means createArchive was still stuck in an open for
        // writing.
        QVERIFY2(watchdogReader < 0, "the pipe was opened for writing");
        QCOMPARE(ec, Zip::OpenFailed);
        QVERIFY(!zip.isOpen());
        QVERIFY(!device.isOpen());
#else
        QSKIP("named pipes are a POSIX matter");
#endif
    }

    void callersDeviceDestroyed()
    {
        QTemporaryDir tmp;
        const QString good = tmp.filePath(QStringLiteral("good.txt"));
        QVERIFY(writeFile(good, "good"));
        Zip zip;
        // Allocated on the heap so the test can delete it while the Zip is still writing to it.
        auto* device = new QBuffer;
        QCOMPARE(zip.createArchive(device), Zip::Ok);
        QCOMPARE(zip.addFile(good, Zip::Store), Zip::Ok);
        QTest::ignoreMessage(QtDebugMsg, "Unexpected device destruction detected.");
        delete device;
        // The Zip notices the destruction and gives up the archive, so the later close has nothing
        // to finish.
        QVERIFY(!zip.isOpen());
        QCOMPARE(zip.closeArchive(), Zip::Ok);

        // Devices of finished archives, and devices that failed to open, are no longer watched:
        // destroying them must not give up the archive that is open now.
        auto* finished = new QBuffer;
        QCOMPARE(zip.createArchive(finished), Zip::Ok);
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        // replaced is finished by the next create, unopenable then fails to open, and current is
        // the archive left open.
        auto* replaced = new QBuffer;
        QCOMPARE(zip.createArchive(replaced), Zip::Ok);
        auto* unopenable = new QFile(tmp.filePath(QStringLiteral("missing/dir/x.zip")));
        QTest::ignoreMessage(QtDebugMsg, "Unable to open device for writing.");
        QCOMPARE(zip.createArchive(unopenable), Zip::OpenFailed);
        QBuffer current;
        QCOMPARE(zip.createArchive(&current), Zip::Ok);
        delete finished;
        delete replaced;
        delete unopenable;
        QVERIFY(zip.isOpen());
        QCOMPARE(zip.addFile(good, Zip::Store), Zip::Ok);
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        // The short addFile keeps the source's folder name, here the temporary folder's own name.
        checkBuffer(current.data(),
                    {{QDir(tmp.path()).dirName() + QStringLiteral("/good.txt"), "good"}});
    }

    void unknownLevelIsZlibError()
    {
        QTemporaryDir tmp;
        const QString source = tmp.filePath(QStringLiteral("f.txt"));
        QVERIFY(writeFile(source, testContent(100, 4)));
        QBuffer buffer;
        Zip zip;
        QCOMPARE(zip.createArchive(&buffer), Zip::Ok);
        QVERIFY(addGoodEntry(zip, tmp));
        // A value outside the enumeration reaches zlib unchanged, which refuses it.
        QTest::ignoreMessage(QtDebugMsg, "Could not initialize zlib for compression");
        QCOMPARE(zip.addFile(source, QString(), Zip::DropRoot, Zip::CompressionLevel(42)),
                 Zip::ZlibError);
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        checkBuffer(buffer.data(), goodEntry);
    }

    void destructorFinishesArchive()
    {
        QTemporaryDir tmp;
        const QString good = tmp.filePath(QStringLiteral("d/good.txt"));
        QVERIFY(writeFile(good, "good"));
        const QString path = tmp.filePath(QStringLiteral("out.zip"));
        {
            // Scoped so the Zip's destructor runs before the check; it has to finish the archive
            // with its central directory.
            Zip zip;
            QCOMPARE(zip.createArchive(path), Zip::Ok);
            QCOMPARE(zip.addFile(good, Zip::Store), Zip::Ok);
        }
        // The short addFile keeps the source's folder "d" in the name.
        checkArchive(path, {{"d/good.txt", "good"}});
    }

    void addingWithoutArchive()
    {
        QTemporaryDir tmp;
        const QString good = tmp.filePath(QStringLiteral("good.txt"));
        QVERIFY(writeFile(good, "good"));
        Zip zip;
        // An empty name returns Ok even with no archive open; it is accepted before the open
        // archive is checked.
        QCOMPARE(zip.addFile(QString(), Zip::Store), Zip::Ok);
        QCOMPARE(zip.addFile(good, Zip::Store), Zip::NoOpenArchive);
        QCOMPARE(zip.addFiles({good}, Zip::Store), Zip::NoOpenArchive);
        QCOMPARE(zip.addDirectory(tmp.path(), Zip::Store), Zip::NoOpenArchive);
        QCOMPARE(zip.addDirectoryContents(tmp.path(), Zip::Store), Zip::NoOpenArchive);
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        // A second close is harmless and also returns Ok.
        QCOMPARE(zip.closeArchive(), Zip::Ok);
    }

    void passwordOutlivesArchive()
    {
        QTemporaryDir tmp;
        const QString good = tmp.filePath(QStringLiteral("good.txt"));
        QVERIFY(writeFile(good, testContent(100, 9)));
        Zip zip;
        zip.setPassword(QStringLiteral("pw"));
        QBuffer first;
        QCOMPARE(zip.createArchive(&first), Zip::Ok);
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        // The password survives the close of the archive it was used for.
        QCOMPARE(zip.password(), QStringLiteral("pw"));

        QBuffer second;
        QCOMPARE(zip.createArchive(&second), Zip::Ok);
        QCOMPARE(zip.addFile(good, QStringLiteral("enc"), Zip::DropRoot, Zip::Store), Zip::Ok);
        // Clearing it mid-archive affects only entries added afterwards; "enc/good.txt" stays
        // encrypted.
        zip.clearPassword();
        QVERIFY(zip.password().isNull());
        QCOMPARE(zip.addFile(good, QStringLiteral("plain"), Zip::DropRoot, Zip::Store), Zip::Ok);
        QCOMPARE(zip.closeArchive(), Zip::Ok);

        const ParsedArchive parsed = parseArchive(second.data());
        QCOMPARE(centralNames(parsed), (QStringList{"enc/good.txt", "plain/good.txt"}));
        QCOMPARE(parsed.records.at(0).flags(), quint16(9));
        QCOMPARE(parsed.records.at(1).flags(), quint16(0));
        checkBuffer(
            second.data(),
            {{"enc/good.txt", testContent(100, 9)}, {"plain/good.txt", testContent(100, 9)}},
            QStringLiteral("pw"));
    }

    void shortOverloadsFillIn()
    {
        QTemporaryDir tmp;
        const QString base = QDir(tmp.path()).absolutePath();
        const Contents files = makeSmallTree(base);
        const QString top = base + QStringLiteral("/top");
        const QString f1 = top + QStringLiteral("/f1.txt");

        using Adder = std::function<Zip::ErrorCode(Zip&)>;
        // Each pair holds a short overload and the full call it stands for. Both must write
        // byte-identical archives to fresh buffers.
        const QList<QPair<Adder, Adder>> pairs = {
            {[&](Zip& z) { return z.addDirectoryContents(top, Zip::Deflate9); },
             [&](Zip& z) {
                 return z.addDirectory(top, QString(), Zip::DropPaths, Zip::Deflate9, nullptr);
             }},
            {[&](Zip& z) { return z.addDirectoryContents(top, QStringLiteral("r"), Zip::Store); },
             [&](Zip& z) {
                 return z.addDirectory(top, QStringLiteral("r"), Zip::DropPaths, Zip::Store,
                                       nullptr);
             }},
            {[&](Zip& z) { return z.addDirectory(top, Zip::Store); },
             [&](Zip& z) {
                 return z.addDirectory(top, QString(), Zip::KeepRelativePaths, Zip::Store, nullptr);
             }},
            {[&](Zip& z) { return z.addDirectory(top, QStringLiteral("r"), Zip::Store); },
             [&](Zip& z) {
                 return z.addDirectory(top, QStringLiteral("r"), Zip::KeepRelativePaths, Zip::Store,
                                       nullptr);
             }},
            {[&](Zip& z) { return z.addFile(f1, Zip::Store); },
             [&](Zip& z) {
                 return z.addFiles({f1}, QString(), Zip::KeepRelativePaths, Zip::Store, nullptr);
             }},
            {[&](Zip& z) { return z.addFile(f1, QStringLiteral("r"), Zip::Store); },
             [&](Zip& z) {
                 return z.addFiles({f1}, QStringLiteral("r"), Zip::KeepRelativePaths, Zip::Store,
                                   nullptr);
             }},
            {[&](Zip& z) { return z.addFile(f1, QStringLiteral("r"), Zip::DropRoot, Zip::Store); },
             [&](Zip& z) {
                 return z.addFiles({f1}, QStringLiteral("r"), Zip::DropRoot, Zip::Store, nullptr);
             }},
            {[&](Zip& z) { return z.addFiles({f1}, Zip::Store); },
             [&](Zip& z) {
                 return z.addFiles({f1}, QString(), Zip::KeepRelativePaths, Zip::Store, nullptr);
             }},
            {[&](Zip& z) { return z.addFiles({f1}, QStringLiteral("r"), Zip::Store); },
             [&](Zip& z) {
                 return z.addFiles({f1}, QStringLiteral("r"), Zip::KeepRelativePaths, Zip::Store,
                                   nullptr);
             }},
        };
        for (const auto& pair : pairs) {
            QByteArray archives[2];
            for (int i = 0; i < 2; ++i) {
                QBuffer buffer;
                Zip zip;
                QCOMPARE(zip.createArchive(&buffer), Zip::Ok);
                QCOMPARE((i == 0 ? pair.first : pair.second)(zip), Zip::Ok);
                QCOMPARE(zip.closeArchive(), Zip::Ok);
                archives[i] = buffer.data();
            }
            const ParsedArchive parsed = parseArchive(archives[0]);
            QVERIFY(parsed.records.size() > 0);
            // The two archives come from the same unchanged files, so byte equality also covers
            // names, times, order and compressed data.
            QCOMPARE(archives[0], archives[1]);
            // The expected map is built from the names the archive actually holds, so this checks
            // the content behind each name; the equality above already pins the names.
            checkBuffer(archives[0], expectedFor(centralNames(parsed), base, files));
        }
    }

    void roundTripGeneratedTree()
    {
        QTemporaryDir tmp;
        const QString base = QDir(tmp.path()).absolutePath() + QStringLiteral("/tree");
        const char* const suffixes[] = {".txt", ".jpg", ".zip", ".bin", "", ".tar.gz", ".xml"};
        Contents expected;
        quint32 seed = 1;
        // 60 folders spread over 12 parents, d0 to d11, with 50 files each: 3000 files in all.
        for (int dir = 0; dir < 60; ++dir) {
            const QString dirName = QStringLiteral("d%1/s%2/").arg(dir % 12).arg(dir);
            for (int i = 0; i < 50; ++i, ++seed) {
                // 7919 and 100 share no factor, so every 100 consecutive seeds give each pick from
                // 0 to 99 once. That yields exactly 1800 files under 200 bytes, 1110 under 20000
                // and 90 just over 300000, which is more than one 262144-byte chunk. Seed 1 gives
                // pick 19, size 1, suffix ".jpg" and text, named "d0/s0/f0.jpg".
                const int pick = int(seed * 7919u % 100);
                const int size = pick < 60 ? int(seed % 200)
                    : pick < 97            ? int(seed * 31 % 20000)
                                           : 300000 + int(seed % 3);
                const QString name =
                    dirName + QStringLiteral("f%1%2").arg(i).arg(QLatin1String(suffixes[seed % 7]));
                // Every third seed gives noise instead of text.
                const QByteArray content =
                    testContent(size, seed, seed % 3 != 0 ? ContentKind::Text : ContentKind::Noise);
                QVERIFY(writeFile(base + QLatin1Char('/') + name, content));
                expected.insert(QStringLiteral("tree/") + name, content);
            }
        }
        QVERIFY(QDir().mkpath(base + QStringLiteral("/empty/inner")));
        // Directories that hold only directories get entries of their own.
        for (const QString& dir : {QStringLiteral("tree/"), QStringLiteral("tree/empty/"),
                                   QStringLiteral("tree/empty/inner/")})
            expected.insert(dir, QByteArray());
        // The twelve d folders hold only s folders, so each of them gets an entry of its own.
        for (int dir = 0; dir < 12; ++dir)
            expected.insert(QStringLiteral("tree/d%1/").arg(dir), QByteArray());
        const QString path = tmp.filePath(QStringLiteral("tree.zip"));
        Zip zip;
        QCOMPARE(zip.createArchive(path), Zip::Ok);
        // AutoBySuffix chooses a level per file from the suffixes drawn above, among them
        // ".tar.gz" and files with no suffix.
        QCOMPARE(zip.addDirectory(base, Zip::AutoBySuffix), Zip::Ok);
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        checkArchive(path, expected);

        // Extracted again, the tree is byte-identical to its source.
        const QString out = tmp.filePath(QStringLiteral("out"));
        UnZip unzip;
        QCOMPARE(unzip.openArchive(path), UnZip::Ok);
        // The library's own UnZip extracts everything; each file must then match byte for byte and
        // each directory entry must exist as a folder.
        QCOMPARE(unzip.extractAll(out), UnZip::Ok);
        for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
            const QString extracted = out + QLatin1Char('/') + it.key();
            if (it.key().endsWith(QLatin1Char('/')))
                QVERIFY2(QFileInfo(extracted).isDir(), qPrintable(it.key()));
            else
                QVERIFY2(readFile(extracted) == it.value(), qPrintable(it.key()));
        }
    }
};

QTEST_GUILESS_MAIN(TestZip)
#include "tst_zip.moc"
