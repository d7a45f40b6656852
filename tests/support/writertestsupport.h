#ifndef KORVANE_WRITERTESTSUPPORT_H
#define KORVANE_WRITERTESTSUPPORT_H

// What the writer's test executables share: a small tree to walk, expected contents, an
// archive read back through the parser and the readers, named pipes, a streaming buffer.

#include "zip.h"
#include "testcontent.h"
#include "pipewatchdog.h"
#include "ziptestsupport.h"

#include <QBuffer>
#include <QtTest>

#include <ctime>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

Q_DECLARE_METATYPE(Zip::ErrorCode)
Q_DECLARE_METATYPE(Zip::CompressionLevel)
Q_DECLARE_METATYPE(Zip::AddOptions)

inline QStringList centralNames(const ParsedArchive& parsed)
{
    QStringList names;
    for (const CentralRecord& r : parsed.records)
        names.append(r.name);
    return names;
}

inline const CentralRecord* findRecord(const ParsedArchive& parsed, const QString& name)
{
    for (const CentralRecord& r : parsed.records) {
        if (r.name == name)
            return &r;
    }
    return nullptr;
}

// A sparse file of 4 GiB: the format cannot hold it, and it costs no disk space.
inline bool makeSparseFile(const QString& path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.resize(size);
}

constexpr qint64 k4GiB = Q_INT64_C(0x100000000);

// Rows naming a pipe directly or through a link (column "throughLink").
inline void addPipeRows()
{
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("named pipe") << false;
    QTest::newRow("link to a named pipe") << true;
}

#ifdef Q_OS_UNIX
// A named pipe in a folder of its own, and the name to reach it by: the pipe itself, or a
// link to it.
struct PipeFixture
{
    QTemporaryDir dir;
    QString pipe = dir.filePath(QStringLiteral("pipe"));
    QString name;

    bool make(bool throughLink)
    {
        if (mkfifo(QFile::encodeName(pipe).constData(), 0600) != 0)
            return false;
        name = throughLink ? dir.filePath(QStringLiteral("link.zip")) : pipe;
        return !throughLink || QFile::link(pipe, name);
    }
};

#endif

// A memory device that streams: it cannot go back to patch what it wrote.
class SequentialBuffer : public QBuffer
{
public:
    bool isSequential() const override { return true; }
};

// The small tree the option tests walk:
//   top/f1.txt, top/sub/f2.txt, top/sub/deeper/ (empty), top/empty/ (empty)
inline Contents makeSmallTree(const QString& base)
{
    Contents files;
    files.insert(QStringLiteral("top/f1.txt"), testContent(120, 1));
    files.insert(QStringLiteral("top/sub/f2.txt"), testContent(30, 2));
    for (auto it = files.constBegin(); it != files.constEnd(); ++it)
        writeFile(base + QLatin1Char('/') + it.key(), it.value());
    QDir().mkpath(base + QStringLiteral("/top/sub/deeper"));
    QDir().mkpath(base + QStringLiteral("/top/empty"));
    return files;
}

// Expected archive contents: names with {P} standing for the tree's absolute base path.
inline Contents expectedFor(const QStringList& names, const QString& base, const Contents& files)
{
    Contents expected;
    for (QString name : names) {
        name.replace(QStringLiteral("{P}"), base);
        QByteArray content;
        if (!name.endsWith(QLatin1Char('/'))) {
            const QString fileName = name.section(QLatin1Char('/'), -1);
            for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
                if (it.key().endsWith(QLatin1Char('/') + fileName))
                    content = it.value();
            }
        }
        expected.insert(name, content);
    }
    return expected;
}

// A sound entry written before the step under test: whatever fails later must leave it
// readable.
inline bool addGoodEntry(Zip& zip, const QTemporaryDir& tmp)
{
    const QString good = tmp.filePath(QStringLiteral("good.txt"));
    return writeFile(good, "good")
        && zip.addFile(good, QString(), Zip::DropRoot, Zip::Store) == Zip::Ok;
}

inline const Contents goodEntry{{QStringLiteral("good.txt"), QByteArray("good")}};

inline void checkArchive(const QString& path, const Contents& expected,
                         const QString& password = QString())
{
    const ParsedArchive parsed = parseArchive(readFile(path));
    QVERIFY(parsed.valid);
    QCOMPARE(centralNames(parsed), expected.keys());
    checkWithReaders(path, expected, password);
}

// Saves an archive written to memory and reads it back like one on disk.
inline void checkBuffer(const QByteArray& archive, const Contents& expected,
                        const QString& password = QString())
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("buffer.zip"));
    QVERIFY(writeFile(path, archive));
    checkArchive(path, expected, password);
}

// DOS times are local wall-clock times; pin the zone so the byte facts hold anywhere.
inline void pinTimeZoneToUtc()
{
    qputenv("TZ", "UTC");
    tzset();
}

#endif
