#include "datafolder.h"

#include <QDir>
#include <QProcessEnvironment>

const char dataFolderTemplate[] = "APPDATA/Korvane/";

QString expandDataPath(QString pathTemplate)
{
    const QString appData =
        QProcessEnvironment::systemEnvironment().value(QStringLiteral("APPDATA"));
    pathTemplate.replace(QLatin1String("APPDATA"), appData);
    pathTemplate.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return pathTemplate;
}

DataFolderLock::DataFolderLock()
    : m_folder(expandDataPath(QLatin1String(dataFolderTemplate)))
    , m_lock(m_folder + QLatin1String("bootstrapper.lock"))
{
    // A download may take far longer than the 30 s after which a lock would count as stale
    // whoever holds it: only a copy that is gone leaves a stale lock.
    m_lock.setStaleLockTime(0);
}

bool DataFolderLock::take()
{
    QDir().mkpath(m_folder);
    return m_lock.tryLock() || m_lock.error() != QLockFile::LockFailedError;
}
