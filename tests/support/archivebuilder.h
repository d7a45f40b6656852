/*
 * Builds ZIP archives byte by byte from TestEntry descriptions and reports where each record
 * landed, so tests can patch exact fields afterwards. buildArchive walks the entries once,
 * appending each local header, payload and optional data descriptor to the output while collecting
 * the central records in a separate buffer. It then recomputes each central record's offset,
 * appends the directory and finishes with the end record. The optional ArchiveLayout it fills is
 * what setU16 and setU32 offsets are usually taken from. treeOf and writeFixture help compare what
 * an extraction left on disk.
 */
#ifndef ARCHIVEBUILDER_H
#define ARCHIVEBUILDER_H

// A byte-level archive builder, with the layout of what it built for damaging it precisely.

#include "testfiles.h"
#include "zipcrypto_p.h"
#include "zipentry_p.h"
#include "zlibhelpers.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QList>
#include <QStringList>
#include <QVector>

// One entry to build; buildArchive derives the flags, method, CRC and sizes from these fields.
struct TestEntry
{
    QByteArray name;
    QByteArray content;
    bool deflated = false;
    QString password; // a null password leaves the entry unencrypted
    bool descriptor = false;
    // When false, the data descriptor is written without its leading signature, starting at the
    // CRC.
    bool descriptorSignature = true;
    unsigned char versionNeeded = 20;
    int method = -1; // -1: 0 or 8 from `deflated`
    quint16 dosTime = 0x70E4;
    quint16 dosDate = 0x4265;
    // Written right after the name in both the local header and the central record.
    QByteArray extra;
    QByteArray comment;
    quint16 moreFlags = 0; // general purpose bits besides encryption and descriptor
    quint16 madeBy = 0;    // "version made by": host in the upper byte
    quint32 externalAttributes = 0;
};

// A file entry with the fields most cases set; the rest keep their defaults.
inline TestEntry entry(const QByteArray& name, const QByteArray& content = QByteArray(),
                       bool deflated = false, const QString& password = QString(),
                       bool descriptor = false)
{
    TestEntry e;
    e.name = name;
    e.content = content;
    e.deflated = deflated;
    e.password = password;
    e.descriptor = descriptor;
    return e;
}

// Offsets of every record of a built archive, for damaging it precisely.
struct ArchiveLayout
{
    // In entry order: each local header's offset, then the offset of its first payload byte, then
    // its central record's offset.
    QVector<int> local;
    QVector<int> data;
    QVector<int> central;
    int centralStart = 0;
    int end = 0;
};

inline unsigned char* bytesOf(QByteArray& b)
{
    return reinterpret_cast<unsigned char*>(b.data());
}

inline QByteArray recordBytes(const unsigned char* record, int size)
{
    return QByteArray(reinterpret_cast<const char*>(record), size);
}

// Nothing checks the range here, so offset + 2 must stay within b (offset + 4 for setU32).
inline void setU16(QByteArray& b, int offset, quint16 v)
{
    writeUInt16LE(bytesOf(b), offset, v);
}

inline void setU32(QByteArray& b, int offset, quint32 v)
{
    writeUInt32LE(bytesOf(b), offset, v);
}

inline QByteArray endRecord(quint16 count, quint32 centralSize, quint32 centralOffset,
                            const QByteArray& comment)
{
    unsigned char b[kEndRecordSize] = {};
    RecordCursor r(b, kEndRecordSize);
    r.writeUInt32(kEndRecordSignature);
    r.skip(4); // disk numbers
    r.writeUInt16(count);
    // The same count goes in both the entries-on-this-disk and total-entries fields.
    r.writeUInt16(count);
    r.writeUInt32(centralSize);
    r.writeUInt32(centralOffset);
    // The cast keeps only the low 16 bits of an oversized comment's length.
    r.writeUInt16(quint16(comment.size()));
    return recordBytes(b, kEndRecordSize) + comment;
}

// The fields that the local header and the central record share, from flags to sizes.
struct SharedFields
{
    quint16 flags;
    quint16 method;
    quint16 dosTime;
    quint16 dosDate;
    quint32 crc;
    quint32 compressedSize;
    quint32 uncompressedSize;

    // The fields go in the order both record layouts use after their version fields: four 16-bit
    // values, then CRC, compressed size and uncompressed size.
    void writeTo(RecordCursor& r) const
    {
        for (quint16 v : {flags, method, dosTime, dosDate})
            r.writeUInt16(v);
        for (quint32 v : {crc, compressedSize, uncompressedSize})
            r.writeUInt32(v);
    }
};

// Writes local headers, data (and descriptors), the central directory and the end record.
inline QByteArray buildArchive(const QList<TestEntry>& entries, ArchiveLayout* layout = nullptr,
                               const QByteArray& archiveComment = QByteArray())
{
    const quint32* table = crcTable();
    ArchiveLayout l;
    QByteArray out;
    QByteArray central;
    for (const TestEntry& e : entries) {
        const bool encrypted = !e.password.isNull();
        // For example, an encrypted entry with a descriptor and no moreFlags gets 1 | 8 = 9.
        const quint16 flags = quint16((encrypted ? 1 : 0) | (e.descriptor ? 8 : 0) | e.moreFlags);
        // An explicit method only changes the headers; the payload still follows `deflated`, so
        // mismatched entries can be built.
        const quint16 method = quint16(e.method >= 0 ? e.method : (e.deflated ? 8 : 0));
        const quint32 crc = crcOf(e.content);
        QByteArray payload = e.deflated ? rawDeflate(e.content) : e.content;
        if (encrypted) {
            // Eleven filler bytes plus one check byte make the 12-byte encryption header, which is
            // encrypted along with the payload. A 5-byte stored entry therefore gets a compressed
            // size of 17.
            QByteArray header("0123456789a");
            header.append(char(e.descriptor ? (e.dosTime >> 8) : (crc >> 24)));
            payload.prepend(header);
            quint32 keys[3];
            // The keys start fresh from the password for each entry.
            initKeys(e.password, keys, table);
            encryptBytes(keys, table, reinterpret_cast<unsigned char*>(payload.data()),
                         payload.size());
        }
        const quint32 csize = quint32(payload.size());
        const quint32 usize = quint32(e.content.size());

        const SharedFields fields{flags, method, e.dosTime, e.dosDate, crc, csize, usize};
        SharedFields localFields = fields;
        // With a descriptor, the local header carries zeros here; the real values appear in the
        // descriptor and the central record.
        if (e.descriptor)
            localFields.crc = localFields.compressedSize = localFields.uncompressedSize = 0;

        // This is recorded before appending, so it is the offset that the central record stores at
        // the end of its fixed part.
        l.local.append(out.size());
        unsigned char local[kLocalHeaderSize] = {};
        RecordCursor lr(local, kLocalHeaderSize);
        lr.writeUInt32(kLocalHeaderSignature);
        lr.writeUInt16(e.versionNeeded);
        localFields.writeTo(lr);
        lr.writeUInt16(quint16(e.name.size()));
        lr.writeUInt16(quint16(e.extra.size()));
        out += recordBytes(local, kLocalHeaderSize) + e.name + e.extra;
        l.data.append(out.size());
        out += payload;
        if (e.descriptor) {
            unsigned char descriptor[kDataDescriptorSize] = {};
            RecordCursor dr(descriptor, kDataDescriptorSize);
            dr.writeUInt32(kDataDescriptorSignature);
            dr.writeUInt32(crc);
            dr.writeUInt32(csize);
            dr.writeUInt32(usize);
            const int start = e.descriptorSignature ? 0 : DataDescriptorField::Crc32;
            out += recordBytes(descriptor + start, kDataDescriptorSize - start);
        }

        // Central records are collected apart so that all of them follow the last entry's data.
        unsigned char c[kCentralRecordSize] = {};
        RecordCursor cr(c, kCentralRecordSize);
        cr.writeUInt32(kCentralRecordSignature);
        cr.writeUInt16(e.madeBy);
        cr.writeUInt16(e.versionNeeded);
        fields.writeTo(cr);
        cr.writeUInt16(quint16(e.name.size()));
        cr.writeUInt16(quint16(e.extra.size()));
        cr.writeUInt16(quint16(e.comment.size()));
        cr.skip(4); // disk number start, internal attributes
        cr.writeUInt32(e.externalAttributes);
        cr.writeUInt32(quint32(l.local.last()));
        central += recordBytes(c, kCentralRecordSize) + e.name + e.extra + e.comment;
    }
    l.centralStart = out.size();
    int at = l.centralStart;
    // The offsets come from the same sizes appended above. For example, with centralStart 100 and
    // a 5-byte name with no extra field or comment, the second record starts at 100 +
    // kCentralRecordSize + 5.
    for (const TestEntry& e : entries) {
        l.central.append(at);
        at += kCentralRecordSize + e.name.size() + e.extra.size() + e.comment.size();
    }
    out += central;
    l.end = out.size();
    out += endRecord(quint16(entries.size()), quint32(central.size()), quint32(l.centralStart),
                     archiveComment);
    // The layout is copied only once the whole archive is built.
    if (layout)
        *layout = l;
    return out;
}

// Writes a fixture file and gives its path, or an empty path when writing failed.
inline QString writeFixture(const QString& path, const QByteArray& bytes)
{
    return writeFile(path, bytes) ? path : QString();
}

// Every file and directory below `root`, relative to it, sorted.
inline QStringList treeOf(const QString& root)
{
    // Hidden entries are included and subdirectories are walked; sorting makes the list
    // independent of the iteration order.
    QStringList names;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names.append(QDir(root).relativeFilePath(it.next()));
    names.sort();
    return names;
}

#endif
