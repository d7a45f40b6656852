/*
 * Checks the writer's traditional encryption. Each test writes an archive through Zip with a
 * password and parses the raw bytes with the shared test helpers. It then compares flags, header
 * layout, encrypted data and data descriptors with what the format requires. Finally it hands the
 * archive to checkWithReaders or checkBuffer to confirm it reads back with the password. The data
 * is decrypted with initKeys and decryptBytes over zlib's CRC table, so the writer's output is
 * checked with the same key functions.
 */
#include "unzip.h"
#include "zip.h"
#include "zip_p.h"
#include "zipcrypto_p.h"
#include "testcontent.h"
#include "writertestsupport.h"
#include "ziptestsupport.h"
#include "zlibhelpers.h"

#include <QtTest>

// The writer: encryption.
class TestZipEncryption : public QObject
{
    Q_OBJECT

private slots:
    // Pinning the zone to UTC keeps the DOS timestamps written into each header independent of the
    // machine running the test.
    void initTestCase() { pinTimeZoneToUtc(); }

    // The rows cover an empty file, a small and a larger payload, and a directory. The row names
    // expect the 59-byte content to end up stored and the 5000-byte content deflated. The test
    // itself branches on the method recorded in the central directory.
    void encryptedEntries_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<Zip::CompressionLevel>("level");
        QTest::addColumn<bool>("directory");
        QTest::newRow("empty file") << 0 << Zip::Deflate9 << false;
        QTest::newRow("stored") << 59 << Zip::Deflate9 << false;
        QTest::newRow("deflated") << 5000 << Zip::Deflate9 << false;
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
        zip.setPassword(password);
        QCOMPARE(zip.createArchive(path), Zip::Ok);
        // The expected names show that the entry keeps only the file's own name, "f.txt", not
        // "in/f.txt".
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
        // The local header must carry the same general-purpose flags as the central record, since
        // a reader may consult either.
        QCOMPARE(readUInt16LE(local, LocalHeaderField::Flags), r.flags());
        // A directory gets no encryption flag, no data and no data descriptor. Its local header is
        // followed only by its name and then the central directory.
        if (directory) {
            QCOMPARE(r.flags(), quint16(0));
            QCOMPARE(r.compressedSize, quint32(0));
            QCOMPARE(qint64(r.localHeaderOffset) + kLocalHeaderSize + name.size(),
                     qint64(parsed.directoryOffset));
            checkWithReaders(path, {{name, QByteArray()}}, password);
            return;
        }

        // 9 sets bit 0, encrypted, and bit 3, which moves the CRC and sizes into a data descriptor
        // after the data.
        QCOMPARE(r.flags(), quint16(9));
        QByteArray data = entryData(archive, r);
        QCOMPARE(data.size(), int(r.compressedSize));
        // Stored data grows only by the encryption header, so 59 content bytes must give 59 plus
        // the header size.
        if (r.method == 0)
            QCOMPARE(r.compressedSize, quint32(size + kEncryptionHeaderSize));

        // Fresh keys from the password decrypt the header. Its last byte must equal the high byte
        // of the DOS time, which is the check byte used when a data descriptor follows.
        quint32 keys[3];
        initKeys(password, keys, crcTable());
        decryptBytes(keys, crcTable(), reinterpret_cast<unsigned char*>(data.data()), data.size());
        QCOMPARE(quint8(data.at(kEncryptionHeaderSize - 1)), quint8(r.dosTime[1]));
        const QByteArray plain = data.mid(kEncryptionHeaderSize);
        // Any method other than 0 must match a raw deflate stream at level 9 byte for byte.
        QCOMPARE(plain, r.method == 0 ? content : rawDeflate(content, 9));

        // The data descriptor, with signature, follows the data.
        const int descriptor =
            int(r.localHeaderOffset) + kLocalHeaderSize + name.size() + int(r.compressedSize);
        const auto* dd = reinterpret_cast<const unsigned char*>(archive.constData()) + descriptor;
        QCOMPARE(readUInt32LE(dd, DataDescriptorField::Signature), kDataDescriptorSignature);
        QCOMPARE(readUInt32LE(dd, DataDescriptorField::Crc32), r.crc32);
        QCOMPARE(readUInt32LE(dd, DataDescriptorField::CompressedSize), r.compressedSize);
        QCOMPARE(readUInt32LE(dd, DataDescriptorField::UncompressedSize), r.uncompressedSize);
        // The offset sum leaves no room for an extra field. The descriptor, signature included,
        // must end exactly where the central directory begins.
        QCOMPARE(qint64(descriptor + kDataDescriptorSize), qint64(parsed.directoryOffset));
        checkWithReaders(path, {{name, content}}, password);
    }

    // Four entries share the same password, content and second, so only the random bytes of their
    // encryption headers can differ. Seeding rand() and saving its next value also checks that the
    // writer draws its randomness without touching the C library generator.
    void encryptionHeadersAreRandom()
    {
        QTemporaryDir tmp;
        const QString source = tmp.filePath(QStringLiteral("f.txt"));
        const QByteArray content = testContent(100, 3);
        QVERIFY(writeFile(source, content));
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
            // The first 10 bytes of each entry's data lie inside the encrypted header, ahead of
            // the check byte. Four distinct prefixes mean four distinct random headers.
            randomParts.insert(entryData(buffer.data(), r).left(10));
            expected.insert(r.name, content);
        }
        QCOMPARE(randomParts.size(), roots.size());
        // Keying expected by entry name also confirms that the four entries got four distinct
        // names.
        QCOMPARE(expected.size(), roots.size());
        checkBuffer(buffer.data(), expected, QStringLiteral("pw"));
    }

    // The password belongs to the Zip object, not to one archive. It survives closeArchive, and
    // clearing it partway through an archive affects only the entries added afterwards.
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
        QCOMPARE(zip.password(), QStringLiteral("pw"));

        QBuffer second;
        QCOMPARE(zip.createArchive(&second), Zip::Ok);
        QCOMPARE(zip.addFile(good, QStringLiteral("enc"), Zip::DropRoot, Zip::Store), Zip::Ok);
        zip.clearPassword();
        QVERIFY(zip.password().isNull());
        QCOMPARE(zip.addFile(good, QStringLiteral("plain"), Zip::DropRoot, Zip::Store), Zip::Ok);
        QCOMPARE(zip.closeArchive(), Zip::Ok);

        const ParsedArchive parsed = parseArchive(second.data());
        QCOMPARE(centralNames(parsed), (QStringList{"enc/good.txt", "plain/good.txt"}));
        QCOMPARE(parsed.records.at(0).flags(), quint16(9));
        QCOMPARE(parsed.records.at(1).flags(), quint16(0));
        // One password serves both entries, since the unencrypted entry needs none.
        checkBuffer(
            second.data(),
            {{"enc/good.txt", testContent(100, 9)}, {"plain/good.txt", testContent(100, 9)}},
            QStringLiteral("pw"));
    }
};

QTEST_GUILESS_MAIN(TestZipEncryption)
#include "tst_zip_encryption.moc"
