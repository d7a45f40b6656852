/*
 * Unit-tests the low-level helpers from zipentry_p.h. It checks little-endian reads and writes of
 * 16- and 32-bit record fields, and the traditional encryption's key setup and byte transforms,
 * which are driven with zlib's CRC-32 table.
 */
#include "zipentry_p.h"

#include <QtTest>

#include <zlib.h>

class TestZipEntry : public QObject
{
    Q_OBJECT

private:
    // zlib hands out its CRC-32 table through get_crc_table; the cast gives the quint32 pointer
    // the crypto helpers take.
    const quint32* table() const { return reinterpret_cast<const quint32*>(get_crc_table()); }

private slots:
    void littleEndianFields()
    {
        // 50 4B 05 06 is the end-of-central-directory signature in file order. E4 70 reads back as
        // 0x70E4, low byte first.
        const unsigned char bytes[] = {0x50, 0x4B, 0x05, 0x06, 0xE4, 0x70};
        QCOMPARE(readUInt32LE(bytes, 0), kEndRecordSignature);
        QCOMPARE(readUInt16LE(bytes, 4), quint16(0x70E4));

        unsigned char out[6] = {};
        writeUInt32LE(out, 0, 0x04034b50);
        writeUInt16LE(out, 4, 0x4265);
        const unsigned char expected[] = {0x50, 0x4B, 0x03, 0x04, 0x65, 0x42};
        QCOMPARE(QByteArray(reinterpret_cast<char*>(out), 6),
                 QByteArray(reinterpret_cast<const char*>(expected), 6));
    }

    void encryptionRoundTrip_data()
    {
        QTest::addColumn<QString>("password");
        // A null QString checks that an empty password still produces working keys.
        QTest::newRow("empty password") << QString();
        QTest::newRow("ascii") << QStringLiteral("secret");
        QTest::newRow("latin-1") << QStringLiteral("p\u00e4ss");
    }

    void encryptionRoundTrip()
    {
        QFETCH(QString, password);
        QByteArray plain("The quick brown fox jumps over the lazy dog, twice over.");
        QByteArray data = plain;

        quint32 keys[3];
        initKeys(password, keys, table());
        encryptBytes(keys, table(), reinterpret_cast<unsigned char*>(data.data()), data.size());
        QVERIFY(data != plain);

        // The keys must be reset, because encryptBytes advances them with every byte. Decrypting
        // with the advanced keys would not restore the text.
        initKeys(password, keys, table());
        decryptBytes(keys, table(), reinterpret_cast<unsigned char*>(data.data()), data.size());
        QCOMPARE(data, plain);
    }
};

QTEST_GUILESS_MAIN(TestZipEntry)
#include "tst_zipentry.moc"
