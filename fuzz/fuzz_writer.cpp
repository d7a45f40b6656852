// Writer round trip: fuzzer-chosen files, names, sizes, levels, password, comment and add
// options go through Zip into memory, and UnZip must read back exactly those files.

#include "fuzzsupport.h"

#include "unzip.h"
#include "zip.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

QTemporaryDir* root = nullptr;

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "round trip broken: %s\n", what);
        std::abort();
    }
}

// Letters the file system keeps as they are (no "/" and no NUL); with `beyondAscii`, now and
// then a letter above ASCII: Latin-1 ones, which the archive stores as one byte, and others,
// which make it store the whole name in UTF-8.
QString nameFrom(FuzzInput& input, int maxLength, const char* alphabet, bool beyondAscii = true)
{
    static const char16_t wide[] = {0xE0, 0xE9, 0xFF, 0x0436, 0x044F, 0x4E2D};
    const int alphabetSize = int(qstrlen(alphabet));
    QString name;
    const int length = input.byte() % (maxLength + 1);
    for (int i = 0; i < length; ++i) {
        const quint8 pick = input.byte();
        name += beyondAscii && pick >= 250 ? QChar(wide[pick - 250])
                                           : QChar(QLatin1Char(alphabet[pick % alphabetSize]));
    }
    return name;
}

QByteArray contentFrom(FuzzInput& input)
{
    switch (input.byte() % 4) {
    case 0:
        return QByteArray();
    case 1:
        return input.bytes(input.word() % 4096);
    case 2: { // compressible, and long enough to cross the writer's 256 KiB buffers
        const int size = int(input.word()) * (input.byte() % 10);
        QByteArray text(size, '\0');
        for (int i = 0; i < size; ++i)
            text[i] = char('a' + (i / 7) % 26);
        return text;
    }
    default: { // incompressible
        quint32 seed = input.word();
        QByteArray noise(int(input.word()) * 4, '\0');
        for (char& c : noise) {
            seed = seed * 1103515245u + 12345u;
            c = char(seed >> 16);
        }
        return noise;
    }
    }
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray readBack(UnZip& unzip, const QString& name)
{
    QByteArray data;
    QBuffer out(&data);
    out.open(QIODevice::WriteOnly);
    require(unzip.extractFile(name, &out) == UnZip::Ok, "every entry extracts");
    return data;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    installFuzzMessageHandler();
    root = &fuzzTemporaryFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    const QString password = nameFrom(input, 8, "abcXYZ019 !~");
    const QString comment = nameFrom(input, 16, "abcdefghijklmnopqrstuvwxyz .,");
    const Zip::CompressionLevel level = Zip::CompressionLevel(input.byte() % 13);
    const Zip::AddOptions options(input.byte() & 0x6F);
    const bool asDirectory = input.byte() & 1;
    static const QStringList roots = {QString(),
                                      QStringLiteral("r/"),
                                      QStringLiteral("a/b/"),
                                      QStringLiteral("./"),
                                      QStringLiteral("../"),
                                      QStringLiteral("x/../y/")};
    const QString entryRoot = roots.at(input.byte() % roots.size());

    // The sources: a small tree whose file names are unique, so each entry names its source.
    const QString tree = root->filePath(QStringLiteral("tree"));
    const auto removeTree = qScopeGuard([&tree] { QDir(tree).removeRecursively(); });
    QMap<QString, QByteArray> sources;
    QStringList paths;
    const int files = 1 + input.byte() % 5;
    for (int i = 0; i < files; ++i) {
        const QString folder = tree + (i % 2 ? QStringLiteral("/sub") : QString());
        QDir().mkpath(folder);
        const QString fileName =
            QStringLiteral("f%1").arg(i) + nameFrom(input, 10, "abcdefgh.ijk-_ xyz");
        const QByteArray content = contentFrom(input);
        require(writeFile(folder + QLatin1Char('/') + fileName, content), "a source file");
        sources.insert(fileName, content);
        paths.append(folder + QLatin1Char('/') + fileName);
    }

    // One writer and one reader for the run, as the reader target does; each input starts
    // a new archive on them.
    static Zip zip;
    static UnZip unzip;

    QByteArray archive;
    {
        QBuffer device(&archive);
        zip.setPassword(password);
        require(zip.createArchive(&device) == Zip::Ok, "an archive on a buffer");
        zip.setArchiveComment(comment);
        const Zip::ErrorCode added = asDirectory
            ? zip.addDirectory(tree, entryRoot, options, level, nullptr)
            : zip.addFiles(paths, entryRoot, options, level, nullptr);
        require(added == Zip::Ok, "adding succeeds");
        require(zip.closeArchive() == Zip::Ok, "closing succeeds");
    }

    QBuffer device(&archive);
    unzip.setPassword(password);
    require(unzip.openArchive(&device) == UnZip::Ok, "the archive opens");
    require(unzip.archiveComment() == comment, "the comment reads back");
    require(unzip.verifyArchive() == UnZip::Ok, "the archive verifies");

    QMap<QString, QByteArray> found;
    for (const UnZip::ZipEntry& entry : unzip.entryList()) {
        if (entry.type == UnZip::DirectoryEntry)
            continue;
        require(entry.encrypted == !password.isEmpty(), "encrypted exactly when a password is set");
        const QString fileName =
            entry.filename.mid(entry.filename.lastIndexOf(QLatin1Char('/')) + 1);
        require(sources.contains(fileName), "every file entry names a source");
        require(!found.contains(fileName), "every source enters once");
        found.insert(fileName, readBack(unzip, entry.filename));
    }
    require(found == sources, "the archive holds exactly the sources");
    return 0;
}
