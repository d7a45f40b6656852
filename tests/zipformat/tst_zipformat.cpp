// The record format of the zip library: little-endian fields, the cursor that reads and writes
// them field after field, and the traditional encryption.
#include "zipcrypto_p.h"
#include "zipentry_p.h"

#include <QtTest>

#include <zlib.h>

class TestZipFormat : public QObject
{
    Q_OBJECT

private:
    // Gives zlib's CRC-32 table as the quint32 pointer that the crypto helpers expect.
    const quint32* table() const { return reinterpret_cast<const quint32*>(get_crc_table()); }

private slots:
    // Writing 0x04034b50 and 0x4265 must give 50 4B 03 04 65 42, low byte first for each field.
    void littleEndianFields()
    {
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

    // Reads of 4, 2 and 1 bytes consume all 7 bytes, so the position ends at 7 and ok() stays
    // true.
    void cursorReadsFieldsInOrder()
    {
        const unsigned char bytes[] = {0x50, 0x4B, 0x05, 0x06, 0xE4, 0x70, 0x09};
        RecordCursor in(bytes, int(sizeof bytes));
        QCOMPARE(in.readUInt32(), kEndRecordSignature);
        QCOMPARE(in.readUInt16(), quint16(0x70E4));
        QCOMPARE(in.readUInt8(), quint8(9));
        QVERIFY(in.ok());
        QCOMPARE(in.position(), int(sizeof bytes));
    }

    // Each row fails on the 5-byte buffer in its own way. Start 4 leaves one byte for a 2-byte
    // field, a skip of 6 or a start of 6 passes the end, and start -1 lies before the buffer.
    void cursorOverrunStaysFailed_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("skip");
        QTest::newRow("a field past the end") << 4 << 0;
        QTest::newRow("a skip past the end") << 0 << 6;
        QTest::newRow("a start past the end") << 6 << 0;
        QTest::newRow("a negative start") << -1 << 0;
    }

    void cursorOverrunStaysFailed()
    {
        QFETCH(int, start);
        QFETCH(int, skip);
        const unsigned char bytes[] = {1, 2, 3, 4, 5};
        RecordCursor in(bytes, int(sizeof bytes), start);
        in.skip(skip);
        // A read that does not fit returns 0 and marks the cursor failed.
        QCOMPARE(in.readUInt16(), quint16(0));
        QVERIFY(!in.ok());
        // Later fields that would fit do not make the record good again.
        QCOMPARE(in.readUInt8(), quint8(0));
        QVERIFY(!in.ok());
    }

    void cursorWritesFieldsInOrder()
    {
        // The 0xAA filler shows exactly which bytes the cursor touched.
        unsigned char out[7] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
        RecordCursor record(out, int(sizeof out));
        record.writeUInt32(kLocalHeaderSignature);
        record.writeUInt16(0x4265);
        QVERIFY(record.ok());
        record.writeUInt16(1); // one byte short: nothing is written
        QVERIFY(!record.ok());
        // The first six bytes hold the two fields. The seventh keeps its filler, because the
        // failed 2-byte write wrote nothing.
        const unsigned char expected[] = {0x50, 0x4B, 0x03, 0x04, 0x65, 0x42, 0xAA};
        QCOMPARE(QByteArray(reinterpret_cast<char*>(out), 7),
                 QByteArray(reinterpret_cast<const char*>(expected), 7));

        // A cursor built over const bytes refuses writes and reports the failure through ok().
        const unsigned char constant[2] = {};
        RecordCursor readOnly(constant, 2);
        readOnly.writeUInt8(1);
        QVERIFY(!readOnly.ok());
    }

    void encryptionRoundTrip_data()
    {
        QTest::addColumn<QString>("password");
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

        // The keys are reset because encryption advanced them.
        initKeys(password, keys, table());
        decryptBytes(keys, table(), reinterpret_cast<unsigned char*>(data.data()), data.size());
        QCOMPARE(data, plain);
    }

    void encryptionHeaderChecksOut_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("empty password") << QString();
        QTest::newRow("ascii") << QStringLiteral("secret");
    }

    // The writer's header passes the reader's check, and both go on with the same keys.
    void encryptionHeaderChecksOut()
    {
        QFETCH(QString, password);
        const unsigned char dosTime[2] = {0x34, 0xA7};
        unsigned char header[kEncryptionHeaderSize];
        quint32 writerKeys[3];
        makeEncryptionHeader(password, dosTime, writerKeys, table(), header);
        const QByteArray written(reinterpret_cast<const char*>(header), kEncryptionHeaderSize);

        quint32 readerKeys[3];
        initKeys(password, readerKeys, table());
        // The reader's check byte is the DOS time's high byte, 0xA7, which the writer placed last
        // in the header.
        QCOMPARE(decryptHeaderCheckByte(readerKeys, table(), header), int(dosTime[1]));
        // Checking the header leaves the buffer exactly as the writer produced it.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(header), kEncryptionHeaderSize), written);
        // Both sides have run the same header bytes through their keys, so the keys must agree for
        // the data that follows to decrypt.
        QCOMPARE(QVector<quint32>(readerKeys, readerKeys + 3),
                 QVector<quint32>(writerKeys, writerKeys + 3));
    }

    void encryptionCheckByte_data()
    {
        QTest::addColumn<int>("flags");
        QTest::addColumn<int>("expected");
        // Bit 3 of the first flag byte selects the time's high byte, 0xA7. Without it the check
        // uses the CRC's high byte, 0xC3 from 0xC3112233.
        QTest::newRow("data descriptor: time's high byte") << 0x09 << 0xA7;
        QTest::newRow("no data descriptor: CRC's high byte") << 0x01 << 0xC3;
    }

    void encryptionCheckByte()
    {
        QFETCH(int, flags);
        QFETCH(int, expected);
        ZipEntryP entry;
        // Only the first flag byte matters here. 0x09 includes bit 3 and 0x01 does not.
        entry.flagBytes[0] = static_cast<unsigned char>(flags);
        entry.dosTime[0] = 0x34;
        entry.dosTime[1] = 0xA7;
        entry.crc32 = 0xC3112233;
        QCOMPARE(::encryptionCheckByte(entry), expected);
    }
};

QTEST_GUILESS_MAIN(TestZipFormat)
#include "tst_zipformat.moc"
