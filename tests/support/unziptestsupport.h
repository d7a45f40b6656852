#ifndef KORVANE_UNZIPTESTSUPPORT_H
#define KORVANE_UNZIPTESTSUPPORT_H

// What the reader's test executables share: table column types and helpers that damage an
// archive or watch how far the reader reads it.

#include "unzip.h"
#include "archivebuilder.h"
#include "faultydevices.h"

#include <QBuffer>
#include <QMetaType>

#include <functional>

using Damage = std::function<void(QByteArray&, const ArchiveLayout&)>;
Q_DECLARE_METATYPE(Damage)
Q_DECLARE_METATYPE(UnZip::ErrorCode)
Q_DECLARE_METATYPE(TestEntry)

inline // Declares another compressed size for entry `index` in both of its headers.
    void
    declareCompressedSize(QByteArray& bytes, const ArchiveLayout& l, int index, quint32 size)
{
    setU32(bytes, l.local[index] + LocalHeaderField::CompressedSize, size);
    setU32(bytes, l.central[index] + CentralRecordField::CompressedSize, size);
}

inline // Declares another uncompressed size for entry `index` in both of its headers.
    void
    declareUncompressedSize(QByteArray& bytes, const ArchiveLayout& l, int index, quint32 size)
{
    setU32(bytes, l.local[index] + LocalHeaderField::UncompressedSize, size);
    setU32(bytes, l.central[index] + CentralRecordField::UncompressedSize, size);
}

inline // Extracts one entry into memory through an unbuffered device with the password "pw", and
       // tells how far the archive was read after its opening.
    UnZip::ErrorCode
    extractWatchingReads(const QByteArray& bytes, const QString& name, qint64* readEnd,
                         QByteArray* output)
{
    FailsAtPositionBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    UnZip zip;
    zip.setPassword("pw");
    const UnZip::ErrorCode opened = zip.openArchive(&buffer);
    if (opened != UnZip::Ok)
        return opened;
    buffer.readEnd = 0;
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    const UnZip::ErrorCode ec = zip.extractFile(name, &out);
    *readEnd = buffer.readEnd;
    *output = out.data();
    return ec;
}

#endif
