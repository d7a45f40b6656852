/*
 * Declares the archive writer's private state. One ZipPrivate owns the output device, a map of
 * entries keyed by name, two fixed work buffers, pointers to header scratch bytes and a CRC-32
 * table, and the archive comment and password. The file-adding methods take a name prefix, a
 * compression level and a pointer for the count of files added. The per-entry writers return the
 * CRC-32 and the byte count through reference parameters and receive the encryption keys as a
 * pointer to a pointer. A private slot receives a destroyed object.
 */
#ifndef KORVANE_ZIP_P_H
#define KORVANE_ZIP_P_H

#include "zip.h"
#include "zipentry_p.h"

#include <QFileInfo>
#include <QMap>
#include <QObject>
#include <QString>

class QIODevice;
class QSaveFile;

// Brings a caller's name prefix into one form: empty, "/", or ending in exactly one "/".
void normalizeRootPath(QString& root);

// Per-directory bookkeeping of one addFiles call.
struct AddedDirInfo
{
    bool initialized = false;
    QString actualRoot;
    int filesAdded = 0;
};

class ZipPrivate : public QObject
{
    Q_OBJECT

public:
    ZipPrivate();
    virtual ~ZipPrivate();

    QMap<QString, ZipEntryP*>* entries;
    QIODevice* device;
    // Written beside the name given and put in place only when the archive is complete.
    QSaveFile* ownedFile;

    // Each buffer is kZipBufferSize, 256 KiB, held inside the object, so the two together add
    // 524288 bytes to every ZipPrivate.
    char inputBuffer[kZipBufferSize];
    char outputBuffer[kZipBufferSize];

    unsigned char* headerBytes;
    // Passed as the crcTable argument of the zipcrypto functions, which take it as zlib's CRC-32
    // table.
    const quint32* crcTable;

    QString archiveComment;
    QString password;

    Zip::ErrorCode createArchive(QIODevice* device);
    Zip::ErrorCode closeArchive();
    void reset();

    // Has the same parameters as addFiles, plus a hierarchyLevel that addFiles does not take.
    Zip::ErrorCode addDirectory(const QString& path, const QString& root, Zip::AddOptions options,
                                Zip::CompressionLevel level, int hierarchyLevel, int* addedFiles);
    Zip::ErrorCode addFiles(const QStringList& paths, const QString& root, Zip::AddOptions options,
                            Zip::CompressionLevel level, int* addedFiles);

    Zip::ErrorCode createEntry(const QFileInfo& file, const QString& root,
                               Zip::CompressionLevel level);
    Zip::ErrorCode deflateFile(const QFileInfo& fileInfo, quint32& crc, qint64& written,
                               const Zip::CompressionLevel& level, quint32** keys);
    Zip::ErrorCode storeFile(const QString& path, QIODevice& file, quint32& crc, qint64& written,
                             quint32** keys);
    Zip::ErrorCode compressFile(const QString& path, QIODevice& file, quint32& crc, qint64& written,
                                const Zip::CompressionLevel& level, quint32** keys);

    int compressionLevelForSuffix(const QString& suffix) const;
    bool containsEntry(const QFileInfo& info) const;

    Zip::ErrorCode writeCentralDirectoryEntry(const QString& fileName, const ZipEntryP& h,
                                              quint32& centralDirectorySize);
    Zip::ErrorCode writeEndOfCentralDirectory(quint32 offset, quint32 size);

    Zip::ErrorCode do_closeArchive();

private slots:
    void deviceDestroyed(QObject*);

private:
    void releaseArchive();
    // Reports an entry's problem as an ErrorCode; it takes the name's byte length, the level and
    // whether the entry is encrypted, and, being const, changes no state.
    Zip::ErrorCode checkEntryLimits(const QFileInfo& file, const QString& entryName, int nameLength,
                                    int level, bool encrypted) const;
    Zip::ErrorCode checkArchiveLimits() const;
    Zip::ErrorCode writeLocalHeader(const ZipEntryP& h, const QByteArray& name);
    Zip::ErrorCode writeEncryptionHeader(const ZipEntryP& h, quint32* keys);
    // headerPos is a qint64 device position, while ZipEntryP keeps localHeaderOffset as a quint32,
    // the width of the central record's offset field.
    Zip::ErrorCode patchLocalHeader(const ZipEntryP& h, qint64 headerPos);
    Zip::ErrorCode writeDataDescriptor(const ZipEntryP& h);
    // Returns a bool rather than an ErrorCode, so callers must choose which error a failed write
    // means.
    bool writeAll(const void* data, qint64 length);
};

#endif
