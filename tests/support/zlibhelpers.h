#ifndef KORVANE_TESTS_ZLIBHELPERS_H
#define KORVANE_TESTS_ZLIBHELPERS_H

#include <QByteArray>
#include <QtGlobal>

#include <zlib.h>

// Raw deflate (no zlib header) at a zlib level, as a peer encoder would produce it;
// empty when zlib cannot start.
QByteArray rawDeflate(const QByteArray& data, int level = Z_BEST_COMPRESSION);

// The CRC-32 of the zip format.
quint32 crcOf(const QByteArray& data);

// zlib's CRC table, as the encryption keys take it.
const quint32* crcTable();

// A gzip stream of `size` zero bytes, made without holding them: about a thousandth of `size`.
// Empty when zlib cannot start.
QByteArray gzipOfZeros(qint64 size);

#endif
