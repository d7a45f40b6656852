// Any bytes extracted to disk: whatever the archive says, nothing may appear outside the
// target folder. The target sits five folders deep in a fresh sandbox, so an entry that
// climbs up to six levels lands somewhere this check looks.

#include "fuzzsupport.h"

#include "unzip.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

const QString kSandbox = QStringLiteral("s");
const QString kTargetParent = QStringLiteral("a/b/c/d");
const QStringList kTargets = {QStringLiteral("a/b/c/d/t"), QStringLiteral("a/b/c/d/u")};

QTemporaryDir* root = nullptr;

QStringList entriesBelow(const QString& folder)
{
    QStringList names;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names.append(QDir(folder).relativeFilePath(it.next()));
    return names;
}

bool isInsideATarget(const QString& name)
{
    if (kTargetParent.startsWith(name + QLatin1Char('/')) || name == kTargetParent)
        return true;
    for (const QString& target : kTargets) {
        if (name == target || name.startsWith(target + QLatin1Char('/')))
            return true;
    }
    return false;
}

void requireConfined(const QString& sandbox)
{
    const QStringList atRoot = entriesBelow(root->path());
    bool confined = atRoot.contains(kSandbox);
    for (const QString& name : atRoot) {
        if (name != kSandbox && !name.startsWith(kSandbox + QLatin1Char('/')))
            confined = false;
    }
    for (const QString& name : entriesBelow(sandbox)) {
        if (!isInsideATarget(name)) {
            std::fprintf(stderr, "escaped the target: %s\n", qPrintable(name));
            confined = false;
        }
    }
    if (!confined) {
        std::fprintf(stderr, "something appeared outside the target folder\n");
        std::abort();
    }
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
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    QBuffer buffer(&bytes);
    // One reader for the run (its private part is large); the buffer's end closes it.
    static UnZip zip;
    const UnZip::ErrorCode opened = zip.openArchive(&buffer);
    if (opened != UnZip::Ok && opened != UnZip::PartiallyCorrupted)
        return 0;

    const QString sandbox = root->filePath(kSandbox);
    if (!QDir().mkpath(sandbox))
        std::abort();
    zip.extractAll(QDir(sandbox + QLatin1Char('/') + kTargets.at(0)), UnZip::ExtractPaths);
    zip.extractAll(QDir(sandbox + QLatin1Char('/') + kTargets.at(1)), UnZip::SkipPaths);
    requireConfined(sandbox);
    QDir(sandbox).removeRecursively();
    return 0;
}
