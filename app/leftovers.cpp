#include "leftovers.h"

#include "fileplace.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace {

// What Download names its temporary file beside java.zip or launcher.jar.
const QRegularExpression& downloadTemporary()
{
    static const QRegularExpression name(
        QStringLiteral("^(java\\.zip|launcher\\.jar)\\.[0-9a-f]{8}\\.part$"));
    return name;
}

// What the zip reader names the new file of an entry that replaces a file.
const QRegularExpression& unpackTemporary()
{
    static const QRegularExpression name(QStringLiteral("^\\.[0-9a-f]{8}\\.part$"));
    return name;
}

// The names in `folder` (ending with "/"), hidden ones and links included.
QStringList namesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                  | QDir::NoDotAndDotDot);
}

// Removes the regular files in `folder` whose name `pattern` matches; with `recursive`, in its
// folders too, entered only when they are no link.
int removeMatching(const QString& folder, const QRegularExpression& pattern, bool recursive)
{
    int removed = 0;
    for (const QString& name : namesIn(folder)) {
        const QString path = folder + name;
        const PathKind kind = pathKindOf(path);
        if (kind == PathKind::Folder && recursive) {
            removed += removeMatching(path + QLatin1Char('/'), pattern, recursive);
        } else if (kind == PathKind::RegularFile && pattern.match(name).hasMatch()) {
            if (QFile::remove(path)) {
                qDebug() << "removed leftover" << path;
                ++removed;
            }
        }
    }
    return removed;
}

} // namespace

int removeLeftovers(const QString& dataFolder)
{
    int removed = removeMatching(dataFolder, downloadTemporary(), false);
    const QString runtime = dataFolder + QLatin1String("java");
    if (pathKindOf(runtime) == PathKind::Folder)
        removed += removeMatching(runtime + QLatin1Char('/'), unpackTemporary(), true);
    return removed;
}
