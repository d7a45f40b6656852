#include "zip.h"
#include "zip_p.h"

#include "zipcrypto_p.h"
#include "ziptime.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QSaveFile>

#include <zlib.h>

#include <algorithm>
#include <memory>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// General purpose bit 11, in the flags' high byte: the entry's name is UTF-8.
constexpr unsigned char kUtf8NameFlag = 0x08;

// Largest values the 16-bit and 32-bit fields of the format can hold.
constexpr qint64 kMax16 = 0xFFFF;
constexpr qint64 kMax32 = 0xFFFFFFFFLL;

// Suffix lists, sorted by byte value and closed by a null slot, for containsSuffix.
const char* const kStoreSuffixes[] = {"7z",  "bin", "deb", "exe", "gz", "gz2", "jar",
                                      "rar", "rpm", "tar", "tgz", "z",  "zip", nullptr};
const char* const kFastSuffixes[] = {"asf",  "avi", "divx", "doc", "docx", "flv", "gif",  "iso",
                                     "jpeg", "jpg", "mka",  "mkv", "mp3",  "mp4", "mpeg", "mpg",
                                     "odt",  "ogg", "ogm",  "ra",  "rm",   "wma", "wmv",  nullptr};
const char* const kBestSuffixes[] = {"asp", "bat", "c",   "conf", "cpp",  "css",  "csv",
                                     "cxx", "h",   "hpp", "htm",  "html", "hxx",  "ini",
                                     "js",  "php", "pl",  "py",   "rtf",  "sh",   "tsv",
                                     "txt", "vb",  "vbs", "xml",  "xst",  nullptr};

template<int N> constexpr int slotCount(const char* const (&)[N])
{
    return N;
}

// Orders a suffix against the list's entries, in both argument orders std::binary_search uses.
struct SuffixOrder
{
    bool operator()(const char* entry, const QString& suffix) const
    {
        return suffix.compare(QLatin1String(entry), Qt::CaseSensitive) > 0;
    }
    bool operator()(const QString& suffix, const char* entry) const
    {
        return suffix.compare(QLatin1String(entry), Qt::CaseSensitive) < 0;
    }
};

// The last slot is the closing null and takes no part in the search.
bool containsSuffix(const QString& suffix, const char* const* list, int count)
{
    return std::binary_search(list, list + count - 1, suffix, SuffixOrder());
}

// Ends a deflate stream on every way out of the function that started it.
struct DeflateStreamGuard
{
    z_stream* stream;
    ~DeflateStreamGuard() { deflateEnd(stream); }
};

// zlib's compressBound, in 64 bits: no deflate output of this many input bytes is larger.
qint64 worstCaseDeflatedSize(qint64 sourceSize)
{
    return sourceSize + (sourceSize >> 12) + (sourceSize >> 14) + (sourceSize >> 25) + 13;
}

bool latin1Holds(const QString& text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() <= 0xFF; });
}

// Latin-1 wherever it holds the name, byte for byte as always; UTF-8, flagged, where it does not.
QByteArray nameBytes(const QString& name)
{
    return latin1Holds(name) ? name.toLatin1() : name.toUtf8();
}

// Readers take the archive comment as UTF-8; an ASCII comment keeps its bytes.
QByteArray commentBytes(const QString& comment)
{
    return comment.toUtf8();
}

QString parentPathPrefix(const QString& cleanPath)
{
    QDir dir(cleanPath);
    QString prefix;
    if (dir.exists() && dir.cdUp())
        prefix = dir.absolutePath();
    if (!prefix.isEmpty() && !prefix.endsWith(QLatin1Char('/')))
        prefix.append(QLatin1Char('/'));
    return prefix;
}

// Every entry's header is patched after its data: that needs a device that seeks and
// writes where it was sought to, which a sequential or appending device does not.
bool canPatchHeaders(const QIODevice* device)
{
    return !device->isSequential() && !device->openMode().testFlag(QIODevice::Append);
}

// A new name, or one that leads to a regular file: never a folder, a pipe or a device.
bool namesRegularFileOrNothing(const QString& name)
{
    const QFileInfo target(name);
    return !target.exists() || target.isFile();
}

// A file the writer opens itself is unbuffered, so that a write the disk refuses fails at
// once, in the call that made it, rather than in a flush after the archive was reported whole.
QIODevice::OpenMode writingMode(const QIODevice* device)
{
    return qobject_cast<const QFileDevice*>(device) ? QIODevice::WriteOnly | QIODevice::Unbuffered
                                                    : QIODevice::WriteOnly;
}

// Opens a device that is not open yet; refuses one whose headers could not be patched.
bool takeForWriting(QIODevice* device)
{
    if (!canPatchHeaders(device))
        return false;
    if (device->isOpen())
        return true;
    // A file is judged by its name before it is opened: opening a pipe waits for a reader.
    const auto* file = qobject_cast<const QFile*>(device);
    if (file && !namesRegularFileOrNothing(file->fileName()))
        return false;
    if (!device->open(writingMode(device)))
        return false;
    // Other devices may only tell once they are open.
    if (canPatchHeaders(device))
        return true;
    device->close();
    return false;
}

void reportChangedSource(const QString& path)
{
    qDebug() << QString::fromLatin1("File changed size while being added: %1").arg(path);
}

// Only regular files are read: opening a FIFO waits for a writer, and a device never ends.
bool isRegularSource(const QFileInfo& info)
{
    return info.isFile();
}

// Opens a source for reading only if it is a regular file. On POSIX systems the kind is taken
// from what was opened, without waiting, so that a name swapped for a FIFO after it was
// checked or listed cannot block either.
bool openRegularFile(QFile& file)
{
#ifdef Q_OS_UNIX
    const int fd =
        ::open(QFile::encodeName(file.fileName()).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status;
    // Reads of a regular file never wait; the flag only served the open.
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)
        && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0;
    if (!regular || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
#else
    return isRegularSource(QFileInfo(file.fileName())) && file.open(QIODevice::ReadOnly);
#endif
}

// The first entry of a folder that a walk would take (a file or folder, not hidden, not a
// link) but whose name does not survive decoding, so it cannot be opened by its listed
// name; Qt's listing leaves such names out without a word. Empty when there is none.
QString firstUndecodableName(const QString& folder)
{
#ifdef Q_OS_UNIX
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return QString();
    QString found;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.startsWith('.') || QFile::encodeName(QFile::decodeName(name)) == name)
            continue;
        struct stat status;
        if (::fstatat(::dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0
            && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
            continue;
        found = QString::fromLatin1(name.toPercentEncoding());
        break;
    }
    ::closedir(dir);
    return found;
#else
    Q_UNUSED(folder);
    return QString();
#endif
}

} // namespace

void normalizeRootPath(QString& root)
{
    if (root.isEmpty() || root == QLatin1String("/"))
        return;
    while (root.endsWith(QLatin1Char('\\')))
        root.chop(1);
    if (root.isEmpty() || !root.endsWith(QLatin1Char('/')))
        root.append(QLatin1Char('/'));
    while (root.endsWith(QLatin1String("//")))
        root.chop(1);
}

// ---------------------------------------------------------------------------
// ZipPrivate: archive life cycle

ZipPrivate::ZipPrivate()
    : entries(nullptr)
    , device(nullptr)
    , ownedFile(nullptr)
    , headerBytes(reinterpret_cast<unsigned char*>(inputBuffer))
    , crcTable(reinterpret_cast<const quint32*>(get_crc_table()))
{
}

ZipPrivate::~ZipPrivate()
{
    closeArchive();
    // Only reached with an archive open when used without its Zip; do not leak it.
    releaseArchive();
}

Zip::ErrorCode ZipPrivate::createArchive(QIODevice* dev)
{
    Q_ASSERT(dev);
    if (device) {
        closeArchive();
        releaseArchive();
    }

    if (!takeForWriting(dev)) {
        qDebug() << "Unable to open device for writing.";
        return Zip::OpenFailed;
    }

    device = dev;
    if (device != ownedFile)
        connect(device, SIGNAL(destroyed(QObject*)), this, SLOT(deviceDestroyed(QObject*)));
    entries = new QMap<QString, ZipEntryP*>();
    return Zip::Ok;
}

Zip::ErrorCode ZipPrivate::closeArchive()
{
    if (!device)
        return Zip::Ok;
    if (device != ownedFile)
        disconnect(device, nullptr, this, nullptr);
    return do_closeArchive();
}

Zip::ErrorCode ZipPrivate::do_closeArchive()
{
    if (!device)
        return Zip::Ok;

    Zip::ErrorCode ec = checkArchiveLimits();
    if (ec == Zip::Ok) {
        const quint32 offset = quint32(device->pos());
        quint32 size = 0;
        for (auto it = entries->constBegin(); it != entries->constEnd() && ec == Zip::Ok; ++it)
            ec = writeCentralDirectoryEntry(it.key(), *it.value(), size);
        if (ec == Zip::Ok)
            ec = writeEndOfCentralDirectory(offset, size);
    }
    // Only a complete archive replaces what was under its name; a failed one is dropped
    // with its temporary file when the archive is released.
    if (ownedFile) {
        if (ec != Zip::Ok)
            ownedFile->cancelWriting();
        else if (!ownedFile->commit())
            ec = Zip::WriteFailed;
    }
    return ec;
}

void ZipPrivate::releaseArchive()
{
    if (entries) {
        qDeleteAll(*entries);
        delete entries;
        entries = nullptr;
    }
    device = nullptr;
    delete ownedFile;
    ownedFile = nullptr;
}

void ZipPrivate::reset()
{
    archiveComment.clear();
    releaseArchive();
}

void ZipPrivate::deviceDestroyed(QObject*)
{
    qDebug() << "Unexpected device destruction detected.";
    reset();
}

// Refuses, before anything is written, a directory the 32-bit and 16-bit end fields cannot
// describe.
Zip::ErrorCode ZipPrivate::checkArchiveLimits() const
{
    if (commentBytes(archiveComment).size() > kMax16) {
        qDebug() << "Archive comment too long for the zip format";
        return Zip::WriteFailed;
    }
    if (entries->size() > kMax16) {
        qDebug() << "Too many entries for the zip format";
        return Zip::WriteFailed;
    }
    qint64 directorySize = 0;
    for (auto it = entries->constBegin(); it != entries->constEnd(); ++it)
        directorySize += kCentralRecordSize + nameBytes(it.key()).size();
    if (device->pos() > kMax32 || directorySize > kMax32) {
        qDebug() << "Archive too large for the zip format";
        return Zip::WriteFailed;
    }
    return Zip::Ok;
}

bool ZipPrivate::writeAll(const void* data, qint64 length)
{
    return device->write(static_cast<const char*>(data), length) == length;
}

Zip::ErrorCode ZipPrivate::writeCentralDirectoryEntry(const QString& fileName, const ZipEntryP& h,
                                                      quint32& centralDirectorySize)
{
    const QByteArray name = nameBytes(fileName);
    RecordCursor record(headerBytes, kCentralRecordSize);
    record.writeUInt32(kCentralRecordSignature);
    record.writeUInt16(0);  // version made by
    record.writeUInt16(20); // version needed to extract
    writeEntryFields(record, h, h.crc32, h.compressedSize);
    record.writeUInt16(quint16(name.size()));
    record.writeUInt16(0); // extra field length
    record.writeUInt16(0); // file comment length
    record.writeUInt16(0); // disk number start
    record.writeUInt16(0); // internal attributes
    record.writeUInt32(0); // external attributes
    record.writeUInt32(h.localHeaderOffset);

    if (!writeAll(headerBytes, kCentralRecordSize) || !writeAll(name.constData(), name.size()))
        return Zip::WriteFailed;
    centralDirectorySize += quint32(kCentralRecordSize + name.size());
    return Zip::Ok;
}

Zip::ErrorCode ZipPrivate::writeEndOfCentralDirectory(quint32 offset, quint32 size)
{
    const QByteArray comment = commentBytes(archiveComment);
    const quint16 count = quint16(entries->size());
    RecordCursor record(headerBytes, kEndRecordSize);
    record.writeUInt32(kEndRecordSignature);
    record.writeUInt16(0); // this disk
    record.writeUInt16(0); // disk of the central directory
    record.writeUInt16(count);
    record.writeUInt16(count);
    record.writeUInt32(size);
    record.writeUInt32(offset);
    record.writeUInt16(quint16(comment.size()));

    if (!writeAll(headerBytes, kEndRecordSize))
        return Zip::WriteFailed;
    if (!comment.isEmpty() && !writeAll(comment.constData(), comment.size()))
        return Zip::WriteFailed;
    return Zip::Ok;
}

// ---------------------------------------------------------------------------
// ZipPrivate: one entry

int ZipPrivate::compressionLevelForSuffix(const QString& suffix) const
{
    if (containsSuffix(suffix, kStoreSuffixes, slotCount(kStoreSuffixes)))
        return 0;
    if (containsSuffix(suffix, kFastSuffixes, slotCount(kFastSuffixes)))
        return 2;
    if (containsSuffix(suffix, kBestSuffixes, slotCount(kBestSuffixes)))
        return 9;
    return 5;
}

namespace {

int levelForFile(const ZipPrivate& zip, const QFileInfo& file, Zip::CompressionLevel requested)
{
    if (file.size() < 60)
        return 0;
    switch (requested) {
    case Zip::AutoBySize:
        return 5;
    case Zip::AutoBySuffix:
    case Zip::AutoBySizeAndSuffix:
        return zip.compressionLevelForSuffix(file.completeSuffix().toLower());
    default:
        return int(requested);
    }
}

} // namespace

// Refuses, before any byte of the entry is written, what its 16-bit and 32-bit fields cannot hold.
Zip::ErrorCode ZipPrivate::checkEntryLimits(const QFileInfo& file, const QString& entryName,
                                            int nameLength, int level, bool encrypted) const
{
    if (nameLength > kMax16) {
        qDebug()
            << QString::fromLatin1("Entry name too long for the zip format: %1").arg(entryName);
        return Zip::WriteFailed;
    }
    if (entries->size() >= kMax16 && !entries->contains(entryName)) {
        qDebug() << "Too many entries for the zip format";
        return Zip::WriteFailed;
    }

    qint64 dataSize = 0;
    if (!file.isDir()) {
        const qint64 sourceSize = file.size();
        dataSize = (level == 0 ? sourceSize : worstCaseDeflatedSize(sourceSize))
            + (encrypted ? kEncryptionHeaderSize : 0);
        if (sourceSize > kMax32 || dataSize > kMax32) {
            qDebug() << QString::fromLatin1("File too large for the zip format: %1")
                            .arg(file.absoluteFilePath());
            return Zip::WriteFailed;
        }
    }
    // The entry must end where a 32-bit offset can still point.
    const qint64 end = device->pos() + kLocalHeaderSize + nameLength + dataSize
        + (encrypted ? kDataDescriptorSize : 0);
    if (end > kMax32) {
        qDebug() << "Archive too large for the zip format";
        return Zip::WriteFailed;
    }
    return Zip::Ok;
}

Zip::ErrorCode ZipPrivate::writeLocalHeader(const ZipEntryP& h, const QByteArray& name)
{
    RecordCursor record(headerBytes, kLocalHeaderSize);
    record.writeUInt32(kLocalHeaderSignature);
    record.writeUInt16(20);            // version needed to extract
    writeEntryFields(record, h, 0, 0); // CRC-32 and compressed size are patched after the data
    record.writeUInt16(quint16(name.size()));
    record.writeUInt16(0); // extra field length

    if (!writeAll(headerBytes, kLocalHeaderSize) || !writeAll(name.constData(), name.size()))
        return Zip::WriteFailed;
    return Zip::Ok;
}

Zip::ErrorCode ZipPrivate::writeEncryptionHeader(const ZipEntryP& h, quint32* keys)
{
    // With the data descriptor flag set, the check byte is the high byte of the time.
    makeEncryptionHeader(password, h.dosTime, keys, crcTable, headerBytes);
    return writeAll(headerBytes, kEncryptionHeaderSize) ? Zip::Ok : Zip::WriteFailed;
}

Zip::ErrorCode ZipPrivate::patchLocalHeader(const ZipEntryP& h, qint64 headerPos)
{
    const qint64 end = device->pos();
    if (!device->seek(headerPos + LocalHeaderField::Crc32))
        return Zip::SeekFailed;
    RecordCursor fields(headerBytes, 8);
    fields.writeUInt32(h.crc32);
    fields.writeUInt32(h.compressedSize);
    if (!writeAll(headerBytes, 8))
        return Zip::WriteFailed;
    if (!device->seek(end))
        return Zip::SeekFailed;
    return Zip::Ok;
}

Zip::ErrorCode ZipPrivate::writeDataDescriptor(const ZipEntryP& h)
{
    RecordCursor record(headerBytes, kDataDescriptorSize);
    record.writeUInt32(kDataDescriptorSignature);
    record.writeUInt32(h.crc32);
    record.writeUInt32(h.compressedSize);
    record.writeUInt32(h.uncompressedSize);
    return writeAll(headerBytes, kDataDescriptorSize) ? Zip::Ok : Zip::WriteFailed;
}

Zip::ErrorCode ZipPrivate::createEntry(const QFileInfo& file, const QString& root,
                                       Zip::CompressionLevel level)
{
    Q_ASSERT(device && entries);
    const bool isDir = file.isDir();
    const QString entryName = isDir ? root : root + file.fileName();
    const int actualLevel = isDir ? 0 : levelForFile(*this, file, level);
    const bool encrypt = !isDir && !password.isEmpty();
    // Only the archive's own root has no name: it needs no entry, and readers refuse a nameless
    // one.
    if (entryName.isEmpty())
        return Zip::Ok;
    const QByteArray name = nameBytes(entryName);

    Zip::ErrorCode ec = checkEntryLimits(file, entryName, name.size(), actualLevel, encrypt);
    if (ec != Zip::Ok)
        return ec;

    std::unique_ptr<ZipEntryP> h(new ZipEntryP);
    h->sourcePathLower = file.absoluteFilePath().toLower();
    h->sourceSize = file.size();
    if (encrypt)
        h->flagBytes[0] = 9; // encrypted, data descriptor follows
    if (!latin1Holds(entryName))
        h->flagBytes[1] = kUtf8NameFlag;
    dateTimeToDos(toCurrentLocalTime(file.lastModified()), h->dosDate, h->dosTime);
    h->uncompressedSize = isDir ? 0 : quint32(file.size());
    h->method = actualLevel != 0 ? 8 : 0;
    h->compressedSize = encrypt ? kEncryptionHeaderSize : 0;

    const qint64 headerPos = device->pos();
    h->localHeaderOffset = quint32(headerPos);
    ec = writeLocalHeader(*h, name);
    if (ec != Zip::Ok)
        return ec;

    quint32 keyWords[3];
    quint32* keys = keyWords;
    if (encrypt) {
        ec = writeEncryptionHeader(*h, keyWords);
        if (ec != Zip::Ok)
            return ec;
    }

    quint32 crc = 0;
    qint64 written = 0;
    if (!isDir) {
        ec = deflateFile(file, crc, written, Zip::CompressionLevel(actualLevel),
                         encrypt ? &keys : nullptr);
        if (ec != Zip::Ok)
            return ec;
    }

    h->crc32 = crc;
    h->compressedSize += quint32(written);
    ec = patchLocalHeader(*h, headerPos);
    if (ec == Zip::Ok && h->hasDataDescriptor())
        ec = writeDataDescriptor(*h);
    if (ec != Zip::Ok)
        return ec;

    ZipEntryP*& slot = (*entries)[entryName];
    delete slot;
    slot = h.release();
    return Zip::Ok;
}

Zip::ErrorCode ZipPrivate::deflateFile(const QFileInfo& fileInfo, quint32& crc, qint64& written,
                                       const Zip::CompressionLevel& level, quint32** keys)
{
    const QString path = fileInfo.absoluteFilePath();
    QFile file(path);
    if (!openRegularFile(file)) {
        qDebug() << QString::fromLatin1("An error occurred while opening %1").arg(path);
        return Zip::OpenFailed;
    }
    // The header already holds the size taken before the copy.
    if (file.size() != fileInfo.size()) {
        reportChangedSource(path);
        return Zip::ReadFailed;
    }

    const Zip::ErrorCode ec = level != Zip::Store
        ? compressFile(path, file, crc, written, level, keys)
        : storeFile(path, file, crc, written, keys);
    file.close();
    return ec;
}

Zip::ErrorCode ZipPrivate::storeFile(const QString& path, QIODevice& file, quint32& crc,
                                     qint64& written, quint32** keys)
{
    const qint64 expected = file.size();
    qint64 totalRead = 0;
    written = 0;
    crc = 0;

    for (;;) {
        const qint64 n = file.read(inputBuffer, kZipBufferSize);
        if (n == 0)
            break;
        if (n < 0) {
            qDebug() << QString::fromLatin1("Error while reading %1").arg(path);
            return Zip::ReadFailed;
        }
        totalRead += n;
        if (totalRead > expected) {
            reportChangedSource(path);
            return Zip::ReadFailed;
        }

        unsigned char* data = reinterpret_cast<unsigned char*>(inputBuffer);
        crc = quint32(::crc32(crc, data, uInt(n)));
        if (keys)
            encryptBytes(*keys, crcTable, data, n);
        const qint64 count = device->write(inputBuffer, n);
        if (count > 0)
            written += count;
        if (count != n)
            return Zip::WriteFailed;
    }

    if (totalRead != expected) {
        reportChangedSource(path);
        return Zip::ReadFailed;
    }
    return Zip::Ok;
}

Zip::ErrorCode ZipPrivate::compressFile(const QString& path, QIODevice& file, quint32& crc,
                                        qint64& written, const Zip::CompressionLevel& level,
                                        quint32** keys)
{
    const qint64 total = file.size();
    qint64 totalRead = 0;
    written = 0;
    crc = 0;

    z_stream zstr;
    zstr.zalloc = Z_NULL;
    zstr.zfree = Z_NULL;
    zstr.opaque = Z_NULL;
    if (deflateInit2_(&zstr, int(level), Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY,
                      ZLIB_VERSION, int(sizeof(z_stream)))
        != Z_OK) {
        qDebug() << "Could not initialize zlib for compression";
        return Zip::ZlibError;
    }
    const DeflateStreamGuard streamGuard{&zstr};

    int flush = Z_NO_FLUSH;
    do {
        const qint64 n = file.read(inputBuffer, kZipBufferSize);
        if (n < 0) {
            qDebug() << QString::fromLatin1("Error while reading %1").arg(path);
            return Zip::ReadFailed;
        }
        totalRead += n;
        // The stream ends on the block that reaches the size taken at the start.
        if ((n == 0 && totalRead < total) || totalRead > total) {
            reportChangedSource(path);
            return Zip::ReadFailed;
        }

        unsigned char* in = reinterpret_cast<unsigned char*>(inputBuffer);
        crc = quint32(::crc32(crc, in, uInt(n)));
        flush = totalRead == total ? Z_FINISH : Z_NO_FLUSH;
        zstr.next_in = in;
        zstr.avail_in = uInt(n);

        do {
            unsigned char* out = reinterpret_cast<unsigned char*>(outputBuffer);
            zstr.next_out = out;
            zstr.avail_out = kZipBufferSize;
            deflate(&zstr, flush);
            const qint64 produced = kZipBufferSize - zstr.avail_out;
            if (keys)
                encryptBytes(*keys, crcTable, out, produced);
            const qint64 count = device->write(outputBuffer, produced);
            if (count > 0)
                written += count;
            if (count != produced) {
                qDebug() << QString::fromLatin1("Error while writing %1").arg(path);
                return Zip::WriteFailed;
            }
        } while (zstr.avail_out == 0);
    } while (flush != Z_FINISH);

    // Growth past the size taken at the start would be silently cut off.
    if (file.size() != total) {
        reportChangedSource(path);
        return Zip::ReadFailed;
    }
    return Zip::Ok;
}

// ---------------------------------------------------------------------------
// ZipPrivate: directories and file lists

bool ZipPrivate::containsEntry(const QFileInfo& info) const
{
    if (!entries || entries->isEmpty())
        return false;
    const qint64 size = info.size();
    const QString path = info.absoluteFilePath().toLower();
    for (auto it = entries->constBegin(); it != entries->constEnd(); ++it) {
        if (it.value()->sourceSize == size && it.value()->sourcePathLower == path)
            return true;
    }
    return false;
}

Zip::ErrorCode ZipPrivate::addDirectory(const QString& path, const QString& root,
                                        Zip::AddOptions options, Zip::CompressionLevel level,
                                        int hierarchyLevel, int* addedFiles)
{
    if (addedFiles)
        ++(*addedFiles);
    if (!device)
        return Zip::NoOpenArchive;
    if (!QDir(path).exists())
        return Zip::FileNotFound;

    const bool usePaths = !options.testFlag(Zip::DropPaths);
    const bool dropRoot = options.testFlag(Zip::DropRoot);
    QString actualRoot = root;
    normalizeRootPath(actualRoot);
    const QFileInfo current(QDir::cleanPath(path));

    if (usePaths && options.testFlag(Zip::KeepAbsolutePaths) && !dropRoot)
        actualRoot.append(parentPathPrefix(QDir::cleanPath(path)));
    if (usePaths && (!dropRoot || hierarchyLevel != 0))
        actualRoot.append(QDir(current.absoluteFilePath()).dirName()).append(QLatin1Char('/'));

    const QFileInfoList children =
        QDir(path).entryInfoList(QDir::Dirs | QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot,
                                 QDir::Name | QDir::DirsFirst);
    // A child missing from the list must not go unnoticed: it counts as one that cannot be opened.
    const QString undecodable = firstUndecodableName(path);
    if (!undecodable.isEmpty()) {
        qDebug()
            << QString::fromLatin1("Unable to open %1 in %2 by its name").arg(undecodable, path);
        if (!options.testFlag(Zip::SkipUnreadable))
            return Zip::OpenFailed;
    }
    // Only the path mode reaches sub-directories; skip flags act on direct children only.
    const Zip::AddOptions subOptions = usePaths ? Zip::KeepRelativePaths : Zip::DropPaths;

    bool filesAdded = false;
    Zip::ErrorCode ec = Zip::Ok;
    for (const QFileInfo& child : children) {
        if (options.testFlag(Zip::SkipDuplicates) && containsEntry(child))
            continue;
        if (child.isDir()) {
            ec = addDirectory(child.absoluteFilePath(), actualRoot, subOptions, level,
                              hierarchyLevel + 1, addedFiles);
        } else {
            ec = createEntry(child, actualRoot, level);
            if (ec == Zip::Ok) {
                filesAdded = true;
                if (addedFiles)
                    ++(*addedFiles);
            }
        }
        if (ec != Zip::Ok && !options.testFlag(Zip::SkipUnreadable))
            return ec;
    }

    if (!filesAdded && usePaths)
        ec = createEntry(current, actualRoot, level);
    return ec;
}

Zip::ErrorCode ZipPrivate::addFiles(const QStringList& paths, const QString& root,
                                    Zip::AddOptions options, Zip::CompressionLevel level,
                                    int* addedFiles)
{
    if (addedFiles)
        *addedFiles = 0;
    if (!device)
        return Zip::NoOpenArchive;

    const bool skipDuplicates = options.testFlag(Zip::SkipDuplicates);
    const bool skipUnreadable = options.testFlag(Zip::SkipUnreadable);
    QFileInfoList accepted;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (skipDuplicates && (accepted.contains(info) || containsEntry(info)))
            continue;
        if (!info.exists() || !info.isReadable()) {
            if (!skipUnreadable)
                return Zip::FileNotFound;
        } else if (!info.isDir() && !isRegularSource(info)) {
            qDebug() << QString::fromLatin1("Not a regular file: %1").arg(path);
            if (!skipUnreadable)
                return Zip::OpenFailed;
        } else {
            accepted.append(info);
        }
    }
    if (accepted.isEmpty())
        return Zip::Ok;

    const bool usePaths = !options.testFlag(Zip::DropPaths);
    const bool dropRoot = options.testFlag(Zip::DropRoot);
    QString actualRoot = root;
    normalizeRootPath(actualRoot);
    QHash<QString, AddedDirInfo> dirMap;

    Zip::ErrorCode ec = Zip::Ok;
    for (const QFileInfo& info : accepted) {
        const QString key = QDir::cleanPath(info.absolutePath());
        AddedDirInfo& dirInfo = dirMap[key];
        if (!dirInfo.initialized) {
            dirInfo.initialized = true;
            dirInfo.actualRoot = actualRoot;
            if (usePaths && options.testFlag(Zip::KeepAbsolutePaths) && !dropRoot)
                dirInfo.actualRoot.append(parentPathPrefix(key));
            if (usePaths && !dropRoot)
                dirInfo.actualRoot.append(QDir(key).dirName()).append(QLatin1Char('/'));
        }

        if (info.isDir()) {
            ec = addDirectory(info.absoluteFilePath(), actualRoot, options, level, 1, addedFiles);
        } else {
            ec = createEntry(info, dirInfo.actualRoot, level);
            if (ec == Zip::Ok) {
                ++dirInfo.filesAdded;
                if (addedFiles)
                    ++(*addedFiles);
            }
        }
        if (ec != Zip::Ok && !skipUnreadable)
            return ec;
    }

    if (usePaths) {
        for (auto it = dirMap.constBegin(); it != dirMap.constEnd(); ++it) {
            if (it.value().filesAdded == 0)
                ec = createEntry(QFileInfo(it.key()), it.value().actualRoot, level);
        }
    }
    return ec;
}

// ---------------------------------------------------------------------------
// Zip

Zip::Zip()
    : d(new ZipPrivate)
{
}

Zip::~Zip()
{
    closeArchive();
    delete d;
}

bool Zip::isOpen() const
{
    return d->device != nullptr;
}

Zip::ErrorCode Zip::createArchive(const QString& filename, bool overwrite)
{
    closeArchive();
    if (filename.isEmpty())
        return FileNotFound;

    const QFileInfo target(filename);
    if (target.exists() && !overwrite)
        return FileExists;
    // The archive is renamed over the old file at the end: never over a device, pipe or folder.
    if (!namesRegularFileOrNothing(filename))
        return OpenFailed;

    d->ownedFile = new QSaveFile(filename);
    // Unbuffered, so that a failed write shows at once: QSaveFile then refuses to commit,
    // whereas a buffer failing to flush at the end would be committed short.
    if (!d->ownedFile->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        delete d->ownedFile;
        d->ownedFile = nullptr;
        return OpenFailed;
    }

    const ErrorCode ec = d->createArchive(d->ownedFile);
    if (ec != Ok)
        closeArchive();
    return ec;
}

Zip::ErrorCode Zip::createArchive(QIODevice* device)
{
    if (!device) {
        qDebug() << "Invalid device.";
        return OpenFailed;
    }
    return d->createArchive(device);
}

Zip::ErrorCode Zip::closeArchive()
{
    const ErrorCode ec = d->closeArchive();
    d->reset();
    return ec;
}

void Zip::setPassword(const QString& pwd)
{
    d->password = pwd;
}

void Zip::clearPassword()
{
    d->password = QString();
}

QString Zip::password() const
{
    return d->password;
}

void Zip::setArchiveComment(const QString& comment)
{
    d->archiveComment = comment;
}

QString Zip::archiveComment() const
{
    return d->archiveComment;
}

Zip::ErrorCode Zip::addDirectory(const QString& path, const QString& root, AddOptions options,
                                 CompressionLevel level, int* addedFiles)
{
    return d->addDirectory(path, root, options, level, 0, addedFiles);
}

Zip::ErrorCode Zip::addDirectory(const QString& path, const QString& root, CompressionLevel level)
{
    return addDirectory(path, root, KeepRelativePaths, level, nullptr);
}

Zip::ErrorCode Zip::addDirectory(const QString& path, CompressionLevel level)
{
    return addDirectory(path, QString(), KeepRelativePaths, level, nullptr);
}

Zip::ErrorCode Zip::addDirectoryContents(const QString& path, const QString& root,
                                         CompressionLevel level)
{
    return addDirectory(path, root, DropPaths, level, nullptr);
}

Zip::ErrorCode Zip::addDirectoryContents(const QString& path, CompressionLevel level)
{
    return addDirectory(path, QString(), DropPaths, level, nullptr);
}

Zip::ErrorCode Zip::addFiles(const QStringList& paths, const QString& root, AddOptions options,
                             CompressionLevel level, int* addedFiles)
{
    return d->addFiles(paths, root, options, level, addedFiles);
}

Zip::ErrorCode Zip::addFiles(const QStringList& paths, const QString& root, CompressionLevel level)
{
    return addFiles(paths, root, KeepRelativePaths, level, nullptr);
}

Zip::ErrorCode Zip::addFiles(const QStringList& paths, CompressionLevel level)
{
    return addFiles(paths, QString(), KeepRelativePaths, level, nullptr);
}

Zip::ErrorCode Zip::addFile(const QString& path, const QString& root, AddOptions options,
                            CompressionLevel level)
{
    if (path.isEmpty())
        return Ok;
    return addFiles(QStringList() << path, root, options, level, nullptr);
}

Zip::ErrorCode Zip::addFile(const QString& path, const QString& root, CompressionLevel level)
{
    return addFile(path, root, KeepRelativePaths, level);
}

Zip::ErrorCode Zip::addFile(const QString& path, CompressionLevel level)
{
    return addFile(path, QString(), KeepRelativePaths, level);
}

QString Zip::errorText(ErrorCode code)
{
    static const char* const texts[] = {
        QT_TRANSLATE_NOOP("Zip", "ZIP operation completed successfully."),
        QT_TRANSLATE_NOOP("Zip", "Failed to initialize or load zlib library."),
        QT_TRANSLATE_NOOP("Zip", "zlib library error."),
        nullptr, // FileExists has no text of its own
        QT_TRANSLATE_NOOP("Zip", "Unable to create or open file."),
        QT_TRANSLATE_NOOP("Zip", "No archive has been created yet."),
        QT_TRANSLATE_NOOP("Zip", "File or directory does not exist."),
        QT_TRANSLATE_NOOP("Zip", "File read error."),
        QT_TRANSLATE_NOOP("Zip", "File write error."),
        QT_TRANSLATE_NOOP("Zip", "File seek error."),
    };
    const unsigned index = static_cast<unsigned>(code);
    const char* text = index < sizeof(texts) / sizeof(texts[0]) && texts[index]
        ? texts[index]
        : QT_TRANSLATE_NOOP("Zip", "Unknown error.");
    return QCoreApplication::translate("Zip", text);
}
