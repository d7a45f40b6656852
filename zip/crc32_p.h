#ifndef KORVANE_CRC32_P_H
#define KORVANE_CRC32_P_H

#include <QtGlobal>

// The CRC-32 of the zip format, continued over `size` bytes: zlib's crc32, through libdeflate,
// which uses the processor's carry-less multiply where it has one.
quint32 updateCrc32(quint32 crc, const unsigned char* data, qint64 size);

#endif
