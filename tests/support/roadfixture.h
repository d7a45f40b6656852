#ifndef KORVANE_TESTS_ROADFIXTURE_H
#define KORVANE_TESTS_ROADFIXTURE_H

#include "testfiles.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// Shared pieces of the window and process tests: descriptions, fake runtimes and archives.
namespace roadfixture {

inline QString sha1(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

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

// A stand-in for the Java runtime: logs "start [arg1][arg2]...", then, when releaseFile is given,
// keeps running until that file exists (a minute at most), and logs "end".
// It lets go of the channels it inherits, so nobody waits on them while it runs.
inline QByteArray fakeJava(const QString& logPath, const QString& releaseFile = QString())
{
    const QByteArray log = shellQuoted(logPath);
    QByteArray script = "#!/bin/sh\n"
                        "exec </dev/null >/dev/null 2>&1\n"
                        "echo \"start $(printf '[%s]' \"$@\")\" >> " + log + "\n";
    if (!releaseFile.isEmpty()) {
        script += "i=0\n"
                  "while [ ! -e " + shellQuoted(releaseFile) + " ] && [ $i -lt 600 ]; do\n"
                  "    sleep 0.1; i=$((i + 1))\n"
                  "done\n";
    }
    return script + "echo end >> " + log + "\n";
}

inline QStringList logLines(const QString& logPath)
{
    return QString::fromUtf8(readFile(logPath)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

inline QStringList startLines(const QString& logPath)
{
    return logLines(logPath).filter(QRegularExpression(QStringLiteral("^start ")));
}

// Zips the folder sourceDir (its contents, paths kept) with the Info-ZIP tool.
inline bool zipFolder(const QString& sourceDir, const QString& zipPath)
{
    QProcess zip;
    zip.setWorkingDirectory(sourceDir);
    zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), zipPath,
                                      QStringLiteral(".")});
    return zip.waitForFinished(30000) && zip.exitStatus() == QProcess::NormalExit
           && zip.exitCode() == 0;
}

} // namespace roadfixture

#endif
