/*
 * Continues a running zip CRC-32 over more bytes through libdeflate.
 */
#include "crc32_p.h"

#include <libdeflate.h>

quint32 updateCrc32(quint32 crc, const unsigned char* data, qint64 size)
{
    return libdeflate_crc32(crc, data, size_t(size));
}
