#include "zipentry_p.h"

#include <QByteArray>

void readEntryFields(RecordCursor& in, ZipEntryP* entry)
{
    entry->flagBytes[0] = in.readUInt8();
    entry->flagBytes[1] = in.readUInt8();
    entry->method = in.readUInt16();
    entry->dosTime[0] = in.readUInt8();
    entry->dosTime[1] = in.readUInt8();
    entry->dosDate[0] = in.readUInt8();
    entry->dosDate[1] = in.readUInt8();
    entry->crc32 = in.readUInt32();
    entry->compressedSize = in.readUInt32();
    entry->uncompressedSize = in.readUInt32();
}

void writeEntryFields(RecordCursor& out, const ZipEntryP& entry, quint32 crc,
                      quint32 compressedSize)
{
    out.writeUInt8(entry.flagBytes[0]);
    out.writeUInt8(entry.flagBytes[1]);
    out.writeUInt16(entry.method);
    out.writeUInt8(entry.dosTime[0]);
    out.writeUInt8(entry.dosTime[1]);
    out.writeUInt8(entry.dosDate[0]);
    out.writeUInt8(entry.dosDate[1]);
    out.writeUInt32(crc);
    out.writeUInt32(compressedSize);
    out.writeUInt32(entry.uncompressedSize);
}

void initKeys(const QString& password, quint32* keys, const quint32* crcTable)
{
    keys[0] = 0x12345678;
    keys[1] = 0x23456789;
    keys[2] = 0x34567890;
    const QByteArray bytes = password.toLatin1();
    for (char c : bytes)
        updateKeys(keys, crcTable, static_cast<unsigned char>(c));
}

void updateKeys(quint32* keys, const quint32* crcTable, int c)
{
    keys[0] = (keys[0] >> 8) ^ crcTable[(keys[0] ^ quint32(c)) & 0xFF];
    keys[1] = (keys[1] + (keys[0] & 0xFF)) * 134775813u + 1;
    keys[2] = (keys[2] >> 8) ^ crcTable[(keys[2] ^ (keys[1] >> 24)) & 0xFF];
}

int decryptByte(quint32 key2)
{
    const quint32 t = (key2 & 0xFFFF) | 2;
    return int(((t * (t ^ 1)) >> 8) & 0xFF);
}

void decryptBytes(quint32* keys, const quint32* crcTable, unsigned char* data, qint64 length)
{
    for (qint64 i = 0; i < length; ++i) {
        data[i] = static_cast<unsigned char>(data[i] ^ decryptByte(keys[2]));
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
