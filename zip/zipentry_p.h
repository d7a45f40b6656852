#ifndef KORVANE_ZIPENTRY_P_H
#define KORVANE_ZIPENTRY_P_H

#include "zipformat_p.h"

#include <QString>
#include <QtGlobal>

// Size of each of the two work buffers of the reader and the writer.
constexpr int kZipBufferSize = 256 * 1024;

// One archive entry as the reader and the writer keep it in memory.
struct ZipEntryP
{
    quint32 localHeaderOffset = 0;
    // Set by the reader's local-header check, which works on a const record.
    mutable quint64 dataOffset = 0;
    unsigned char flagBytes[2] = {0, 0};
    quint16 method = 0;
    unsigned char dosTime[2] = {0, 0};
    unsigned char dosDate[2] = {0, 0};
    quint32 crc32 = 0;
    quint32 compressedSize = 0;
    quint32 uncompressedSize = 0;
    QString comment;
    QString sourcePathLower;
    qint64 sourceSize = 0;
    mutable bool localHeaderChecked = false;

    // Reader only: the byte length of the stored name, where the entry's data must end (the
    // next record, the end record or 4 GiB), "version made by" and the external attributes.
    quint16 nameLength = 0;
    quint64 dataBound = 0;
    quint16 versionMadeBy = 0;
    quint32 externalAttributes = 0;

    bool isEncrypted() const { return flagBytes[0] & 0x01; }
    bool hasDataDescriptor() const { return flagBytes[0] & 0x08; }
};

// Flags, method, time, date, CRC-32 and the two sizes: laid out alike in the local header
// and the central record.
void readEntryFields(RecordCursor& in, ZipEntryP* entry);
void writeEntryFields(RecordCursor& out, const ZipEntryP& entry, quint32 crc,
                      quint32 compressedSize);

#endif
