#ifndef KORVANE_ENDRECORDSEARCH_P_H
#define KORVANE_ENDRECORDSEARCH_P_H

#include <QtGlobal>

// The end record search reads backwards in blocks of this size, which stay in the cache
// between the read and the search.
constexpr qint64 kEndRecordSearchBlockSize = 64 * 1024;

// The highest position in [0, length - 4] at which `signature` starts, or -1.
qint64 lastSignatureIn(const unsigned char* bytes, qint64 length, quint32 signature);

#endif
