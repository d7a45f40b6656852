#include "zipentry_p.h"

#include <QByteArray>

quint16 readUInt16LE(const unsigned char* data, int offset)
{
    return quint16(data[offset] | (data[offset + 1] << 8));
}

quint32 readUInt32LE(const unsigned char* data, int offset)
{
    return quint32(data[offset]) | (quint32(data[offset + 1]) << 8)
        | (quint32(data[offset + 2]) << 16) | (quint32(data[offset + 3]) << 24);
}

void writeUInt16LE(unsigned char* data, int offset, quint16 value)
{
    data[offset] = value & 0xFF;
    data[offset + 1] = (value >> 8) & 0xFF;
}

void writeUInt32LE(unsigned char* data, int offset, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        data[offset + i] = (value >> (8 * i)) & 0xFF;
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
