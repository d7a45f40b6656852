// Writes archives with Zip and reports wall time, throughput and peak memory.
//
//   zip_bench tree <directory> <files> <MiB>            a tree of that many files, MiB in total
//   zip_bench add <source> <archive> [level] [password] addDirectory (or addFile) at a level 0-12
//
// Run tree and add as separate processes: the peak memory is per process.

#include "zip.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <sys/resource.h>

#include <cstdio>

namespace {

// Returns ru_maxrss, the largest resident set this process has reached so far. Linux reports it in
// kilobytes, so the value is printed as is. It only grows, so it also counts anything the process
// did before the archive was written.
long peakKiB()
{
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Text in some files, noise in others, so both deflate and store paths have work.
QByteArray fileContent(qint64 size, quint32 seed)
{
    QByteArray data(int(size), Qt::Uninitialized);
    // Unsigned arithmetic wraps modulo 2^32, so the multiply cannot overflow. Neighbouring seeds
    // start from far-apart states, and seed 0 starts at 1.
    quint32 state = seed * 2654435761u + 1;
    // Every third file, meaning seeds 0, 3, 6 and so on, gets random bytes; the others get text.
    const bool noise = seed % 3 == 0;
    for (int i = 0; i < data.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        // The noise path keeps the top byte of the state. The text path keeps the top 5 bits (0 to
        // 31) and adds 6 except at every seventh byte, which gives a small repetitive alphabet
        // that deflates well.
        data[i] = noise ? char(state >> 24) : char('a' + (state >> 27) + (i % 7 == 0 ? 0 : 6));
    }
    return data;
}

int makeTree(const QString& root, int files, qint64 mebibytes)
{
    // Integer division drops the remainder: 100 MiB over 1000 files gives 104857600 / 1000 =
    // 104857 bytes each. qMax keeps a file count of zero from dividing by zero.
    const qint64 perFile = mebibytes * 1024 * 1024 / qMax(files, 1);
    const char* const suffixes[] = {".txt", ".jpg", ".zip", ".bin", ""};
    for (int i = 0; i < files; ++i) {
        // The two moduli spread files over folders, for example i = 100 gives d4/s3. Because 16
        // and 97 share no factor, up to 1552 folder pairs occur.
        const QString dir = root + QStringLiteral("/d%1/s%2").arg(i % 16).arg(i % 97);
        // The result of mkpath is not checked; a folder that could not be made surfaces as the
        // open failure below.
        QDir().mkpath(dir);
        QFile file(dir + QStringLiteral("/f%1%2").arg(i).arg(QLatin1String(suffixes[i % 5])));
        const QByteArray data = fileContent(perFile, quint32(i));
        // A short write counts as a failure, and the first failure ends the tree with status 1.
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
            return 1;
        }
    }
    std::printf("tree: %d files, %lld bytes each\n", files, perFile);
    return 0;
}

// For a single file this returns its size, and a path that does not exist gives 0. For a folder it
// sums regular files at every depth and skips symlinks.
qint64 sourceBytes(const QString& source)
{
    if (!QFileInfo(source).isDir())
        return QFileInfo(source).size();
    qint64 total = 0;
    QDirIterator it(source, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

int add(const QString& source, const QString& archive, int level, const QString& password)
{
    // The size is taken before the timer starts, so walking the source is not timed.
    const qint64 bytes = sourceBytes(source);
    QElapsedTimer timer;
    timer.start();
    Zip zip;
    zip.setPassword(password);
    Zip::ErrorCode ec = zip.createArchive(archive);
    if (ec == Zip::Ok) {
        const auto zipLevel = Zip::CompressionLevel(level);
        ec = QFileInfo(source).isDir() ? zip.addDirectory(source, zipLevel)
                                       : zip.addFile(source, zipLevel);
    }
    // Close runs even after a failed create or add. Its code replaces ec only when everything
    // before succeeded, so the first error is the one reported.
    const Zip::ErrorCode closed = zip.closeArchive();
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (ec == Zip::Ok)
        ec = closed;
    std::printf("result: %s\n", qPrintable(Zip::errorText(ec)));
    std::printf("input: %lld bytes, archive: %lld bytes\n", bytes, QFileInfo(archive).size());
    // qMax guards a zero elapsed time. For example, 52428800 bytes in 2 s gives 25.0 MiB/s.
    std::printf("time: %.3f s, %.1f MiB/s\n", seconds, bytes / 1048576.0 / qMax(seconds, 1e-9));
    std::printf("peak memory: %ld KiB\n", peakKiB());
    return ec == Zip::Ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // toInt and toLongLong give 0 for non-numbers, so a bad count writes no files and still
    // succeeds.
    if (args.size() >= 5 && args[1] == QLatin1String("tree"))
        return makeTree(args[2], args[3].toInt(), args[4].toLongLong());
    if (args.size() >= 4 && args[1] == QLatin1String("add"))
        return add(args[2], args[3], args.size() > 4 ? args[4].toInt() : int(Zip::AutoBySuffix),
                   args.size() > 5 ? args[5] : QString());
    std::fprintf(stderr,
                 "usage: zip_bench tree <directory> <files> <MiB>\n"
                 "       zip_bench add <source> <archive> [level] [password]\n");
    // Status 2 marks a usage error, apart from the 1 that means a failed run.
    return 2;
}
