/*
 * Builds the data folder's path from the APPDATA variable and holds a lock file inside it. take()
 * creates the folder, asks the platform's lockFile() and maps its outcome, and the destructor
 * releases the handle only while it is held.
 */
#include "datafolder.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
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
    : m_path(expandDataPath(QLatin1String(dataFolderTemplate)) + QLatin1String("bootstrapper.lock"))
{
}

DataFolderLock::~DataFolderLock()
{
    if (held())
        releaseFile(m_handle);
}

bool DataFolderLock::take()
{
    if (held())
        return true;
    QDir().mkpath(QFileInfo(m_path).path());
    switch (lockFile(m_path, &m_handle)) {
    case Outcome::Held:
        return true;
    case Outcome::HeldElsewhere:
        return false;
    case Outcome::Unavailable:
        qDebug() << "no lock on the data folder";
        break;
    }
    // An unavailable lock falls through to here with m_handle still noHandle, so held() stays
    // false and the program goes on without the lock.
    return true;
}
