/*
 * Reads and writes the run of fields shared by the local header and the central record, from flags
 * through uncompressed size, in their on-disk order through a RecordCursor. Each call advances the
 * cursor, so the caller places it at the flags field and checks ok() once afterwards.
 */
#include "zipentry_p.h"

void readEntryFields(RecordCursor& in, ZipEntryP* entry)
{
    // flagBytes[0] is the low byte of the little-endian flag field, which is why the encryption
    // and data-descriptor bits are tested there.
    entry->flagBytes[0] = in.readUInt8();
    entry->flagBytes[1] = in.readUInt8();
    entry->method = in.readUInt16();
    entry->dosTime[0] = in.readUInt8();
    entry->dosTime[1] = in.readUInt8();
    entry->dosDate[0] = in.readUInt8();
    entry->dosDate[1] = in.readUInt8();
    entry->crc32 = in.readUInt32();
    entry->compressedSize = in.readUInt32();
    entry->uncompressedSize = in.readUInt32();
}

void writeEntryFields(RecordCursor& out, const ZipEntryP& entry, quint32 crc,
                      quint32 compressedSize)
{
    out.writeUInt8(entry.flagBytes[0]);
    out.writeUInt8(entry.flagBytes[1]);
    out.writeUInt16(entry.method);
    out.writeUInt8(entry.dosTime[0]);
    out.writeUInt8(entry.dosTime[1]);
    out.writeUInt8(entry.dosDate[0]);
    out.writeUInt8(entry.dosDate[1]);
    // The CRC and compressed size come from the arguments, not from the entry; only the
    // uncompressed size is taken from the entry.
    out.writeUInt32(crc);
    out.writeUInt32(compressedSize);
    out.writeUInt32(entry.uncompressedSize);
}
