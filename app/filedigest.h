#ifndef KORVANE_FILEDIGEST_H
#define KORVANE_FILEDIGEST_H

#include <QString>

// True only when fileName is a regular file (or a link to one) that can be read and whose
// SHA-1 digest, as lowercase hexadecimal text, equals expectedHash exactly. The file is read
// in fixed-size blocks, so memory does not grow with its size; a folder, FIFO or device
// never matches and is not opened.
bool fileMatchesSha1(const QString& fileName, const QString& expectedHash);

#endif
