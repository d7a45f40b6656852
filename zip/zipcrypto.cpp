/*
 * Implements the traditional PKWARE stream cipher. Three 32-bit keys are seeded from the password,
 * every byte advances them through the CRC-32 table, and decryptByte turns key2 into the keystream
 * byte that is XORed with the data. Both directions feed the plain byte into updateKeys: taken
 * before the XOR when encrypting and after it when decrypting, so a mismatch in key state garbles
 * everything after it. makeEncryptionHeader produces, and decryptHeaderCheckByte consumes, the
 * 12-byte header before an entry's data, and both leave the keys ready for that data.
 */
#include "zipcrypto_p.h"

#include "zipentry_p.h"

#include <QByteArray>
#include <QRandomGenerator>

void initKeys(const QString& password, quint32* keys, const quint32* crcTable)
{
    keys[0] = 0x12345678;
    keys[1] = 0x23456789;
    keys[2] = 0x34567890;
    // QString::toLatin1 replaces characters outside Latin-1 with '?', so such passwords give the
    // same keys as their '?' form.
    const QByteArray bytes = password.toLatin1();
    for (char c : bytes)
        updateKeys(keys, crcTable, static_cast<unsigned char>(c));
}

void updateKeys(quint32* keys, const quint32* crcTable, int c)
{
    keys[0] = (keys[0] >> 8) ^ crcTable[(keys[0] ^ quint32(c)) & 0xFF];
    // Unsigned arithmetic wraps this product modulo 2^32.
    keys[1] = (keys[1] + (keys[0] & 0xFF)) * 134775813u + 1;
    keys[2] = (keys[2] >> 8) ^ crcTable[(keys[2] ^ (keys[1] >> 24)) & 0xFF];
}

int decryptByte(quint32 key2)
{
    // Setting bit 1 keeps t at least 2; for key2 low bits 0, t is 2, t^1 is 3, and the product 6
    // shifted right by 8 gives 0.
    const quint32 t = (key2 & 0xFFFF) | 2;
    return int(((t * (t ^ 1)) >> 8) & 0xFF);
}

void decryptBytes(quint32* keys, const quint32* crcTable, unsigned char* data, qint64 length)
{
    for (qint64 i = 0; i < length; ++i) {
        data[i] = static_cast<unsigned char>(data[i] ^ decryptByte(keys[2]));
        // The byte after the XOR is the plain byte, which is what advances the keys.
        updateKeys(keys, crcTable, data[i]);
    }
}

void encryptBytes(quint32* keys, const quint32* crcTable, unsigned char* data, qint64 length)
{
    for (qint64 i = 0; i < length; ++i) {
        const unsigned char plain = data[i];
        data[i] = static_cast<unsigned char>(plain ^ decryptByte(keys[2]));
        updateKeys(keys, crcTable, plain);
    }
}

int encryptionCheckByte(const ZipEntryP& entry)
{
    return entry.hasDataDescriptor() ? entry.dosTime[1] : int(entry.crc32 >> 24);
}

int decryptHeaderCheckByte(quint32* keys, const quint32* crcTable, const unsigned char* header)
{
    int lastByte = 0;
    for (int i = 0; i < kEncryptionHeaderSize; ++i) {
        lastByte = header[i] ^ decryptByte(keys[2]);
        // The header is only read, so lastByte ends as the plain value of byte 11.
        updateKeys(keys, crcTable, lastByte);
    }
    return lastByte;
}

void makeEncryptionHeader(const QString& password, const unsigned char* dosTime, quint32* keys,
                          const quint32* crcTable, unsigned char* header)
{
    // The system source: unpredictable for every entry, and the caller's rand() is left alone.
    QRandomGenerator* random = QRandomGenerator::system();

    initKeys(password, keys, crcTable);
    for (int i = 0; i < 10; ++i) {
        // Yields 0 to 255; the key update uses r, the plain value.
        const int r = int(random->bounded(256u));
        header[i] = static_cast<unsigned char>(r ^ decryptByte(keys[2]));
        updateKeys(keys, crcTable, r);
    }

    // The first ten bytes now hold the first pass's ciphertext, and after the reset they are
    // encrypted again as plain bytes.
    initKeys(password, keys, crcTable);
    header[10] = dosTime[0];
    // Byte 11 is the DOS time's high byte, the value encryptionCheckByte gives for entries with a
    // data descriptor.
    header[11] = dosTime[1];
    encryptBytes(keys, crcTable, header, kEncryptionHeaderSize);
}
