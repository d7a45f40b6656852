// Extracts an archive with UnZip::extractAll and reports wall time and peak memory;
// can also write a large test archive, or time the refusal of a file that is no archive.
//
//   unzip_bench generate <archive> [MiB] [--stored]   one entry "big.bin" of MiB (default 256)
//   unzip_bench junk <file> [MiB]                     MiB of bytes without an end record
//   unzip_bench extract <archive> <directory>         extractAll, keeping paths
//   unzip_bench open <archive>                        openArchive only
//
// Run generate/junk and extract/open as separate processes: the peak memory is per process.

#include "unzip.h"
#include "zipentry_p.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <sys/resource.h>
#include <zlib.h>

#include <cstdio>
#include <vector>

namespace {

// The process's peak resident size so far, in KiB as getrusage reports it. It never falls, so a
// later reading minus an earlier one is what the work in between added.
long peakKiB()
{
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Half text, half noise, so that deflate has work to do both ways.
void fillChunk(std::vector<unsigned char>& chunk, quint32& state, qint64 offset)
{
    for (size_t i = 0; i < chunk.size(); ++i) {
        // A linear congruential step. Only its top byte is used as noise, so the bytes depend on
        // the seed and on how many bytes were filled before.
        state = state * 1664525u + 1013904223u;
        const qint64 at = offset + qint64(i);
        // The kind of byte switches every 64 KiB of offset. For example, at 27 gives 27 / 65536 =
        // 0, so the byte is the letter 'a' + 1 = 'b'; at 65537 gives 1, so the byte is noise.
        chunk[i] = (at / 65536) % 2 ? (unsigned char)(state >> 24) : (unsigned char)('a' + at % 26);
    }
}

// Fills the fixed part of a local header: the signature, version 20 as needed to extract, the
// fields shared with the central record, and the name length. Bytes it does not write keep what
// the caller's buffer holds.
bool writeLocalHeader(unsigned char* local, const ZipEntryP& entry, const QByteArray& name)
{
    RecordCursor record(local, kLocalHeaderSize);
    record.writeUInt32(kLocalHeaderSignature);
    record.writeUInt16(20);
    writeEntryFields(record, entry, entry.crc32, entry.compressedSize);
    record.writeUInt16(quint16(name.size()));
    return record.ok();
}

bool writeAll(QFile& file, const void* data, qint64 size)
{
    // A short write counts as a failure, and every caller then gives up with exit code 1.
    return file.write(static_cast<const char*>(data), size) == size;
}

// Streams one entry into a new archive, then patches CRC and sizes into its headers.
int generate(const QString& path, qint64 mebibytes, bool stored)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(path));
        return 1;
    }
    const QByteArray name("big.bin");
    ZipEntryP entry;
    // ZIP method 0 stores the bytes as they are; method 8 is deflate.
    entry.method = stored ? 0 : 8;
    writeUInt16LE(entry.dosTime, 0, 0x70E4);
    writeUInt16LE(entry.dosDate, 0, 0x4265);
    // Zeroed, so the CRC, the sizes and the extra-field length start at zero. The header is
    // written with these values first and rewritten over the same bytes once the data is known.
    unsigned char local[kLocalHeaderSize] = {};
    if (!writeLocalHeader(local, entry, name) || !writeAll(file, local, sizeof local)
        || !writeAll(file, name.constData(), name.size()))
        return 1;

    z_stream z = {};
    // Negative window bits give raw deflate without a zlib header or trailer, which is what a ZIP
    // entry holds.
    if (!stored && deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return 1;
    const qint64 total = mebibytes * 1024 * 1024;
    std::vector<unsigned char> chunk(1024 * 1024);
    // Slightly larger than a chunk. The inner loop repeats until the output has room left, so this
    // size only sets how many passes one chunk takes.
    std::vector<unsigned char> out(1024 * 1024 + 1024);
    quint32 state = 1;
    uLong crc = crc32(0L, Z_NULL, 0);
    qint64 compressed = 0;
    for (qint64 done = 0; done < total; done += qint64(chunk.size())) {
        fillChunk(chunk, state, done);
        crc = crc32(crc, chunk.data(), uInt(chunk.size()));
        if (stored) {
            if (!writeAll(file, chunk.data(), qint64(chunk.size())))
                return 1;
            compressed += qint64(chunk.size());
            continue;
        }
        z.next_in = chunk.data();
        z.avail_in = uInt(chunk.size());
        // Finishes on the last chunk. With 256 MiB, the chunk at done = 255 MiB reaches 255 + 1 >=
        // 256.
        const int flush = done + qint64(chunk.size()) >= total ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            deflate(&z, flush);
            const qint64 produced = qint64(out.size() - z.avail_out);
            if (!writeAll(file, out.data(), produced))
                return 1;
            compressed += produced;
        } while (z.avail_out == 0);
    }
    if (!stored)
        deflateEnd(&z);

    // The central directory follows the data directly, and its offset goes into the end record.
    const qint64 centralOffset = file.pos();
    entry.crc32 = quint32(crc);
    entry.compressedSize = quint32(compressed);
    entry.uncompressedSize = quint32(total);
    unsigned char central[kCentralRecordSize] = {};
    RecordCursor record(central, kCentralRecordSize);
    record.writeUInt32(kCentralRecordSignature);
    // Left zero.
    record.skip(2); // version made by
    record.writeUInt16(20);
    writeEntryFields(record, entry, entry.crc32, entry.compressedSize);
    record.writeUInt16(quint16(name.size()));
    unsigned char end[kEndRecordSize] = {};
    RecordCursor endRecord(end, kEndRecordSize);
    endRecord.writeUInt32(kEndRecordSignature);
    endRecord.skip(4); // disk numbers
    // One entry on this disk and one in all.
    endRecord.writeUInt16(1);
    endRecord.writeUInt16(1);
    // The central directory's size: one fixed record plus the 7-byte name.
    endRecord.writeUInt32(quint32(kCentralRecordSize + name.size()));
    endRecord.writeUInt32(quint32(centralOffset));
    // Rebuilt with the real CRC and sizes, then written over the placeholder at offset 0 after the
    // seek below.
    if (!writeLocalHeader(local, entry, name))
        return 1;
    if (!writeAll(file, central, sizeof central) || !writeAll(file, name.constData(), name.size())
        || !writeAll(file, end, sizeof end) || !file.seek(0)
        || !writeAll(file, local, sizeof local))
        return 1;
    std::printf("wrote %s: %lld MiB %s, %lld bytes\n", qPrintable(path), (long long)mebibytes,
                stored ? "stored" : "deflated", (long long)file.size());
    return 0;
}

int junk(const QString& path, qint64 mebibytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    std::vector<unsigned char> chunk(1024 * 1024);
    quint32 state = 7;
    for (qint64 i = 0; i < mebibytes; ++i) {
        fillChunk(chunk, state, i * qint64(chunk.size()));
        for (unsigned char& c : chunk) {
            // With no 'P' byte anywhere, no ZIP signature can start in the file, so the open has
            // the whole file to search in vain.
            if (c == 'P')
                c = 'p'; // no signature anywhere
        }
        if (!writeAll(file, chunk.data(), qint64(chunk.size())))
            return 1;
    }
    return 0;
}

void report(const char* what, UnZip::ErrorCode ec, qint64 ms, long idleKiB)
{
    const long peak = peakKiB();
    std::printf("%s: %s (%d)\nwall time: %lld ms\npeak memory: %ld KiB (idle %ld KiB, +%ld KiB)\n",
                what, qPrintable(UnZip::errorText(ec)), int(ec), (long long)ms, peak, idleKiB,
                peak - idleKiB);
}

int usage()
{
    std::fprintf(stderr,
                 "usage: unzip_bench generate <archive> [MiB] [--stored]\n"
                 "       unzip_bench junk <file> [MiB]\n"
                 "       unzip_bench extract <archive> <directory>\n"
                 "       unzip_bench open <archive>\n");
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2)
        return usage();
    const QString mode = args.at(0);
    const qint64 mebibytes =
        args.size() > 2 && !args.at(2).startsWith("--") ? args.at(2).toLongLong() : 256;

    if (mode == "generate")
        return generate(args.at(1), mebibytes, args.contains("--stored"));
    if (mode == "junk")
        return junk(args.at(1), mebibytes);

    // Built before the idle reading, so its own footprint is not part of the growth reported.
    UnZip zip;
    const long idle = peakKiB();
    QElapsedTimer timer;
    timer.start();
    UnZip::ErrorCode ec = zip.openArchive(args.at(1));
    if (mode == "open") {
        report("open", ec, timer.elapsed(), idle);
        // Always 0: the report line carries the outcome, refusal included.
        return 0;
    }
    if (mode != "extract" || args.size() < 3)
        return usage();
    if (ec == UnZip::Ok)
        ec = zip.extractAll(args.at(2), UnZip::ExtractPaths);
    report("extract", ec, timer.elapsed(), idle);
    return ec == UnZip::Ok ? 0 : 1;
}
