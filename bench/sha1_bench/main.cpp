// Checks a tree of files against a list of SHA-1 digests and reports peak memory, and its growth
// over the program's idle size once the list is read.
//
//   sha1_bench warm <root> <list>   the bootstrapper's own check, fileMatchesSha1, per file
//   sha1_bench bare <root> <list>   a plain QCryptographicHash loop, for reference
//
// The list has one "<digest>  <relative path>" line per file, as sha1sum writes it.

#include "filedigest.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QStringList>

#include <sys/resource.h>

#include <cstdio>
#include <vector>

namespace {

struct Entry
{
    QString path;
    QString digest;
};

long peakKiB()
{
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

bool readList(const QString& listName, const QString& root, std::vector<Entry>* entries)
{
    QFile list(listName);
    if (!list.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    while (!list.atEnd()) {
        const QString line = QString::fromUtf8(list.readLine()).trimmed();
        if (line.size() < 42)
            continue;
        entries->push_back({root + QLatin1Char('/') + line.mid(42), line.left(40)});
    }
    return true;
}

// Large blocks through an unbuffered file: nothing but reading and Qt's SHA-1.
bool bareMatchesSha1(const QString& fileName, const QString& expectedHash)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha1);
    static std::vector<char> block(1 << 20);
    qint64 got = 0;
    while ((got = file.read(block.data(), qint64(block.size()))) > 0)
        hash.addData(block.data(), int(got));
    return got == 0 && QString::fromLatin1(hash.result().toHex()) == expectedHash;
}

int usage()
{
    std::fprintf(stderr, "usage: sha1_bench bare|warm <root> <list>\n");
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 3 || (args.at(0) != "bare" && args.at(0) != "warm"))
        return usage();
    std::vector<Entry> entries;
    if (!readList(args.at(2), args.at(1), &entries)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(args.at(2)));
        return 2;
    }
    const long idle = peakKiB();
    const bool bare = args.at(0) == "bare";
    int mismatches = 0;
    for (const Entry& entry : entries) {
        const bool match = bare ? bareMatchesSha1(entry.path, entry.digest)
                                : fileMatchesSha1(entry.path, entry.digest);
        if (!match) {
            std::printf("mismatch: %s\n", qPrintable(entry.path));
            ++mismatches;
        }
    }
    const long peak = peakKiB();
    std::printf("checked: %d files, %d mismatches\npeak memory: %ld KiB (idle %ld KiB, +%ld KiB)\n",
                int(entries.size()), mismatches, peak, idle, peak - idle);
    return mismatches == 0 ? 0 : 1;
}
