#ifndef ARCHIVEBUILDER_H
#define ARCHIVEBUILDER_H

// A byte-level archive builder, with the layout of what it built for damaging it precisely.

#include "testfiles.h"
#include "zipentry_p.h"
#include "zlibhelpers.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QList>
#include <QStringList>
#include <QVector>

struct TestEntry
{
    QByteArray name;
    QByteArray content;
    bool deflated = false;
    QString password; // a null password leaves the entry unencrypted
    bool descriptor = false;
    bool descriptorSignature = true;
    unsigned char versionNeeded = 20;
    int method = -1; // -1: 0 or 8 from `deflated`
    quint16 dosTime = 0x70E4;
    quint16 dosDate = 0x4265;
    QByteArray extra;
    QByteArray comment;
    quint16 moreFlags = 0; // general purpose bits besides encryption and descriptor
    quint16 madeBy = 0;    // "version made by": host in the upper byte
    quint32 externalAttributes = 0;
};

// Offsets of every record of a built archive, for damaging it precisely.
struct ArchiveLayout
{
    QVector<int> local;
    QVector<int> data;
    QVector<int> central;
    int centralStart = 0;
    int end = 0;
};

inline void putU16(QByteArray& b, quint16 v)
{
    b.append(char(v & 0xFF));
    b.append(char(v >> 8));
}

inline void putU32(QByteArray& b, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
}

inline void setU16(QByteArray& b, int offset, quint16 v)
{
    b[offset] = char(v & 0xFF);
    b[offset + 1] = char(v >> 8);
}

inline void setU32(QByteArray& b, int offset, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[offset + i] = char((v >> (8 * i)) & 0xFF);
}

inline QByteArray endRecord(quint16 count, quint32 centralSize, quint32 centralOffset,
                            const QByteArray& comment)
{
    QByteArray b;
    putU32(b, kEndRecordSignature);
    putU16(b, 0);
    putU16(b, 0);
    putU16(b, count);
    putU16(b, count);
    putU32(b, centralSize);
    putU32(b, centralOffset);
    putU16(b, quint16(comment.size()));
    return b + comment;
}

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
        const quint16 flags = quint16((encrypted ? 1 : 0) | (e.descriptor ? 8 : 0) | e.moreFlags);
        const quint16 method = quint16(e.method >= 0 ? e.method : (e.deflated ? 8 : 0));
        const quint32 crc = crcOf(e.content);
        QByteArray payload = e.deflated ? rawDeflate(e.content) : e.content;
        if (encrypted) {
            QByteArray header("0123456789a");
            header.append(char(e.descriptor ? (e.dosTime >> 8) : (crc >> 24)));
            payload.prepend(header);
            quint32 keys[3];
            initKeys(e.password, keys, table);
            encryptBytes(keys, table, reinterpret_cast<unsigned char*>(payload.data()), payload.size());
        }
        const quint32 csize = quint32(payload.size());
        const quint32 usize = quint32(e.content.size());

        l.local.append(out.size());
        putU32(out, kLocalHeaderSignature);
        putU16(out, e.versionNeeded);
        putU16(out, flags);
        putU16(out, method);
        putU16(out, e.dosTime);
        putU16(out, e.dosDate);
        putU32(out, e.descriptor ? 0 : crc);
        putU32(out, e.descriptor ? 0 : csize);
        putU32(out, e.descriptor ? 0 : usize);
        putU16(out, quint16(e.name.size()));
        putU16(out, quint16(e.extra.size()));
        out += e.name + e.extra;
        l.data.append(out.size());
        out += payload;
        if (e.descriptor) {
            if (e.descriptorSignature)
                putU32(out, kDataDescriptorSignature);
            putU32(out, crc);
            putU32(out, csize);
            putU32(out, usize);
        }

        QByteArray c;
        putU32(c, kCentralRecordSignature);
        putU16(c, e.madeBy);
        putU16(c, e.versionNeeded);
        putU16(c, flags);
        putU16(c, method);
        putU16(c, e.dosTime);
        putU16(c, e.dosDate);
        putU32(c, crc);
        putU32(c, csize);
        putU32(c, usize);
        putU16(c, quint16(e.name.size()));
        putU16(c, quint16(e.extra.size()));
        putU16(c, quint16(e.comment.size()));
        putU16(c, 0);
        putU16(c, 0);
        putU32(c, e.externalAttributes);
        putU32(c, quint32(l.local.last()));
        c += e.name + e.extra + e.comment;
        central += c;
    }
    l.centralStart = out.size();
    int at = l.centralStart;
    for (const TestEntry& e : entries) {
        l.central.append(at);
        at += kCentralRecordSize + e.name.size() + e.extra.size() + e.comment.size();
    }
    out += central;
    l.end = out.size();
    out += endRecord(quint16(entries.size()), quint32(central.size()), quint32(l.centralStart),
                     archiveComment);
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
    QStringList names;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        names.append(QDir(root).relativeFilePath(it.next()));
    names.sort();
    return names;
}

#endif
