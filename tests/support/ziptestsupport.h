#ifndef KORVANE_ZIPTESTSUPPORT_H
#define KORVANE_ZIPTESTSUPPORT_H

#include "testfiles.h"
#include "zipentry_p.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// Entry name (Latin-1 bytes as characters) to its content; directories map to empty content.
using Contents = QMap<QString, QByteArray>;

// One central directory record, as the bytes of an archive hold it.
struct CentralRecord : ZipEntryP
{
    QString name;

    quint16 flags() const { return readUInt16LE(flagBytes, 0); }
};

struct ParsedArchive
{
    bool valid = false;
    quint16 entriesOnDisk = 0;
    quint16 totalEntries = 0;
    quint32 directorySize = 0;
    quint32 directoryOffset = 0;
    QByteArray comment;
    QList<CentralRecord> records; // central directory order
};

// Reads the end record and the central directory straight from the bytes.
ParsedArchive parseArchive(const QByteArray& archive);

// Names in the order of their local headers.
QStringList localHeaderOrder(const ParsedArchive& parsed);

// The bytes that follow a record's local header and name.
QByteArray entryData(const QByteArray& archive, const CentralRecord& record);

// Reads the archive with our UnZip, Info-ZIP unzip -t and Python's zipfile and compares every
// entry's name and content, and the archive comment as the two readers give it (Python's bytes
// taken as UTF-8). Fails the current test on any difference. Info-ZIP can be left out only where
// it rejects a sound archive: names beyond its own path limit, or an empty archive whose end
// record does not start the file.
void checkWithReaders(const QString& archivePath, const Contents& expected,
                      const QString& password = QString(), bool withInfoZip = true);

#endif
