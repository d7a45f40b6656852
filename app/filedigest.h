#ifndef KORVANE_FILEDIGEST_H
#define KORVANE_FILEDIGEST_H

#include <QString>

#include <optional>

// Size of the reads the digest is computed over; memory does not grow with the file's size.
constexpr int sha1BlockSize = 256 * 1024;

// The SHA-1 digest of fileName's whole content as lowercase hexadecimal text, or nothing when
// fileName is not a regular file, is a link, cannot be read, or the digest fails. A folder, FIFO
// or device is not opened, and a link is never followed.
std::optional<QString> fileSha1(const QString& fileName);

// The same for the file at relativePath below folder, which also gives nothing when a folder on
// the way below folder is a link (see RegularFile). folder itself may be a link.
std::optional<QString> fileSha1(const QString& folder, const QString& relativePath);

// True only when fileSha1(fileName) gives a digest that equals expectedHash exactly.
bool fileMatchesSha1(const QString& fileName, const QString& expectedHash);

// True only when fileSha1(folder, relativePath) gives a digest that equals expectedHash exactly.
bool fileMatchesSha1(const QString& folder, const QString& relativePath,
                     const QString& expectedHash);

#endif
