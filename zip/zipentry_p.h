#ifndef KORVANE_ZIPENTRY_P_H
#define KORVANE_ZIPENTRY_P_H

#include <QString>
#include <QtGlobal>

// Record signatures, as little-endian 32-bit values.
constexpr quint32 kLocalHeaderSignature = 0x04034b50;
constexpr quint32 kCentralRecordSignature = 0x02014b50;
constexpr quint32 kEndRecordSignature = 0x06054b50;
constexpr quint32 kDataDescriptorSignature = 0x08074b50;

// Fixed sizes of the records this library reads and writes.
constexpr int kLocalHeaderSize = 30;
constexpr int kCentralRecordSize = 46;
constexpr int kEndRecordSize = 22;
constexpr int kDataDescriptorSize = 16;
constexpr int kEncryptionHeaderSize = 12;

// Size of each of the two work buffers of the reader and the writer.
constexpr int kZipBufferSize = 256 * 1024;

// One archive entry as the reader and the writer keep it in memory.
struct ZipEntryP
{
    quint32 localHeaderOffset = 0;
    // Set by the reader's local-header check, which works on a const record.
    mutable quint32 dataOffset = 0;
    unsigned char flagBytes[2] = {0, 0};
    quint16 method = 0;
    unsigned char dosTime[2] = {0, 0};
    unsigned char dosDate[2] = {0, 0};
    quint32 crc32 = 0;
    quint32 compressedSize = 0;
    quint32 uncompressedSize = 0;
    QString comment;
    QString sourcePathLower;
    qint64 sourceSize = 0;
    mutable bool localHeaderChecked = false;

    // Reader only: the byte length of the stored name, where the next record starts (the
    // entry's data must end before it), "version made by" and the external attributes.
    quint16 nameLength = 0;
    quint64 dataBound = 0;
    quint16 versionMadeBy = 0;
    quint32 externalAttributes = 0;

    bool isEncrypted() const { return flagBytes[0] & 0x01; }
    bool hasDataDescriptor() const { return flagBytes[0] & 0x08; }
};

// Little-endian field access, independent of the host's byte order.
quint16 readUInt16LE(const unsigned char* data, int offset);
quint32 readUInt32LE(const unsigned char* data, int offset);
void writeUInt16LE(unsigned char* data, int offset, quint16 value);
void writeUInt32LE(unsigned char* data, int offset, quint32 value);

// Traditional PKWARE encryption. `keys` holds key0, key1, key2; `crcTable`
// is zlib's CRC-32 table.
void initKeys(const QString& password, quint32* keys, const quint32* crcTable);
void updateKeys(quint32* keys, const quint32* crcTable, int c);
int decryptByte(quint32 key2);

// Decrypt or encrypt `length` bytes in place, advancing the keys.
void decryptBytes(quint32* keys, const quint32* crcTable, unsigned char* data, qint64 length);
void encryptBytes(quint32* keys, const quint32* crcTable, unsigned char* data, qint64 length);

#endif
