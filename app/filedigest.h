#ifndef KORVANE_FILEDIGEST_H
#define KORVANE_FILEDIGEST_H

#include <QString>

#include <optional>

// Size of the reads the digest is computed over; memory does not grow with the file's size.
constexpr int sha1BlockSize = 256 * 1024;

// The SHA-1 digest of fileName's whole content as lowercase hexadecimal text, or nothing when
// fileName is not a regular file (or a link to one), cannot be read, or the digest fails. A
// folder, FIFO or device is not opened.
std::optional<QString> fileSha1(const QString& fileName);

// True only when fileSha1(fileName) gives a digest that equals expectedHash exactly.
bool fileMatchesSha1(const QString& fileName, const QString& expectedHash);

#endif
