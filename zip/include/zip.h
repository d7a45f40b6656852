/*
 * Declares the archive writer's interface. The Zip object keeps all its state behind one pointer
 * to ZipPrivate, and every operation that can fail reports an ErrorCode, which errorText turns
 * into a message. An archive is started on a file name or a device, filled through the add
 * overloads, and ended with closeArchive; the shorter overloads leave out the root, the options or
 * the count.
 */
#ifndef KORVANE_ZIP_H
#define KORVANE_ZIP_H

#include <QString>
#include <QStringList>
#include <QtGlobal>

class QIODevice;
class ZipPrivate;

// Writes zip archives to a file or a Qt device.
class Zip
{
public:
    // Fixed underlying types: callers may pass values outside the lists.
    enum ErrorCode : int {
        Ok,
        ZlibInitFailed,
        ZlibError,
        FileExists,
        OpenFailed,
        NoOpenArchive,
        FileNotFound,
        ReadFailed,
        WriteFailed,
        SeekFailed
    };

    // Store is 0 and Deflate1 to Deflate9 are numbered 1 to 9, so each of these values equals its
    // level number; the three automatic choices follow as 10, 11 and 12.
    enum CompressionLevel : int {
        Store,
        Deflate1 = 1,
        Deflate2,
        Deflate3,
        Deflate4,
        Deflate5,
        Deflate6,
        Deflate7,
        Deflate8,
        Deflate9,
        AutoBySize,
        AutoBySuffix,
        AutoBySizeAndSuffix
    };

    // Each option is its own bit, so any of them can combine in one AddOptions value.
    enum AddOption {
        KeepRelativePaths = 0x0001,
        KeepAbsolutePaths = 0x0002,
        DropPaths = 0x0004,
        DropRoot = 0x0008,
        SkipUnreadable = 0x0020,
        SkipDuplicates = 0x0040
    };
    Q_DECLARE_FLAGS(AddOptions, AddOption)

    Zip();
    virtual ~Zip();

    // Copying is deleted because a member-wise copy would share the one ZipPrivate through d.
    Zip(const Zip&) = delete;
    Zip& operator=(const Zip&) = delete;

    bool isOpen() const;

    ErrorCode createArchive(const QString& file, bool overwrite = true);
    ErrorCode createArchive(QIODevice* device);
    ErrorCode closeArchive();

    void setPassword(const QString& pwd);
    void clearPassword();
    QString password() const;

    void setArchiveComment(const QString& comment);
    QString archiveComment() const;

    ErrorCode addDirectory(const QString& path, const QString& root, AddOptions options,
                           CompressionLevel level, int* addedFiles);
    ErrorCode addDirectory(const QString& path, const QString& root, CompressionLevel level);
    ErrorCode addDirectory(const QString& path, CompressionLevel level);

    ErrorCode addDirectoryContents(const QString& path, const QString& root,
                                   CompressionLevel level);
    ErrorCode addDirectoryContents(const QString& path, CompressionLevel level);

    ErrorCode addFiles(const QStringList& paths, const QString& root, AddOptions options,
                       CompressionLevel level, int* addedFiles);
    ErrorCode addFiles(const QStringList& paths, const QString& root, CompressionLevel level);
    ErrorCode addFiles(const QStringList& paths, CompressionLevel level);

    ErrorCode addFile(const QString& path, const QString& root, AddOptions options,
                      CompressionLevel level);
    ErrorCode addFile(const QString& path, const QString& root, CompressionLevel level);
    ErrorCode addFile(const QString& path, CompressionLevel level);

    static QString errorText(ErrorCode code);

private:
    ZipPrivate* d;
};

// Lets an expression such as KeepRelativePaths | SkipDuplicates give AddOptions rather than an
// int.
Q_DECLARE_OPERATORS_FOR_FLAGS(Zip::AddOptions)

#endif
