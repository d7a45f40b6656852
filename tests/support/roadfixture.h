#ifndef KORVANE_TESTS_ROADFIXTURE_H
#define KORVANE_TESTS_ROADFIXTURE_H

#include "httptestserver.h"
#include "testcontent.h"
#include "testfiles.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// Shared pieces of the window and process tests: descriptions, fake runtimes and archives.
namespace roadfixture {

// Download addresses name a host that never resolves: only the test proxy can answer them.
inline QString downloadUrl(const QString& name)
{
    return QStringLiteral("http://downloads.invalid/") + name;
}

inline QByteArray description(const QVariantMap& files, const QString& archiveHash,
                              const QString& archiveUrl, const QString& launcherHash,
                              const QString& launcherUrl)
{
    QJsonObject root;
    root.insert(QStringLiteral("files"), QJsonObject::fromVariantMap(files));
    root.insert(QStringLiteral("archive"),
                QJsonObject{{QStringLiteral("hash"), archiveHash},
                            {QStringLiteral("url"), archiveUrl},
                            {QStringLiteral("size"), 1}});
    root.insert(QStringLiteral("launcher"),
                QJsonObject{{QStringLiteral("hash"), launcherHash},
                            {QStringLiteral("url"), launcherUrl},
                            {QStringLiteral("size"), 1}});
    return QJsonDocument(root).toJson();
}

inline QByteArray description(const QVariantMap& files, const QString& archiveHash,
                              const QString& launcherHash)
{
    return description(files, archiveHash, downloadUrl(QStringLiteral("java.zip")), launcherHash,
                       downloadUrl(QStringLiteral("launcher.jar")));
}

inline QByteArray shellQuoted(const QString& text)
{
    QByteArray quoted = text.toUtf8();
    quoted.replace('\'', "'\\''");
    return '\'' + quoted + '\'';
}

// Names the environment may give the stand-in runtime its log and hold files by; the started
// launcher passes its environment on.
const char logVariable[] = "KORVANE_FAKE_JAVA_LOG";
const char holdVariable[] = "KORVANE_FAKE_JAVA_HOLD";

// A stand-in for the Java runtime: logs "start <argument count> [arg1][arg2]...", then, when a
// hold file is named, keeps running until that file exists (a minute at most), and logs "end".
// Without a path of their own, the log and hold files come from the environment variables above.
// It lets go of the channels it inherits, so nobody waits on them while it runs.
inline QByteArray fakeJava(const QString& logPath = QString(), const QString& holdFile = QString())
{
    const auto fromEnvironment = [](const char* name) { return QByteArray("\"$") + name + '"'; };
    const QByteArray log = logPath.isEmpty() ? fromEnvironment(logVariable) : shellQuoted(logPath);
    const QByteArray hold =
        holdFile.isEmpty() ? fromEnvironment(holdVariable) : shellQuoted(holdFile);
    return "#!/bin/sh\n"
           "exec </dev/null >/dev/null 2>&1\n"
           "log="
        + log
        + "\n"
          "hold="
        + hold
        + "\n"
          "echo \"start $# $(printf '[%s]' \"$@\")\" >> \"$log\"\n"
          "if [ -n \"$hold\" ]; then\n"
          "    i=0\n"
          "    while [ ! -e \"$hold\" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done\n"
          "fi\n"
          "echo end >> \"$log\"\n";
}

// The log line of one start with "-jar" and the launcher's full path as its only arguments.
inline QString expectedStart(const QString& dataDir)
{
    return QStringLiteral("start 2 [-jar][") + dataDir + QStringLiteral("launcher.jar]");
}

inline QStringList logLines(const QString& logPath)
{
    return QString::fromUtf8(readFile(logPath)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

inline QStringList startLines(const QString& logPath)
{
    return logLines(logPath).filter(QRegularExpression(QStringLiteral("^start ")));
}

// The paths the server was asked for, in order.
inline QStringList requestedPaths(const HttpTestServer& server)
{
    QStringList paths;
    for (const HttpRequestRecord& request : server.requests())
        paths << request.path;
    return paths;
}

// What lies below dir, folders aside, by relative path: a regular file with its content, anything
// else (a link, a FIFO) with an empty value.
inline QMap<QString, QByteArray> filesBelow(const QString& dir)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isDir() && !info.isSymLink())
            continue;
        files.insert(QDir(dir).relativeFilePath(path),
                     info.isFile() && !info.isSymLink() ? readFile(path) : QByteArray());
    }
    return files;
}

// Zips the folder sourceDir (its contents, paths kept) with the Info-ZIP tool.
inline bool zipFolder(const QString& sourceDir, const QString& zipPath)
{
    QProcess zip;
    zip.setWorkingDirectory(sourceDir);
    zip.start(QStringLiteral("zip"),
              {QStringLiteral("-q"), QStringLiteral("-r"), zipPath, QStringLiteral(".")});
    return zip.waitForFinished(30000) && zip.exitStatus() == QProcess::NormalExit
        && zip.exitCode() == 0;
}

} // namespace roadfixture

#endif
