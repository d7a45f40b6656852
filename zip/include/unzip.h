/*
 * Declares UnZip, which opens a zip archive from a file name or any QIODevice, lists and describes
 * its entries, and verifies or extracts them into folders or onto a device. Each operation reports
 * an ErrorCode, and one code names the case of no open archive. Its state sits behind the private
 * pointer at the end, and copying is deleted.
 */
#ifndef KORVANE_UNZIP_H
#define KORVANE_UNZIP_H

#include <QDateTime>
#include <QDir>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Forward declarations keep the header from pulling in the device and implementation headers.
class QIODevice;
class UnzipPrivate;

// Reads, verifies and extracts zip archives from a file or a Qt device.
class UnZip
{
public:
    // A fixed underlying type, so that any int, even one without a name, is a valid value.
    enum ErrorCode : int {
        // Ok comes first, so it equals 0.
        Ok,
        ZlibInitFailed,
        ZlibError,
        OpenFailed,
        PartiallyCorrupted,
        Corrupted,
        WrongPassword,
        NoOpenArchive,
        FileNotFound,
        ReadFailed,
        WriteFailed,
        SeekFailed,
        CreateDirFailed,
        InvalidDevice,
        InvalidArchive,
        InconsistentHeaders,
        SkipEntry,
        SkipAllEncrypted
    };

    // Each value is a separate bit, so options combine with | into ExtractionOptions.
    enum ExtractionOption {
        ExtractPaths = 0x0001,
        SkipPaths = 0x0002,
        VerifyOnly = 0x0004,
        NoOutputDirCreation = 0x0008
    };
    Q_DECLARE_FLAGS(ExtractionOptions, ExtractionOption)

    enum EntryMethod { Stored, Deflated, UnknownMethod };
    enum EntryType { FileEntry, DirectoryEntry };

    struct ZipEntry
    {
        QString filename;
        QString comment;
        // Sizes and checksum are 32-bit, zero until filled in.
        quint32 compressedSize = 0;
        quint32 uncompressedSize = 0;
        quint32 crc32 = 0;
        QDateTime lastModified;
        EntryMethod compression = Stored;
        EntryType type = FileEntry;
        bool encrypted = false;
    };

    UnZip();
    virtual ~UnZip();

    // Neither copyable nor assignable; pass an UnZip by reference or pointer.
    UnZip(const UnZip&) = delete;
    UnZip& operator=(const UnZip&) = delete;

    bool isOpen() const;

    ErrorCode openArchive(const QString& filename);
    ErrorCode openArchive(QIODevice* device);
    void closeArchive();

    QString archiveComment() const;

    // Static, so it can be called with no instance or open archive.
    static QString errorText(ErrorCode code);

    void setPassword(const QString& password);

    bool contains(const QString& file) const;

    QStringList fileList() const;
    QList<ZipEntry> entryList() const;

    ErrorCode verifyArchive();

    ErrorCode extractAll(const QString& dirname, ExtractionOptions options = ExtractPaths);
    ErrorCode extractAll(const QDir& dir, ExtractionOptions options = ExtractPaths);

    ErrorCode extractFile(const QString& filename, const QString& dirname,
                          ExtractionOptions options = ExtractPaths);
    ErrorCode extractFile(const QString& filename, const QDir& dir,
                          ExtractionOptions options = ExtractPaths);
    // Writes the one entry to a device instead of a folder.
    ErrorCode extractFile(const QString& filename, QIODevice* device,
                          ExtractionOptions options = ExtractPaths);

    ErrorCode extractFiles(const QStringList& filenames, const QString& dirname,
                           ExtractionOptions options = ExtractPaths);
    ErrorCode extractFiles(const QStringList& filenames, const QDir& dir,
                           ExtractionOptions options = ExtractPaths);

private:
    UnzipPrivate* d;
};

// Must stand at namespace scope, after the class, for | on the options to compile.
Q_DECLARE_OPERATORS_FOR_FLAGS(UnZip::ExtractionOptions)

#endif
