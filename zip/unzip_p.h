#ifndef KORVANE_UNZIP_P_H
#define KORVANE_UNZIP_P_H

#include "unzip.h"
#include "platform_p.h"
#include "zipentry_p.h"

#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

class QFile;
class QIODevice;

// One entry's data as its checks left it: the bytes left to decode after the encryption
// header, and the keys that decrypt them.
struct EntryData
{
    quint32 size = 0;
    bool encrypted = false;
    quint32 keys[3] = {0, 0, 0};
};

// The reader's state: the open archive, its entries and the two work buffers.
// It is a QObject only to hear of the destruction of a caller's device.
class UnzipPrivate : public QObject
{
    Q_OBJECT

public:
    UnzipPrivate();

    QString password;
    bool skipEncryptedEntries = false;
    QMap<QString, ZipEntryP*>* entries = nullptr;
    QIODevice* device = nullptr;
    QFile* ownedFile = nullptr;

    char inputBuffer[kZipBufferSize];
    char outputBuffer[kZipBufferSize];
    unsigned char* headerBytes;
    const quint32* crcTable;

    quint32 centralDirOffset = 0;
    quint64 endRecordOffset = 0;
    quint16 centralDirEntryCount = 0;
    quint16 skippedEntryCount = 0;
    QString archiveComment;
    // Folders below the target already found free of links, during one extraction.
    QSet<QString> plainFolders;
    // The time zone that the files of one extraction get their times in.
    ZipTimeZone timeZone = {0};
    bool timeZoneKnown = false;

    UnZip::ErrorCode openArchive(QIODevice* device);
    UnZip::ErrorCode seekToCentralDirectory();
    UnZip::ErrorCode parseCentralDirectoryRecord();
    void closeArchive();
    void do_closeArchive();

    UnZip::ErrorCode extractFile(const QString& path, const ZipEntryP& entry, const QDir& dir,
                                 UnZip::ExtractionOptions options);
    UnZip::ErrorCode extractFile(const QString& path, const ZipEntryP& entry, QIODevice* outDevice,
                                 UnZip::ExtractionOptions options);
    UnZip::ErrorCode extractNamedFile(const QString& name, const QDir& dir,
                                      UnZip::ExtractionOptions options);
    bool createDirectory(const QString& path);
    bool foldersFreeOfLinks(const QString& target, const QString& folder);
    // Forgets what an earlier extraction learnt of the folders and the time zone.
    void startExtraction();

    UnZip::ErrorCode parseLocalHeaderRecord(const QString& path, const ZipEntryP& entry);
    UnZip::ErrorCode testPassword(quint32* keys, const ZipEntryP& entry);
    bool testKeys(const ZipEntryP& entry, quint32* keys);
    // Both decode at most `outputLimit` bytes and tell in `produced` how many they did.
    UnZip::ErrorCode storeFile(quint32 size, quint32* keys, quint32& crc, QIODevice* outDevice,
                               UnZip::ExtractionOptions options, quint32 outputLimit,
                               quint64& produced);
    UnZip::ErrorCode inflateFile(quint32 compressedSize, quint32* keys, quint32& crc,
                                 QIODevice* outDevice, UnZip::ExtractionOptions options,
                                 quint32 outputLimit, quint64& produced);

private slots:
    void deviceDestroyed(QObject*);

private:
    UnZip::ErrorCode findEndRecord(qint64 size, qint64* position);
    UnZip::ErrorCode readEndRecordComment(quint16 length);
    UnZip::ErrorCode checkCentralDirectory(quint64 centralDirEnd);
    bool assignDataBounds(quint64 centralDirEnd);
    UnZip::ErrorCode checkDataDescriptor(const ZipEntryP& entry);
    UnZip::ErrorCode extractFileEntry(const QString& path, const ZipEntryP& entry, const QDir& dir,
                                      UnZip::ExtractionOptions options);
    UnZip::ErrorCode extractDirectoryEntry(const QString& path, const QDir& dir);
    UnZip::ErrorCode writeOutputFile(const QString& outputPath, const ZipEntryP& entry,
                                     EntryData* data, UnZip::ExtractionOptions options);
    UnZip::ErrorCode writeEntryFile(int fd, const QString& outputPath, const ZipEntryP& entry,
                                    EntryData* data, UnZip::ExtractionOptions options);
    UnZip::ErrorCode startEntryData(const QString& path, const ZipEntryP& entry, EntryData* data);
    UnZip::ErrorCode decodeEntryData(const ZipEntryP& entry, EntryData* data, QIODevice* outDevice,
                                     UnZip::ExtractionOptions options);
    bool setEntryTime(int fd, const ZipEntryP& entry);
};

#endif
