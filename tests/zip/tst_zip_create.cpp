/*
 * Tests the archive writer by building archives and reading them back. Most slots create one with
 * Zip, either into a named file or into a QBuffer, then add entries and call closeArchive, which
 * writes the central directory. They then check the bytes in two ways: parseArchive for exact
 * header, central-record and end-record fields, and checkWithReaders or checkArchive to confirm
 * that other readers extract the same contents. Data-driven slots pair a _data method, whose rows
 * QTest runs one at a time, with a body that fetches the columns. initTestCase runs
 * pinTimeZoneToUtc once before any slot.
 */
#include "unzip.h"
#include "zip.h"
#include "zip_p.h"
#include "testcontent.h"
#include "writertestsupport.h"
#include "ziptestsupport.h"
#include "zlibhelpers.h"

#include <QtTest>

// The writer: creating an archive: entries, names, comments, times, limits.
class TestZipCreate : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the other slots; the dosTime rows give their times in UTC and expect fixed
    // stored bytes.
    void initTestCase() { pinTimeZoneToUtc(); }

    // Each row maps a raw integer to the text errorText must return. Code 3 and the out-of-range
    // values 10 and -1 all give "Unknown error.", so a code without its own text reads the same as
    // an invalid one.
    void errorText_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("Ok") << 0 << "ZIP operation completed successfully.";
        QTest::newRow("ZlibInitFailed") << 1 << "Failed to initialize or load zlib library.";
        QTest::newRow("ZlibError") << 2 << "zlib library error.";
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
        // The int is cast to Zip::ErrorCode without a range check, which is how the out-of-range
        // rows reach errorText.
        QCOMPARE(Zip::errorText(Zip::ErrorCode(code)), text);
    }

    // Rows check when an archive comment is written. Set before createArchive on a path, it is
    // lost. Set before createArchive on a device, it is kept. Set after creation, it is always
    // kept. The last row shows that a comment Latin-1 could hold is still written as UTF-8.
    void emptyArchive_data()
    {
        QTest::addColumn<bool>("onDevice");
        QTest::addColumn<QString>("commentBefore");
        QTest::addColumn<QString>("commentAfter");
        QTest::addColumn<QByteArray>("writtenComment");
        QTest::newRow("file") << false << QString() << QString() << QByteArray();
        QTest::newRow("file, comment set before is lost")
            << false << "early" << QString() << QByteArray();
        QTest::newRow("file, comment set after create")
            << false << QString() << "late" << QByteArray("late");
        QTest::newRow("device keeps comment set before")
            << true << "early" << QString() << QByteArray("early");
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

        // The buffer is passed unopened: createArchive opens it, and the check below shows that
        // closeArchive leaves it open.
        QBuffer buffer;
        Zip zip;
        zip.setArchiveComment(commentBefore);
        // Choosing the overload by onDevice runs the same comment rows through both ways of
        // creating an archive.
        QCOMPARE(onDevice ? zip.createArchive(&buffer) : zip.createArchive(path), Zip::Ok);
        if (!commentAfter.isNull())
            zip.setArchiveComment(commentAfter);
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        // closeArchive clears the comment, so a following archive does not inherit it.
        QVERIFY(zip.archiveComment().isEmpty());
        if (onDevice) {
            QVERIFY(buffer.isOpen()); // a caller's device stays open
            // The buffer's bytes are saved under path so both cases are compared and read back
            // from the same file.
            QVERIFY(writeFile(path, buffer.data()));
        }

        // An archive with no entries is only the end-of-central-directory record: the 4-byte
        // signature, 16 zero bytes for the disk numbers, entry counts, directory size and offset,
        // then a little-endian 16-bit comment length and the comment. For "late" that is 4 + 16 +
        // 2 + 4 = 26 bytes.
        QByteArray expected("PK\x05\x06", 4);
        expected.append(16, '\0');
        expected.append(char(writtenComment.size() & 0xFF))
            .append(char(writtenComment.size() >> 8));
        expected.append(writtenComment);
        QCOMPARE(readFile(path), expected);
        // Empty Contents makes the readers confirm that they accept an archive with no entries.
        checkWithReaders(path, Contents());
    }

    // Rows pin down how a CompressionLevel becomes a zlib level; zlibLevel 0 means the entry must
    // be stored. The first two rows show the size threshold: at Deflate9 a 59-byte file is stored
    // and a 60-byte one is deflated. AutoBySize picks 5 for 5000 bytes. AutoBySuffix picks 2 for
    // JPEG names in any letter case, 9 for .txt, 0 for .zip, and 5 for .tar.gz or no suffix.
    void entryFacts_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("compressible");
        QTest::addColumn<Zip::CompressionLevel>("level");
        QTest::addColumn<int>("zlibLevel"); // 0: stored
        QTest::newRow("59 bytes at Deflate9 is stored")
            << "f.dat" << 59 << true << Zip::Deflate9 << 0;
        QTest::newRow("60 bytes at Deflate9 is deflated")
            << "f.dat" << 60 << true << Zip::Deflate9 << 9;
        QTest::newRow("empty file") << "empty.txt" << 0 << true << Zip::Deflate9 << 0;
        QTest::newRow("Store") << "f.txt" << 5000 << true << Zip::Store << 0;
        QTest::newRow("Deflate1") << "f.dat" << 5000 << true << Zip::Deflate1 << 1;
        QTest::newRow("AutoBySize") << "f.txt" << 5000 << true << Zip::AutoBySize << 5;
        QTest::newRow("photo.JPG") << "photo.JPG" << 5000 << true << Zip::AutoBySuffix << 2;
        QTest::newRow("picture.jpeg") << "picture.jpeg" << 5000 << true << Zip::AutoBySuffix << 2;
        QTest::newRow("notes.txt") << "notes.txt" << 5000 << true << Zip::AutoBySuffix << 9;
        QTest::newRow("archive.zip") << "archive.zip" << 5000 << true << Zip::AutoBySuffix << 0;
        QTest::newRow("backup.tar.gz") << "backup.tar.gz" << 5000 << true << Zip::AutoBySuffix << 5;
        QTest::newRow("Makefile") << "Makefile" << 5000 << true << Zip::AutoBySuffix << 5;
        QTest::newRow("by size and suffix")
            << "notes.txt" << 5000 << true << Zip::AutoBySizeAndSuffix << 9;
        // 2 × 262144 bytes of noise at Deflate6 must still be deflated with method 8 rather than
        // stored, filling exactly two 262144-byte chunks; the next row leaves a 7-byte tail after
        // one chunk.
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
        // The seed is the size, so each row gets distinct but reproducible content; Noise is used
        // only where compressibility must not matter.
        const QByteArray content =
            testContent(size, quint32(size), compressible ? ContentKind::Text : ContentKind::Noise);
        const QString source = tmp.filePath(QStringLiteral("in/") + fileName);
        QVERIFY(writeFile(source, content));
        // Comparing raw deflate output proves the level only if other levels give different bytes.
        // For example, for 5000 bytes of text expected at level 9, rawDeflate at 2 and 5 must
        // differ, or a writer using the wrong level would pass. Noise rows skip the check through
        // the inner condition.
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
        // An empty root with DropRoot gives the entry the bare file name, as the name check below
        // requires.
        QCOMPARE(zip.addFile(source, QString(), Zip::DropRoot, level), Zip::Ok);
        QCOMPARE(zip.closeArchive(), Zip::Ok);

        const QByteArray archive = readFile(path);
        const ParsedArchive parsed = parseArchive(archive);
        QVERIFY(parsed.valid);
        QCOMPARE(parsed.records.size(), 1);
        const CentralRecord& r = parsed.records.first();
        QCOMPARE(r.name, fileName);
        // Flags 0 means no encryption and no trailing data descriptor: the CRC and sizes are
        // written into the local header by seeking back, which the three comparisons below
        // confirm.
        QCOMPARE(r.flags(), quint16(0));
        QCOMPARE(r.crc32, crcOf(content));
        QCOMPARE(r.uncompressedSize, quint32(size));
        if (zlibLevel == 0) {
            QCOMPARE(r.method, quint16(0));
            // Stored data must equal the source bytes, and deflated data must equal rawDeflate at
            // the expected level, so the level is checked through the exact output.
            QCOMPARE(entryData(archive, r), content);
        } else {
            QCOMPARE(r.method, quint16(8));
            QCOMPARE(entryData(archive, r), rawDeflate(content, zlibLevel));
        }
        // Local header fields equal the central record's once patched.
        const auto* b =
            reinterpret_cast<const unsigned char*>(archive.constData()) + r.localHeaderOffset;
        QCOMPARE(readUInt32LE(b, LocalHeaderField::Crc32), r.crc32);
        QCOMPARE(readUInt32LE(b, LocalHeaderField::CompressedSize), r.compressedSize);
        QCOMPARE(readUInt32LE(b, LocalHeaderField::UncompressedSize), r.uncompressedSize);
        checkWithReaders(path, {{fileName, content}});
    }

    // Files are added in the order b, a/, a/x, Z. The central directory must list them sorted by
    // name, with uppercase "Z" first, while the local headers keep the order of addition.
    void centralDirectoryInNameOrder()
    {
        QTemporaryDir tmp;
        const QString b = tmp.filePath(QStringLiteral("src/b"));
        const QString x = tmp.filePath(QStringLiteral("src/x"));
        const QString z = tmp.filePath(QStringLiteral("src/Z"));
        QVERIFY(writeFile(b, "bee"));
        QVERIFY(writeFile(x, "ex"));
        QVERIFY(writeFile(z, "zed"));
        // The empty directory "a" makes addDirectory write an "a/" entry; x is then added under
        // root "a", giving "a/x".
        QVERIFY(QDir().mkpath(tmp.filePath(QStringLiteral("a"))));

        const QString path = tmp.filePath(QStringLiteral("out.zip"));
        Zip zip;
        QCOMPARE(zip.createArchive(path), Zip::Ok);
        QCOMPARE(zip.addFile(b, QString(), Zip::DropRoot, Zip::Store), Zip::Ok);
        QCOMPARE(zip.addDirectory(tmp.filePath(QStringLiteral("a")), Zip::Store), Zip::Ok);
        QCOMPARE(zip.addFile(x, QStringLiteral("a"), Zip::DropRoot, Zip::Store), Zip::Ok);
        QCOMPARE(zip.addFile(z, QString(), Zip::DropRoot, Zip::Store), Zip::Ok);
        QCOMPARE(zip.closeArchive(), Zip::Ok);

        const ParsedArchive parsed = parseArchive(readFile(path));
        QVERIFY(parsed.valid);
        QCOMPARE(centralNames(parsed), (QStringList{"Z", "a/", "a/x", "b"}));
        QCOMPARE(localHeaderOrder(parsed), (QStringList{"b", "a/", "a/x", "Z"}));
        QCOMPARE(parsed.entriesOnDisk, quint16(4));
        QCOMPARE(parsed.totalEntries, quint16(4));
        // Directory offset = bytes of the local parts; size = 46 + name length per record.
        QCOMPARE(parsed.directoryOffset,
                 quint32(4 * kLocalHeaderSize + (1 + 2 + 3 + 1) + (3 + 0 + 2 + 3)));
        QCOMPARE(parsed.directorySize, quint32(4 * kCentralRecordSize + 1 + 2 + 3 + 1));
        checkWithReaders(path, {{"Z", "zed"}, {"a/", ""}, {"a/x", "ex"}, {"b", "bee"}});
    }

    // Adding a second file under the same entry name keeps both entries' bytes in the archive, but
    // the central directory lists only the later one.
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
        // The first entry's data is still in the file; it is only left out of the directory.
        QVERIFY(archive.contains("first"));
        const ParsedArchive parsed = parseArchive(archive);
        QCOMPARE(centralNames(parsed), QStringList{"f"});
        // The surviving record points past the first entry: one local header, its 1-byte name "f"
        // and the 5 bytes of "first".
        QCOMPARE(parsed.records.first().localHeaderOffset, quint32(kLocalHeaderSize + 1 + 5));
        checkWithReaders(path, {{"f", "second!"}});
    }

    // Each name case runs plain and encrypted, since the encryption bits share the flags field
    // with the UTF-8 bit.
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
        // Three of the names lie outside Latin-1, and the second and third would both become
        // "?.txt" if each such letter were replaced by "?".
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
        // Each name must appear as these exact bytes: one byte per letter for the Latin-1 name,
        // UTF-8 for the others.
        for (const char* bytes :
             {"caf\xe9.txt", "\xd0\xb6.txt", "\xd1\x8f.txt", "\xf0\x9f\x98\x80/smile.txt"})
            QVERIFY2(archive.contains(bytes), bytes);
        const ParsedArchive parsed = parseArchive(archive);
        QCOMPARE(parsed.records.size(), files.size());
        for (const CentralRecord& r : parsed.records) {
            // A name is expected to need UTF-8 exactly when a round trip through Latin-1 changes
            // it.
            const bool utf8 = r.name != QString::fromLatin1(r.name.toLatin1());
            // Bit 0x800 is the general-purpose flag that marks a name as UTF-8.
            QCOMPARE(bool(r.flags() & 0x800), utf8);
            // With a password, the remaining flag bits must be 9, that is bit 0 (encrypted) plus
            // bit 3 (sizes in a data descriptor); without one, no other bit is set.
            QCOMPARE(r.flags() & ~0x800, password.isEmpty() ? 0 : 9);
            const auto* local =
                reinterpret_cast<const unsigned char*>(archive.constData()) + r.localHeaderOffset;
            // The local header must carry the same flags as the central record, UTF-8 bit
            // included.
            QCOMPARE(readUInt16LE(local, LocalHeaderField::Flags), r.flags());
        }
        // checkArchive reads the entries back with the same password, so each flagged name must
        // decode to the original.
        checkArchive(path, files, password);
    }

    // Every row expects the UTF-8 bytes of the comment, even where Latin-1 could hold it.
    void archiveCommentReadsBack_data()
    {
        QTest::addColumn<QString>("comment");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("ascii") << QStringLiteral("plain") << QByteArray("plain");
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
        // An entry makes the archive non-empty, unlike emptyArchive. The comment is set after the
        // entries and before closeArchive, which writes it into the end record.
        QVERIFY(addGoodEntry(zip, tmp));
        zip.setArchiveComment(comment);
        QCOMPARE(zip.closeArchive(), Zip::Ok);

        QCOMPARE(parseArchive(readFile(path)).comment, bytes);
        UnZip unzip;
        QCOMPARE(unzip.openArchive(path), UnZip::Ok);
        // UnZip must decode the stored bytes back into the same QString.
        QCOMPARE(unzip.archiveComment(), comment);
        checkArchive(path, goodEntry); // Python's zipfile reads the same comment
    }

    // Rows give a modification time and the four bytes expected in the central record: the DOS
    // time, then the DOS date, each little-endian. DOS times have two-second resolution, so
    // 14:07:09 is kept as 14:07:08. The year field counts from 1980 in seven bits, so 1979 wraps
    // to 127.
    void dosTime_data()
    {
        QTest::addColumn<QDateTime>("modified");
        QTest::addColumn<QByteArray>("timeDate"); // time low, high, date low, high
        QTest::newRow("odd second is dropped")
            << QDateTime(QDate(2013, 3, 5), QTime(14, 7, 9), Qt::UTC)
            << QByteArray("\xE4\x70\x65\x42", 4);
        QTest::newRow("12:34:57") << QDateTime(QDate(2013, 2, 14), QTime(12, 34, 57), Qt::UTC)
                                  << QByteArray("\x5C\x64\x4E\x42", 4);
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
            QFile file(source);
            QVERIFY(file.open(QIODevice::ReadWrite));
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
        // The raw time and date fields are joined in file order, so the hex comparison shows which
        // byte differs.
        const QByteArray stored = QByteArray(reinterpret_cast<const char*>(r.dosTime), 2)
            + QByteArray(reinterpret_cast<const char*>(r.dosDate), 2);
        QCOMPARE(stored.toHex(), timeDate.toHex());
        checkWithReaders(path, {{"f.txt", "time"}});
    }

    // The name-length field is 16 bits, so a name may be at most 65535 bytes. DropRoot puts the
    // root before "/f.txt", which adds 6 bytes: 65529 'r's give exactly 65535 and pass, while
    // 65530 give 65536 and are refused.
    void entryNameTooLong()
    {
        QTemporaryDir tmp;
        const QString source = tmp.filePath(QStringLiteral("f.txt"));
        QVERIFY(writeFile(source, "data"));
        QBuffer buffer;
        Zip zip;
        QCOMPARE(zip.createArchive(&buffer), Zip::Ok);
        const QString fits(65535 - 6, QLatin1Char('r'));
        const QString tooLong(65535 - 5, QLatin1Char('r'));
        QCOMPARE(zip.addFile(source, fits, Zip::DropRoot, Zip::Store), Zip::Ok);
        // The size is recorded so that the refusal can be shown to have written nothing.
        const qint64 before = buffer.size();
        QTest::ignoreMessage(QtDebugMsg,
                             QRegularExpression(QStringLiteral(
                                 "^\"Entry name too long for the zip format: r+/f.txt\"$")));
        QCOMPARE(zip.addFile(source, tooLong, Zip::DropRoot, Zip::Store), Zip::WriteFailed);
        QCOMPARE(buffer.size(), before); // refused before a byte was written
        // The refused add leaves the archive open; closing writes a directory holding the one
        // accepted entry.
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

    // The entry-count fields are 16 bits, so 65535 entries is the limit. The next new name is
    // refused without writing, while re-adding an existing name replaces an entry and is still
    // accepted.
    void tooManyEntries()
    {
        QTemporaryDir tmp;
        const QString source = tmp.filePath(QStringLiteral("e"));
        QVERIFY(writeFile(source, QByteArray()));
        QBuffer buffer;
        Zip zip;
        QCOMPARE(zip.createArchive(&buffer), Zip::Ok);
        // Each empty file goes under root i, so the names "0/e" to "65534/e" are all distinct.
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
        // The replaced "7/e" still counts once, keeping the total at the limit.
        QCOMPARE(parsed.totalEntries, quint16(65535));
        QTemporaryDir out;
        const QString path = out.filePath(QStringLiteral("out.zip"));
        QVERIFY(writeFile(path, buffer.data()));
        Contents expected;
        for (int i = 0; i < 65535; ++i)
            expected.insert(QString::number(i) + QStringLiteral("/e"), QByteArray());
        checkWithReaders(path, expected);
    }

    // Offsets are 32-bit, so the directory must start no later than k4GiB − 1. An entry starting
    // 85 bytes before that ends there and is accepted; one byte later, the add is refused.
    // Encrypted, it needs 28 more bytes, so starting 27 bytes earlier still leaves it one byte
    // short. Starting at k4GiB, not even the directory offset fits, so closing fails as well.
    void archivePositionLimit_data()
    {
        QTest::addColumn<qint64>("start");
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<Zip::ErrorCode>("addResult");
        QTest::addColumn<Zip::ErrorCode>("closeResult");
        // The entry "f.bin" with 50 stored bytes needs 30 + 5 + 50 = 85 bytes.
        QTest::newRow("entry ends at the last 32-bit offset")
            << k4GiB - 1 - 85 << false << Zip::Ok << Zip::Ok;
        QTest::newRow("entry would end past it")
            << k4GiB - 85 << false << Zip::WriteFailed << Zip::Ok;
        QTest::newRow("encrypted needs 28 more bytes")
            << k4GiB - 1 - 85 - 27 << true << Zip::WriteFailed << Zip::Ok;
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
        QVERIFY(archive.seek(start));
        Zip zip;
        if (encrypted)
            zip.setPassword(QStringLiteral("pw"));
        QCOMPARE(zip.createArchive(&archive), Zip::Ok);
        if (addResult != Zip::Ok)
            QTest::ignoreMessage(QtDebugMsg, "Archive too large for the zip format");
        QCOMPARE(zip.addFile(source, QString(), Zip::DropRoot, Zip::Store), addResult);
        // A refused add must leave the position where it was.
        if (addResult != Zip::Ok)
            QCOMPARE(archive.pos(), start);
        if (closeResult != Zip::Ok)
            QTest::ignoreMessage(QtDebugMsg, "Archive too large for the zip format");
        QCOMPARE(zip.closeArchive(), closeResult);
        archive.close();
        if (closeResult != Zip::Ok)
            return;

        // Only the bytes from start on are parsed, but the offsets in them are absolute, so
        // directoryOffset is compared against start plus the entry's 85 bytes.
        QFile written(archive.fileName());
        QVERIFY(written.open(QIODevice::ReadOnly));
        QVERIFY(written.seek(start));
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

    // createArchive on a path keeps the name's old contents until the archive is complete. With
    // overwrite false, an existing file is refused with FileExists; with true, it is replaced only
    // when the archive is finished.
    void createArchiveOnName()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath(QStringLiteral("out.zip"));
        const QString other = tmp.filePath(QStringLiteral("other.zip"));
        QVERIFY(writeFile(path, "keep me"));
        Zip zip;
        QCOMPARE(zip.createArchive(path, false), Zip::FileExists);
        QCOMPARE(readFile(path), QByteArray("keep me"));
        QVERIFY(!zip.isOpen());

        // An open archive is finished by the next create, even one that fails.
        QCOMPARE(zip.createArchive(other), Zip::Ok);
        // The archive open on other is finished first, so it holds an empty archive of
        // kEndRecordSize bytes even though the empty name is refused.
        QCOMPARE(zip.createArchive(QString()), Zip::FileNotFound);
        QVERIFY(!zip.isOpen());
        QCOMPARE(readFile(other).size(), kEndRecordSize);
        checkArchive(other, Contents());

        QCOMPARE(zip.createArchive(path, true), Zip::Ok);
        QCOMPARE(readFile(path), QByteArray("keep me")); // replaced only by the complete archive
        // The failing create in a missing directory likewise finishes the archive on path, which
        // then holds an empty archive.
        QCOMPARE(zip.createArchive(tmp.filePath(QStringLiteral("no/such/dir/x.zip"))),
                 Zip::OpenFailed);
        QCOMPARE(readFile(path).size(), kEndRecordSize);
        checkArchive(path, Contents());
        QVERIFY(!zip.isOpen());
        // closeArchive with nothing open returns Ok.
        QCOMPARE(zip.closeArchive(), Zip::Ok);
    }

    // Destroying a Zip that has an open archive completes the archive. The two-argument addFile
    // keeps the file's parent directory in the entry name, hence "d/good.txt".
    void destructorFinishesArchive()
    {
        QTemporaryDir tmp;
        const QString good = tmp.filePath(QStringLiteral("d/good.txt"));
        QVERIFY(writeFile(good, "good"));
        const QString path = tmp.filePath(QStringLiteral("out.zip"));
        {
            Zip zip;
            QCOMPARE(zip.createArchive(path), Zip::Ok);
            QCOMPARE(zip.addFile(good, Zip::Store), Zip::Ok);
        }
        checkArchive(path, {{"d/good.txt", "good"}});
    }

    // With no archive open, every add returns NoOpenArchive except addFile with an empty path,
    // which returns Ok; closeArchive returns Ok even when called twice.
    void addingWithoutArchive()
    {
        QTemporaryDir tmp;
        const QString good = tmp.filePath(QStringLiteral("good.txt"));
        QVERIFY(writeFile(good, "good"));
        Zip zip;
        QCOMPARE(zip.addFile(QString(), Zip::Store), Zip::Ok);
        QCOMPARE(zip.addFile(good, Zip::Store), Zip::NoOpenArchive);
        QCOMPARE(zip.addFiles({good}, Zip::Store), Zip::NoOpenArchive);
        QCOMPARE(zip.addDirectory(tmp.path(), Zip::Store), Zip::NoOpenArchive);
        QCOMPARE(zip.addDirectoryContents(tmp.path(), Zip::Store), Zip::NoOpenArchive);
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        QCOMPARE(zip.closeArchive(), Zip::Ok);
    }

    // Each pair holds a short overload and the full call it must equal. Both run on a fresh
    // buffer, and their archives must match byte for byte, which pins down the default root, path
    // mode and last argument. addDirectoryContents matches addDirectory with DropPaths, and the
    // short addDirectory, addFile and addFiles forms match KeepRelativePaths.
    void shortOverloadsFillIn()
    {
        QTemporaryDir tmp;
        const QString base = QDir(tmp.path()).absolutePath();
        const Contents files = makeSmallTree(base);
        const QString top = base + QStringLiteral("/top");
        const QString f1 = top + QStringLiteral("/f1.txt");

        using Adder = std::function<Zip::ErrorCode(Zip&)>;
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
            // A pair that added nothing would match trivially, so at least one record is required.
            QVERIFY(parsed.records.size() > 0);
            QCOMPARE(archives[0], archives[1]);
            // expectedFor derives the expected contents from the names actually written, so each
            // pair is checked against the source files under base.
            checkBuffer(archives[0], expectedFor(centralNames(parsed), base, files));
        }
    }

    // Builds 60 directories of 50 files each, 3000 files in all, with sizes, suffixes and content
    // kinds drawn from a running seed. It archives the tree with AutoBySuffix, then checks the
    // result with the readers and by extracting it again.
    void roundTripGeneratedTree()
    {
        QTemporaryDir tmp;
        const QString base = QDir(tmp.path()).absolutePath() + QStringLiteral("/tree");
        const char* const suffixes[] = {".txt", ".jpg", ".zip", ".bin", "", ".tar.gz", ".xml"};
        Contents expected;
        quint32 seed = 1;
        for (int dir = 0; dir < 60; ++dir) {
            // dir % 12 groups the 60 directories under d0 to d11, five s-directories each; for
            // example, dir 13 becomes "d1/s13/".
            const QString dirName = QStringLiteral("d%1/s%2/").arg(dir % 12).arg(dir);
            for (int i = 0; i < 50; ++i, ++seed) {
                // pick spreads seeds over 0 to 99. Below 60, a file has under 200 bytes; below 97,
                // under 20000; the rest have 300000 to 300002 bytes, more than one 262144-byte
                // chunk. Traced for seed 1: pick is 7919 % 100 = 19, so the size is 1 % 200 = 1,
                // the suffix is suffixes[1], ".jpg", and the content is Text, giving
                // "d0/s0/f0.jpg".
                const int pick = int(seed * 7919u % 100);
                const int size = pick < 60 ? int(seed % 200)
                    : pick < 97            ? int(seed * 31 % 20000)
                                           : 300000 + int(seed % 3);
                const QString name =
                    dirName + QStringLiteral("f%1%2").arg(i).arg(QLatin1String(suffixes[seed % 7]));
                const QByteArray content =
                    testContent(size, seed, seed % 3 != 0 ? ContentKind::Text : ContentKind::Noise);
                QVERIFY(writeFile(base + QLatin1Char('/') + name, content));
                // The source folder's own name "tree" leads every entry name, because the short
                // addDirectory keeps it.
                expected.insert(QStringLiteral("tree/") + name, content);
            }
        }
        // empty/inner holds nothing, so it and its parent appear in the archive only as directory
        // entries.
        QVERIFY(QDir().mkpath(base + QStringLiteral("/empty/inner")));
        // Directories that hold only directories get entries of their own.
        for (const QString& dir : {QStringLiteral("tree/"), QStringLiteral("tree/empty/"),
                                   QStringLiteral("tree/empty/inner/")})
            expected.insert(dir, QByteArray());
        // d0 to d11 hold only s-directories, so they too are expected as directory entries.
        for (int dir = 0; dir < 12; ++dir)
            expected.insert(QStringLiteral("tree/d%1/").arg(dir), QByteArray());
        const QString path = tmp.filePath(QStringLiteral("tree.zip"));
        Zip zip;
        QCOMPARE(zip.createArchive(path), Zip::Ok);
        QCOMPARE(zip.addDirectory(base, Zip::AutoBySuffix), Zip::Ok);
        QCOMPARE(zip.closeArchive(), Zip::Ok);
        checkArchive(path, expected);

        // Extracted again, the tree is byte-identical to its source.
        const QString out = tmp.filePath(QStringLiteral("out"));
        UnZip unzip;
        QCOMPARE(unzip.openArchive(path), UnZip::Ok);
        QCOMPARE(unzip.extractAll(out), UnZip::Ok);
        for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
            const QString extracted = out + QLatin1Char('/') + it.key();
            // Keys ending in '/' must extract as directories; all others must match their source
            // byte for byte.
            if (it.key().endsWith(QLatin1Char('/')))
                QVERIFY2(QFileInfo(extracted).isDir(), qPrintable(it.key()));
            else
                QVERIFY2(readFile(extracted) == it.value(), qPrintable(it.key()));
        }
    }
};

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication; the moc include supplies the
// Q_OBJECT code for a class defined in a .cpp file.
QTEST_GUILESS_MAIN(TestZipCreate)
#include "tst_zip_create.moc"
