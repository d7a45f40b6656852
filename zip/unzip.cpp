#include "unzip.h"
#include "unzip_p.h"

#include "crc32_p.h"
#include "endrecordsearch_p.h"
#include "outputfile_p.h"
#include "platform_p.h"
#include "zipcrypto_p.h"
#include "zippaths.h"
#include "ziptime.h"
#include "ziptime_p.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QVector>

#include <zlib.h>

#include <algorithm>
#include <memory>

// ---------------------------------------------------------------------------
// UnzipPrivate: opening, from the end record to the central directory and its entries

UnzipPrivate::UnzipPrivate()
    : headerBytes(reinterpret_cast<unsigned char*>(inputBuffer))
    , crcTable(reinterpret_cast<const quint32*>(get_crc_table()))
{
}

// Tests the positions below size - 22 from the highest down to 0, reading the
// device in blocks (each block overlaps the next by three bytes).
UnZip::ErrorCode UnzipPrivate::findEndRecord(qint64 size, qint64* position)
{
    const qint64 highest = size - kEndRecordSize - 1;
    if (highest < 0)
        return UnZip::InvalidArchive;

    qint64 blockEnd = highest + 4;
    for (;;) {
        const qint64 blockStart = std::max<qint64>(0, blockEnd - kEndRecordSearchBlockSize);
        const qint64 length = blockEnd - blockStart;
        if (!device->seek(blockStart))
            return UnZip::SeekFailed;
        if (device->read(inputBuffer, length) != length)
            return UnZip::InvalidArchive;

        const qint64 found = lastSignatureIn(headerBytes, length, kEndRecordSignature);
        if (found >= 0) {
            *position = blockStart + found;
            return UnZip::Ok;
        }
        if (blockStart == 0)
            return UnZip::InvalidArchive;
        blockEnd = blockStart + 3;
    }
}

UnZip::ErrorCode UnzipPrivate::readEndRecordComment(quint16 length)
{
    if (device->read(outputBuffer, length) != length)
        return UnZip::ReadFailed;
    // The comment ends at its first zero byte, as a C string would; what follows is not shown.
    archiveComment = QString::fromUtf8(outputBuffer, int(qstrnlen(outputBuffer, length)));
    return UnZip::Ok;
}

UnZip::ErrorCode UnzipPrivate::seekToCentralDirectory()
{
    const qint64 size = device->size();
    if (size < kEndRecordSize)
        return UnZip::InvalidArchive;

    qint64 position = size - kEndRecordSize;
    if (!device->seek(position))
        return UnZip::SeekFailed;
    if (device->read(inputBuffer, kEndRecordSize) != kEndRecordSize)
        return UnZip::ReadFailed;

    if (!hasSignature(headerBytes, kEndRecordSignature)) {
        const UnZip::ErrorCode ec = findEndRecord(size, &position);
        if (ec != UnZip::Ok)
            return ec;
        if (!device->seek(position))
            return UnZip::SeekFailed;
        if (device->read(inputBuffer, kEndRecordSize) != kEndRecordSize)
            return UnZip::ReadFailed;
    }

    endRecordOffset = quint64(position);
    RecordCursor record(headerBytes, kEndRecordSize, EndRecordField::TotalEntries);
    centralDirEntryCount = record.readUInt16();
    record.skip(4); // central directory size
    centralDirOffset = record.readUInt32();
    const quint16 commentLength = record.readUInt16();

    if (commentLength != 0) {
        const UnZip::ErrorCode ec = readEndRecordComment(commentLength);
        if (ec != UnZip::Ok)
            return ec;
    }

    if (!device->seek(centralDirOffset))
        return UnZip::SeekFailed;
    return UnZip::Ok;
}

namespace {

// "45" reads as "4.5"; any other number of digits stays as it is.
QString pkzipVersionText(unsigned char version)
{
    QString text = QString::number(version);
    if (text.size() == 2)
        text.insert(1, QLatin1Char('.'));
    return text;
}

// General purpose bit 11: the name and the comment are UTF-8; without it they are Latin-1.
QString decodeText(const char* bytes, int length, const unsigned char flagBytes[2])
{
    if (flagBytes[1] & 0x08)
        return QString::fromUtf8(bytes, length);
    return QString::fromLatin1(bytes, length);
}

// Passes over a few bytes of the archive. A file's seek drops what its buffer holds and
// costs a system call; the bytes skipped are mostly in that buffer already.
bool skipForward(QIODevice* device, qint64 length)
{
    const qint64 start = device->pos();
    char scratch[1024];
    qint64 done = 0;
    while (done < length) {
        const qint64 got = device->read(scratch, std::min<qint64>(sizeof scratch, length - done));
        if (got <= 0)
            return device->seek(start + length);
        done += got;
    }
    return true;
}

} // namespace

UnZip::ErrorCode UnzipPrivate::parseCentralDirectoryRecord()
{
    // The signature is in the buffer already: the rest of the fixed part goes behind it.
    constexpr int restLength = kCentralRecordSize - CentralRecordField::VersionMadeBy;
    if (device->read(inputBuffer + CentralRecordField::VersionMadeBy, restLength) != restLength)
        return UnZip::ReadFailed;

    auto entry = std::make_unique<ZipEntryP>();
    RecordCursor record(headerBytes, kCentralRecordSize, CentralRecordField::VersionMadeBy);
    entry->versionMadeBy = record.readUInt16();
    const unsigned char versionNeeded = record.readUInt8();
    record.skip(1);
    readEntryFields(record, entry.get());
    const quint16 nameLength = record.readUInt16();
    const quint16 extraLength = record.readUInt16();
    const quint16 commentLength = record.readUInt16();
    record.skip(4); // disk number start, internal attributes
    entry->externalAttributes = record.readUInt32();
    entry->localHeaderOffset = record.readUInt32();
    entry->nameLength = nameLength;

    bool skip = false;
    if (entry->method != 0 && entry->method != 8) {
        qDebug() << "Unsupported compression method. Skipping file.";
        skip = true;
    } else if (nameLength == 0) {
        qDebug() << "Skipping file with no name.";
        skip = true;
    }

    if (device->read(outputBuffer, nameLength) != nameLength)
        return UnZip::ReadFailed;
    const QString name = decodeText(outputBuffer, nameLength, entry->flagBytes);

    if (!skip && versionNeeded > 20) {
        qDebug() << QString::fromLatin1("Unsupported PKZip version (%1). Skipping file: %2")
                        .arg(pkzipVersionText(versionNeeded), name);
        skip = true;
    }

    if (skip) {
        ++skippedEntryCount;
        if (!skipForward(device, extraLength + commentLength))
            return UnZip::SeekFailed;
        return UnZip::Ok;
    }

    if (extraLength != 0 && !skipForward(device, extraLength))
        return UnZip::SeekFailed;
    if (commentLength != 0) {
        if (device->read(outputBuffer, commentLength) != commentLength)
            return UnZip::ReadFailed;
        entry->comment = decodeText(outputBuffer, commentLength, entry->flagBytes);
    }

    if (!entries)
        entries = new QMap<QString, ZipEntryP*>;
    // A later record with the same name replaces the earlier one.
    delete entries->value(name, nullptr);
    entries->insert(name, entry.release());
    return UnZip::Ok;
}

namespace {

// Offsets are 32-bit without ZIP64, which this reader does not read: no entry's header or
// data reaches past 4 GiB.
constexpr quint64 kZip32End = quint64(1) << 32;

} // namespace

// Entries whose records overlap each other or the central directory let the same bytes
// be extracted many times over (a zip bomb of overlapping entries). Sorted by offset, each
// entry has to fit before the next record, the end record and 4 GiB: its header, name and
// data at least here, and the data with its real start once the local header is read
// (dataBound).
bool UnzipPrivate::assignDataBounds(quint64 centralDirEnd)
{
    QVector<ZipEntryP*> sorted;
    sorted.reserve(entries->size());
    for (ZipEntryP* entry : qAsConst(*entries))
        sorted.append(entry);
    std::sort(sorted.begin(), sorted.end(), [](const ZipEntryP* a, const ZipEntryP* b) {
        return a->localHeaderOffset < b->localHeaderOffset;
    });

    const quint64 centralDirStart = centralDirOffset;
    for (int i = 0; i < sorted.size(); ++i) {
        ZipEntryP* entry = sorted.at(i);
        const quint64 start = entry->localHeaderOffset;
        if (start >= centralDirStart && start < centralDirEnd)
            return false;
        quint64 bound = std::min(kZip32End, endRecordOffset);
        if (i + 1 < sorted.size())
            bound = std::min<quint64>(bound, sorted.at(i + 1)->localHeaderOffset);
        if (start < centralDirStart)
            bound = std::min(bound, centralDirStart);
        if (start + kLocalHeaderSize + entry->nameLength + entry->compressedSize > bound)
            return false;
        entry->dataBound = bound;
    }
    return true;
}

// A directory without a single record, where the end record promised entries, is
// damaged; so is one whose entries overlap.
UnZip::ErrorCode UnzipPrivate::checkCentralDirectory(quint64 centralDirEnd)
{
    const bool empty = !entries && skippedEntryCount == 0;
    if (!empty && (!entries || assignDataBounds(centralDirEnd)))
        return UnZip::Ok;
    closeArchive();
    qDebug() << "Corrupted or invalid zip archive. Closing.";
    return UnZip::Corrupted;
}

namespace {

// Only a regular file, or a link to one, is opened for reading: opening a FIFO waits for a
// writer, and a device or a folder holds no archive.
bool namesRegularFile(const QString& name)
{
    return QFileInfo(name).isFile();
}

// Opens a device that is not open yet. A file is judged by its name before it is opened.
bool takeForReading(QIODevice* device)
{
    if (device->isOpen())
        return true;
    const auto* file = qobject_cast<const QFile*>(device);
    if (file && !namesRegularFile(file->fileName()))
        return false;
    return device->open(QIODevice::ReadOnly);
}

} // namespace

UnZip::ErrorCode UnzipPrivate::openArchive(QIODevice* dev)
{
    if (!takeForReading(dev)) {
        qDebug() << "Unable to open device for reading";
        return UnZip::OpenFailed;
    }

    device = dev;
    if (device != ownedFile)
        connect(device, SIGNAL(destroyed(QObject*)), this, SLOT(deviceDestroyed(QObject*)));

    UnZip::ErrorCode ec = seekToCentralDirectory();
    if (ec != UnZip::Ok) {
        closeArchive();
        return ec;
    }
    if (centralDirEntryCount == 0)
        return UnZip::Ok;

    // The end record's count does not bound the walk: records run until another signature.
    for (;;) {
        if (device->read(inputBuffer, 4) != 4) {
            if (entries) {
                ec = checkCentralDirectory(quint64(device->size()));
                if (ec != UnZip::Ok)
                    return ec;
                qDebug() << "Corrupted zip archive. Some files might be extracted.";
                return UnZip::PartiallyCorrupted;
            }
            closeArchive();
            qDebug() << "Corrupted or invalid zip archive. Closing.";
            return UnZip::Corrupted;
        }
        if (!hasSignature(headerBytes, kCentralRecordSignature))
            return checkCentralDirectory(quint64(device->pos()) - 4);
        ec = parseCentralDirectoryRecord();
        if (ec != UnZip::Ok) {
            closeArchive();
            return ec;
        }
    }
}

void UnzipPrivate::do_closeArchive()
{
    skipEncryptedEntries = false;
    if (entries) {
        qDeleteAll(*entries);
        delete entries;
        entries = nullptr;
    }
    device = nullptr;
    delete ownedFile;
    ownedFile = nullptr;
    centralDirOffset = 0;
    endRecordOffset = 0;
    centralDirEntryCount = 0;
    skippedEntryCount = 0;
    archiveComment.clear();
}

void UnzipPrivate::closeArchive()
{
    if (!device)
        return;
    if (device != ownedFile)
        disconnect(device, nullptr, this, nullptr);
    do_closeArchive();
}

void UnzipPrivate::deviceDestroyed(QObject*)
{
    qDebug() << "Unexpected device destruction detected.";
    do_closeArchive();
}

// ---------------------------------------------------------------------------
// UnzipPrivate: one entry's data, from its local header to the decoded bytes

namespace {

// A file's seek costs a system call even to where it stands, as after the entry that
// precedes in the archive.
bool seekTo(QIODevice* device, qint64 position)
{
    return device->pos() == position || device->seek(position);
}

// The local header repeats the central record's flags, method, time and date, and its CRC
// and sizes too unless a data descriptor carries them.
bool sameEntryFields(const ZipEntryP& local, const ZipEntryP& central)
{
    const bool same = local.method == central.method
        && std::equal(local.flagBytes, local.flagBytes + 2, central.flagBytes)
        && std::equal(local.dosTime, local.dosTime + 2, central.dosTime)
        && std::equal(local.dosDate, local.dosDate + 2, central.dosDate);
    if (!same || central.hasDataDescriptor())
        return same;
    return local.crc32 == central.crc32 && local.compressedSize == central.compressedSize
        && local.uncompressedSize == central.uncompressedSize;
}

} // namespace

// The descriptor's signature is optional: without it the first four bytes are the CRC-32.
UnZip::ErrorCode UnzipPrivate::checkDataDescriptor(const ZipEntryP& entry)
{
    if (!device->seek(device->pos() + entry.compressedSize))
        return UnZip::SeekFailed;
    if (device->read(outputBuffer, 4) != 4)
        return UnZip::ReadFailed;

    const auto* descriptor = reinterpret_cast<const unsigned char*>(outputBuffer);
    const bool withSignature = hasSignature(descriptor, kDataDescriptorSignature);
    const int start = withSignature ? DataDescriptorField::Crc32 : 0;
    const int length = start + kDataDescriptorSize - DataDescriptorField::Crc32;
    if (device->read(outputBuffer + 4, length - 4) != length - 4)
        return UnZip::ReadFailed;

    RecordCursor record(descriptor, length, start);
    const bool consistent = record.readUInt32() == entry.crc32
        && record.readUInt32() == entry.compressedSize
        && record.readUInt32() == entry.uncompressedSize;
    return consistent ? UnZip::Ok : UnZip::InconsistentHeaders;
}

UnZip::ErrorCode UnzipPrivate::parseLocalHeaderRecord(const QString& path, const ZipEntryP& entry)
{
    if (!seekTo(device, entry.localHeaderOffset))
        return UnZip::SeekFailed;
    if (device->read(inputBuffer, 4) != 4)
        return UnZip::ReadFailed;
    if (!hasSignature(headerBytes, kLocalHeaderSignature))
        return UnZip::InvalidArchive;

    constexpr int restLength = kLocalHeaderSize - LocalHeaderField::VersionNeeded;
    if (device->read(inputBuffer + LocalHeaderField::VersionNeeded, restLength) != restLength)
        return UnZip::ReadFailed;

    ZipEntryP local;
    RecordCursor record(headerBytes, kLocalHeaderSize, LocalHeaderField::Flags);
    readEntryFields(record, &local);
    const quint16 nameLength = record.readUInt16();
    const quint16 extraLength = record.readUInt16();
    if (!sameEntryFields(local, entry))
        return UnZip::InconsistentHeaders;
    if (nameLength == 0)
        return UnZip::InconsistentHeaders;

    if (device->read(outputBuffer, nameLength) != nameLength)
        return UnZip::ReadFailed;
    if (decodeText(outputBuffer, nameLength, entry.flagBytes) != path) {
        qDebug() << "Filename in local header mismatches.";
        return UnZip::InconsistentHeaders;
    }

    if (extraLength != 0 && !skipForward(device, extraLength))
        return UnZip::SeekFailed;

    entry.dataOffset = quint64(device->pos());
    // Data that runs into the next record overlaps it; past the end record or 4 GiB it is
    // no data of this archive (see assignDataBounds).
    if (entry.dataOffset + quint64(entry.compressedSize) > entry.dataBound)
        return UnZip::Corrupted;

    if (!entry.hasDataDescriptor())
        return UnZip::Ok;
    return checkDataDescriptor(entry);
}

bool UnzipPrivate::testKeys(const ZipEntryP& entry, quint32* keys)
{
    return decryptHeaderCheckByte(keys, crcTable, headerBytes) == encryptionCheckByte(entry);
}

UnZip::ErrorCode UnzipPrivate::testPassword(quint32* keys, const ZipEntryP& entry)
{
    // Too small to hold the encryption header: never read past the entry.
    if (entry.compressedSize < quint32(kEncryptionHeaderSize))
        return UnZip::Corrupted;
    if (device->read(inputBuffer, kEncryptionHeaderSize) != kEncryptionHeaderSize)
        return UnZip::Corrupted;
    initKeys(password, keys, crcTable);
    return testKeys(entry, keys) ? UnZip::Ok : UnZip::SkipEntry;
}

// Checks the local header (once), positions the archive at the entry's data and tests
// the password: everything that needs none of the data itself.
UnZip::ErrorCode UnzipPrivate::startEntryData(const QString& path, const ZipEntryP& entry,
                                              EntryData* data)
{
    if (!entry.localHeaderChecked) {
        const UnZip::ErrorCode ec = parseLocalHeaderRecord(path, entry);
        if (ec != UnZip::Ok)
            return ec;
        entry.localHeaderChecked = true;
    }

    if (!seekTo(device, entry.dataOffset))
        return UnZip::SeekFailed;

    data->size = entry.compressedSize;
    data->encrypted = entry.isEncrypted();
    if (data->encrypted) {
        const UnZip::ErrorCode ec = testPassword(data->keys, entry);
        if (ec != UnZip::Ok) {
            qDebug() << QString::fromLatin1("Unable to decrypt %1").arg(path);
            return ec;
        }
        data->size -= kEncryptionHeaderSize;
    }
    // No data to decode: it is good only as an empty file.
    if (data->size == 0 && (entry.crc32 != 0 || entry.uncompressedSize != 0))
        return UnZip::Corrupted;
    return UnZip::Ok;
}

namespace {

// Bytes asked by the next read of an entry's data: whole buffers, then the rest, never
// past the entry's last byte.
qint64 nextReadSize(quint32 size, quint32 done)
{
    return std::min<qint64>(kZipBufferSize, qint64(size) - done);
}

// Ends an inflate stream on every way out of the function that started it.
struct InflateStreamGuard
{
    z_stream* stream;
    ~InflateStreamGuard() { inflateEnd(stream); }
};

} // namespace

UnZip::ErrorCode UnzipPrivate::storeFile(quint32 size, quint32* keys, quint32& crc,
                                         QIODevice* outDevice, UnZip::ExtractionOptions options,
                                         quint32 outputLimit, quint64& produced)
{
    auto* data = reinterpret_cast<unsigned char*>(inputBuffer);
    quint32 done = 0;
    while (done < size) {
        const qint64 got = device->read(inputBuffer, nextReadSize(size, done));
        if (got < 0)
            return UnZip::ReadFailed;
        if (got == 0)
            return UnZip::Ok; // a truncated archive fails the length comparison
        // More data than the declared size is a damaged entry, not more output.
        if (qint64(done) + got > outputLimit)
            return UnZip::Corrupted;
        if (keys)
            decryptBytes(keys, crcTable, data, got);
        crc = updateCrc32(crc, data, got);
        if (!(options & UnZip::VerifyOnly) && outDevice->write(inputBuffer, got) != got)
            return UnZip::WriteFailed;
        done += quint32(got);
        produced = done;
    }
    return UnZip::Ok;
}

UnZip::ErrorCode UnzipPrivate::inflateFile(quint32 compressedSize, quint32* keys, quint32& crc,
                                           QIODevice* outDevice, UnZip::ExtractionOptions options,
                                           quint32 outputLimit, quint64& produced)
{
    z_stream zstr = {};
    if (inflateInit2(&zstr, -MAX_WBITS) != Z_OK)
        return UnZip::ZlibError;
    const InflateStreamGuard guard{&zstr};

    auto* input = reinterpret_cast<unsigned char*>(inputBuffer);
    auto* output = reinterpret_cast<unsigned char*>(outputBuffer);
    quint32 done = 0;
    for (;;) {
        // The entry's bytes are used up and the stream goes on: it is damaged, and the
        // bytes that follow belong to other records.
        if (done == compressedSize)
            return UnZip::Corrupted;
        const qint64 got = device->read(inputBuffer, nextReadSize(compressedSize, done));
        if (got < 0)
            return UnZip::ReadFailed;
        if (got == 0)
            return UnZip::Ok; // a truncated archive fails the length comparison
        done += quint32(got);
        if (keys)
            decryptBytes(keys, crcTable, input, got);

        zstr.next_in = input;
        zstr.avail_in = uInt(got);
        // With the entry's last bytes in, a stream that ends in this call needs no window:
        // zlib then neither allocates one nor copies the output into it.
        const int flush = done == compressedSize ? Z_FINISH : Z_NO_FLUSH;
        int zret;
        do {
            zstr.next_out = output;
            zstr.avail_out = kZipBufferSize;
            zret = inflate(&zstr, flush);
            if (zret == Z_NEED_DICT || zret == Z_DATA_ERROR)
                return UnZip::Corrupted;
            if (zret == Z_MEM_ERROR)
                return UnZip::ZlibError;
            const qint64 count = kZipBufferSize - zstr.avail_out;
            produced += quint64(count);
            // Inflating past the declared size stops here: the entry is damaged.
            if (produced > outputLimit)
                return UnZip::Corrupted;
            if (!(options & UnZip::VerifyOnly) && outDevice->write(outputBuffer, count) != count)
                return UnZip::WriteFailed;
            crc = updateCrc32(crc, output, count);
        } while (zstr.avail_out == 0);

        if (zret == Z_STREAM_END)
            return UnZip::Ok;
    }
}

UnZip::ErrorCode UnzipPrivate::decodeEntryData(const ZipEntryP& entry, EntryData* data,
                                               QIODevice* outDevice,
                                               UnZip::ExtractionOptions options)
{
    if (data->size == 0)
        return UnZip::Ok;

    quint32 crc = quint32(::crc32(0L, Z_NULL, 0));
    quint32* keys = data->encrypted ? data->keys : nullptr;
    quint64 produced = 0;
    const UnZip::ErrorCode ec = entry.method == 0
        ? storeFile(data->size, keys, crc, outDevice, options, entry.uncompressedSize, produced)
        : inflateFile(data->size, keys, crc, outDevice, options, entry.uncompressedSize, produced);
    if (ec != UnZip::Ok)
        return ec;
    // Data of another length than recorded is damaged, even when its CRC holds.
    const bool intact = produced == entry.uncompressedSize && crc == entry.crc32;
    return intact ? UnZip::Ok : UnZip::Corrupted;
}

UnZip::ErrorCode UnzipPrivate::extractFile(const QString& path, const ZipEntryP& entry,
                                           QIODevice* outDevice, UnZip::ExtractionOptions options)
{
    EntryData data;
    const UnZip::ErrorCode ec = startEntryData(path, entry, &data);
    if (ec != UnZip::Ok)
        return ec;
    return decodeEntryData(entry, &data, outDevice, options);
}

// ---------------------------------------------------------------------------
// UnzipPrivate: placing entries in a directory tree

namespace {

constexpr bool kNativeWindowsPaths =
#ifdef Q_OS_WIN
    true;
#else
    false;
#endif

} // namespace

// The entry's local wall-clock time, read in the zone as it was when the extraction began:
// looking the zone up costs system calls, too many to repeat for every file.
bool UnzipPrivate::setEntryTime(int fd, const ZipEntryP& entry)
{
    ZipLocalTime local;
    if (!zipDosToLocalTime(entry.dosDate, entry.dosTime, &local))
        return false;
    if (!timeZoneKnown)
        timeZoneKnown = zipTimeZoneNow(&timeZone) != 0;
    return timeZoneKnown && zipSetLastWriteTimeOf(fd, &local, &timeZone) != 0;
}

// Decodes the entry into the new file open on `fd`, gives it the entry's time and closes it.
UnZip::ErrorCode UnzipPrivate::writeEntryFile(int fd, const QString& outputPath,
                                              const ZipEntryP& entry, EntryData* data,
                                              UnZip::ExtractionOptions options)
{
    OutputFile outFile(fd);
    UnZip::ErrorCode ec = decodeEntryData(entry, data, &outFile, options);
    // Through the open file, once its data is out: reopening it by name costs two calls more.
    if (!setEntryTime(fd, entry))
        qDebug()
            << QString::fromLatin1("Unable to set last modified time on file: %1").arg(outputPath);
    // A full disk may show only when the file is closed: it counts as written only after.
    if (!outFile.closeFile() && ec == UnZip::Ok)
        ec = UnZip::WriteFailed;
    return ec;
}

// A new name is written directly. A file, link or special file already there is never
// written into: the entry goes to a new file beside it, which takes its name only once the
// entry has proved good, so that any failure leaves it as it was and nothing linked to it is
// written through.
UnZip::ErrorCode UnzipPrivate::writeOutputFile(const QString& outputPath, const ZipEntryP& entry,
                                               EntryData* data, UnZip::ExtractionOptions options)
{
    int fd = -1;
    QString writtenPath = outputPath;
    int opened = openOutputFile(outputPath, entry, &fd);
    if (opened == ZIP_OUTPUT_EXISTS)
        opened = openReplacementFile(outputPath, entry, &fd, &writtenPath);
    // A folder or (on Windows) a device in the file's place can be neither written nor replaced.
    if (opened != ZIP_OUTPUT_OPENED) {
        qDebug() << QString::fromLatin1("Unable to open %1 for writing").arg(outputPath);
        return UnZip::OpenFailed;
    }

    UnZip::ErrorCode ec = writeEntryFile(fd, outputPath, entry, data, options);
    // A file that cannot be replaced (on Windows, one that a running program holds) counts as
    // one that cannot be opened for writing, as when it was written in place.
    if (ec == UnZip::Ok && writtenPath != outputPath && !replaceFile(writtenPath, outputPath)) {
        qDebug() << QString::fromLatin1("Unable to open %1 for writing").arg(outputPath);
        ec = UnZip::OpenFailed;
    }
    if (ec != UnZip::Ok && !QFile::remove(writtenPath))
        qDebug() << QString::fromLatin1("Unable to remove corrupted file: %1").arg(writtenPath);
    return ec;
}

void UnzipPrivate::startExtraction()
{
    plainFolders.clear();
    timeZoneKnown = false;
}

// Every folder below the target that an entry enters and that exists already must be a
// folder and not a link, which would lead the extraction out of the target. Each folder
// is looked at once per extraction; those still missing are made as real folders.
bool UnzipPrivate::foldersFreeOfLinks(const QString& target, const QString& folder)
{
    if (plainFolders.contains(folder))
        return true;
    if (!folder.startsWith(target))
        return false;
    QString path = target;
    const QStringList parts = folder.mid(target.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        if (!path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
        path += part;
        if (plainFolders.contains(path))
            continue;
        const int kind = pathKind(path);
        if (kind == ZIP_PATH_LINK)
            return false;
        if (kind != ZIP_PATH_FOLDER)
            return true; // missing (created below) or a file in the way (creation fails)
        plainFolders.insert(path);
    }
    return true;
}

bool UnzipPrivate::createDirectory(const QString& path)
{
    // Already seen to be a real folder in this extraction.
    if (plainFolders.contains(path))
        return true;
    QDir dir(path);
    if (dir.exists() || dir.mkpath(path))
        return true;
    qDebug() << QString::fromLatin1("Unable to create directory: %1").arg(path);
    return false;
}

UnZip::ErrorCode UnzipPrivate::extractDirectoryEntry(const QString& path, const QDir& dir)
{
    const QString target = dir.absolutePath();
    const QString directory = target + QLatin1Char('/') + QDir::cleanPath(path);
    if (!isPathConfined(directory, target, true, kNativeWindowsPaths))
        return UnZip::InvalidArchive;
    // A link on the way is no fault of the archive: the folder cannot be made there.
    if (!foldersFreeOfLinks(target, QDir::cleanPath(directory)))
        return UnZip::CreateDirFailed;
    if (!createDirectory(directory)) {
        qDebug() << QString::fromLatin1("Unable to create directory: %1").arg(directory);
        return UnZip::CreateDirFailed;
    }
    return UnZip::Ok;
}

UnZip::ErrorCode UnzipPrivate::extractFileEntry(const QString& path, const ZipEntryP& entry,
                                                const QDir& dir, UnZip::ExtractionOptions options)
{
    const QString target = dir.absolutePath();
    const int pos = path.lastIndexOf(QLatin1Char('/'));
    const bool keepsDirectoryPart = pos >= 1 && !(options & UnZip::SkipPaths);

    QString outputDir = target;
    QString fileName = path;
    if (pos >= 1) {
        fileName = path.mid(pos + 1);
        if (keepsDirectoryPart)
            outputDir = target + QLatin1Char('/') + QDir::cleanPath(path.left(pos));
    }
    const QString outputPath = outputDir + QLatin1Char('/') + fileName;

    // Reject entries that resolve outside the target directory (path traversal).
    if (!isPathConfined(outputPath, target, false, kNativeWindowsPaths))
        return UnZip::InvalidArchive;
    const QString cleanedPath = QDir::cleanPath(outputPath);
    if (!foldersFreeOfLinks(target, cleanedPath.left(cleanedPath.lastIndexOf(QLatin1Char('/')))))
        return UnZip::CreateDirFailed;

    if (keepsDirectoryPart && !createDirectory(outputDir)) {
        qDebug() << QString::fromLatin1("Unable to create directory: %1").arg(outputDir);
        return UnZip::CreateDirFailed;
    }
    if (!(options & UnZip::NoOutputDirCreation) && !createDirectory(outputDir)) {
        qDebug() << QString::fromLatin1("Unable to create output directory %1").arg(outputDir);
        return UnZip::CreateDirFailed;
    }

    // Whatever can fail without decoding data fails before a file is created.
    EntryData data;
    const UnZip::ErrorCode ec = startEntryData(path, entry, &data);
    if (ec != UnZip::Ok)
        return ec;
    return writeOutputFile(outputPath, entry, &data, options);
}

UnZip::ErrorCode UnzipPrivate::extractFile(const QString& path, const ZipEntryP& entry,
                                           const QDir& dir, UnZip::ExtractionOptions options)
{
    if (path.endsWith(QLatin1Char('/'))) {
        if (options & (UnZip::VerifyOnly | UnZip::SkipPaths))
            return UnZip::Ok;
        return extractDirectoryEntry(path, dir);
    }
    if (options & UnZip::VerifyOnly)
        return extractFile(path, entry, static_cast<QIODevice*>(nullptr), options);
    return extractFileEntry(path, entry, dir, options);
}

UnZip::ErrorCode UnzipPrivate::extractNamedFile(const QString& name, const QDir& dir,
                                                UnZip::ExtractionOptions options)
{
    const auto it = entries->constFind(name);
    if (it == entries->constEnd())
        return UnZip::FileNotFound;
    return extractFile(it.key(), *it.value(), dir, options);
}

// ---------------------------------------------------------------------------
// UnZip

UnZip::UnZip()
    : d(new UnzipPrivate)
{
}

UnZip::~UnZip()
{
    closeArchive();
    delete d;
}

bool UnZip::isOpen() const
{
    return d->device != nullptr;
}

UnZip::ErrorCode UnZip::openArchive(const QString& filename)
{
    closeArchive();
    if (!QFile::exists(filename))
        return FileNotFound;
    if (!namesRegularFile(filename))
        return OpenFailed;
    d->ownedFile = new QFile(filename);
    if (!d->ownedFile->open(QIODevice::ReadOnly)) {
        delete d->ownedFile;
        d->ownedFile = nullptr;
        return OpenFailed;
    }
    return d->openArchive(d->ownedFile);
}

UnZip::ErrorCode UnZip::openArchive(QIODevice* device)
{
    closeArchive();
    if (!device) {
        qDebug() << "Invalid device.";
        return InvalidDevice;
    }
    return d->openArchive(device);
}

void UnZip::closeArchive()
{
    d->closeArchive();
}

QString UnZip::archiveComment() const
{
    return d->archiveComment;
}

QString UnZip::errorText(ErrorCode code)
{
    static const char* const texts[] = {
        QT_TRANSLATE_NOOP("UnZip", "ZIP operation completed successfully."),
        QT_TRANSLATE_NOOP("UnZip", "Failed to initialize or load zlib library."),
        QT_TRANSLATE_NOOP("UnZip", "zlib library error."),
        QT_TRANSLATE_NOOP("UnZip", "Unable to create or open file."),
        QT_TRANSLATE_NOOP("UnZip", "Partially corrupted archive. Some files might be extracted."),
        QT_TRANSLATE_NOOP("UnZip", "Corrupted archive."),
        QT_TRANSLATE_NOOP("UnZip", "Wrong password."),
        // "created" although the reader opens: the library's wording, the same as the writer's.
        QT_TRANSLATE_NOOP("UnZip", "No archive has been created yet."),
        QT_TRANSLATE_NOOP("UnZip", "File or directory does not exist."),
        QT_TRANSLATE_NOOP("UnZip", "File read error."),
        QT_TRANSLATE_NOOP("UnZip", "File write error."),
        QT_TRANSLATE_NOOP("UnZip", "File seek error."),
        QT_TRANSLATE_NOOP("UnZip", "Unable to create a directory."),
        QT_TRANSLATE_NOOP("UnZip", "Invalid device."),
        QT_TRANSLATE_NOOP("UnZip", "Invalid or incompatible zip archive."),
        QT_TRANSLATE_NOOP("UnZip", "Inconsistent headers. Archive might be corrupted."),
    };
    const unsigned index = static_cast<unsigned>(code);
    const char* text = index < sizeof(texts) / sizeof(texts[0])
        ? texts[index]
        : QT_TRANSLATE_NOOP("UnZip", "Unknown error.");
    return QCoreApplication::translate("UnZip", text);
}

void UnZip::setPassword(const QString& password)
{
    d->password = password;
}

bool UnZip::contains(const QString& file) const
{
    return d->entries && d->entries->contains(file);
}

QStringList UnZip::fileList() const
{
    return d->entries ? d->entries->keys() : QStringList();
}

QList<UnZip::ZipEntry> UnZip::entryList() const
{
    QList<ZipEntry> list;
    if (!d->entries)
        return list;
    for (auto it = d->entries->constBegin(); it != d->entries->constEnd(); ++it) {
        const ZipEntryP* record = it.value();
        ZipEntry entry;
        entry.filename = it.key();
        if (!record->comment.isEmpty())
            entry.comment = record->comment;
        entry.compressedSize = record->compressedSize;
        entry.uncompressedSize = record->uncompressedSize;
        entry.crc32 = record->crc32;
        entry.lastModified = dosToDateTime(record->dosDate, record->dosTime);
        entry.compression = record->method == 0 ? Stored
            : record->method == 8               ? Deflated
                                                : UnknownMethod;
        entry.type = entry.filename.endsWith(QLatin1Char('/')) ? DirectoryEntry : FileEntry;
        entry.encrypted = record->isEncrypted();
        list.append(entry);
    }
    return list;
}

UnZip::ErrorCode UnZip::verifyArchive()
{
    return extractAll(QDir(QString()), VerifyOnly);
}

UnZip::ErrorCode UnZip::extractAll(const QString& dirname, ExtractionOptions options)
{
    return extractAll(QDir(dirname), options);
}

UnZip::ErrorCode UnZip::extractAll(const QDir& dir, ExtractionOptions options)
{
    if (!d->device)
        return NoOpenArchive;
    if (!d->entries)
        return Ok;

    d->startExtraction();
    ErrorCode ec = Ok;
    for (auto it = d->entries->constBegin(); it != d->entries->constEnd(); ++it) {
        const ZipEntryP* entry = it.value();
        if (entry->isEncrypted() && d->skipEncryptedEntries)
            continue;

        ec = d->extractFile(it.key(), *entry, dir, options);
        switch (ec) {
        case Ok:
        case SkipEntry:
            break;
        case SkipAllEncrypted:
            d->skipEncryptedEntries = true;
            break;
        case Corrupted:
            qDebug() << "Corrupted entry" << it.key();
            return ec;
        default:
            return ec;
        }
    }
    return ec;
}

UnZip::ErrorCode UnZip::extractFile(const QString& filename, const QString& dirname,
                                    ExtractionOptions options)
{
    return extractFile(filename, QDir(dirname), options);
}

UnZip::ErrorCode UnZip::extractFile(const QString& filename, const QDir& dir,
                                    ExtractionOptions options)
{
    if (!d->device)
        return NoOpenArchive;
    if (!d->entries)
        return FileNotFound;
    d->startExtraction();
    return d->extractNamedFile(filename, dir, options);
}

UnZip::ErrorCode UnZip::extractFile(const QString& filename, QIODevice* device,
                                    ExtractionOptions options)
{
    if (!d->device)
        return NoOpenArchive;
    if (!d->entries)
        return FileNotFound;
    if (!device)
        return InvalidDevice;
    const auto it = d->entries->constFind(filename);
    if (it == d->entries->constEnd())
        return FileNotFound;
    return d->extractFile(it.key(), *it.value(), device, options);
}

UnZip::ErrorCode UnZip::extractFiles(const QStringList& filenames, const QString& dirname,
                                     ExtractionOptions options)
{
    if (!d->device)
        return NoOpenArchive;
    if (!d->entries)
        return Ok;
    return extractFiles(filenames, QDir(dirname), options);
}

UnZip::ErrorCode UnZip::extractFiles(const QStringList& filenames, const QDir& dir,
                                     ExtractionOptions options)
{
    if (!d->device)
        return NoOpenArchive;
    if (!d->entries)
        return Ok;
    d->startExtraction();
    for (const QString& name : filenames) {
        const ErrorCode ec = d->extractNamedFile(name, dir, options);
        if (ec != Ok && ec != FileNotFound)
            return ec;
    }
    return Ok;
}
