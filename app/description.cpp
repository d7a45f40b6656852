#include "description.h"

#include "filedigest.h"
#include "zippaths.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

namespace {

// An object with a string "hash" and a string "url", as the description's "archive" and
// "launcher" are.
bool isDownloadEntry(const QJsonValue& value)
{
    const QJsonObject entry = value.toObject();
    return value.isObject() && entry.value(QLatin1String("hash")).isString()
        && entry.value(QLatin1String("url")).isString();
}

// The runtime list: an object whose every value is a digest as text. Anything else would be
// read as an empty digest and fail only after the archive was fetched and unpacked.
bool isFileList(const QJsonValue& value)
{
    if (!value.isObject())
        return false;
    const QJsonObject files = value.toObject();
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        if (!it.value().isString())
            return false;
    }
    return true;
}

} // namespace

std::optional<Description> parseDescription(const QByteArray& body)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    const QJsonObject root = document.object();
    const QJsonValue archive = root.value(QLatin1String("archive"));
    const QJsonValue launcher = root.value(QLatin1String("launcher"));
    if (parseError.error != QJsonParseError::NoError || !document.isObject()
        || !isFileList(root.value(QLatin1String("files"))) || !isDownloadEntry(archive)
        || !isDownloadEntry(launcher))
        return std::nullopt;
    Description description;
    description.archiveHash = archive[QLatin1String("hash")].toString();
    description.archiveUrl = archive[QLatin1String("url")].toString();
    description.launcherHash = launcher[QLatin1String("hash")].toString();
    description.launcherUrl = launcher[QLatin1String("url")].toString();
    description.javaFiles = root.value(QLatin1String("files")).toObject().toVariantMap();
    return description;
}

bool staysInsideRuntime(const QString& key)
{
    QString path = key;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (path.startsWith(QLatin1Char('/')))
        return false;
    if (path.size() >= 2 && path.at(0).isLetter() && path.at(1) == QLatin1Char(':'))
        return false;
    return isPathConfined(QLatin1String("java/") + path, QStringLiteral("java"), false, true);
}

QString firstMismatchingFile(const QString& runtimeDir, const QVariantMap& files)
{
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        if (!staysInsideRuntime(it.key())
            || !fileMatchesSha1(runtimeDir, it.key(), it.value().toString()))
            return runtimeDir + it.key();
    }
    return QString();
}
