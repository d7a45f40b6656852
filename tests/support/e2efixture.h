#ifndef KORVANE_TESTS_E2EFIXTURE_H
#define KORVANE_TESTS_E2EFIXTURE_H

#include "httptestserver.h"
#include "infopublisher.h"
#include "roadfixture.h"
#include "testcontent.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// Pieces shared by the end-to-end tests: a stand-in Java runtime, a launcher and their folders.
namespace e2e {

using roadfixture::expectedStart;
using roadfixture::fakeJava;
using roadfixture::holdVariable;
using roadfixture::logLines;
using roadfixture::logVariable;
using roadfixture::requestedPaths;
using roadfixture::startLines;

// A small runtime: java.exe, a large module that does not compress, nested text files and a
// file at the top.
inline bool makeRuntime(const QString& dir)
{
    return writeFile(dir + "/bin/java.exe", fakeJava())
        && writeFile(dir + "/lib/modules", testContent(300000, 7, ContentKind::Noise))
        && writeFile(dir + "/lib/security/java.policy", QByteArray(5000, 'p'))
        && writeFile(dir + "/release", "JAVA_VERSION=\"0-e2e\"\n");
}

// One test's folders: the runtime and launcher to publish, the server's work folder, and an
// APPDATA whose path holds a blank and a non-ASCII letter.
struct Machine
{
    std::unique_ptr<QTemporaryDir> root{
        new QTemporaryDir(QDir::tempPath() + QStringLiteral("/korvane e2e-XXXXXX"))};
    QString runtimeDir() const { return root->path() + QStringLiteral("/published runtime"); }
    QString launcherFile() const { return root->path() + QStringLiteral("/launcher.jar"); }
    QString workDir() const { return root->path() + QStringLiteral("/server"); }
    QString appData() const { return root->path() + QStringLiteral("/App Daten ä"); }
    QString dataDir() const { return appData() + QStringLiteral("/Korvane/"); }
    QString logPath() const { return root->path() + QStringLiteral("/launches.log"); }
    QString holdPath() const { return root->path() + QStringLiteral("/release the launcher"); }

    // Prepares and publishes the runtime and the launcher for a server at baseUrl.
    bool publish(const QUrl& baseUrl, Publication* publication, QString* error) const
    {
        if (!root->isValid() || !makeRuntime(runtimeDir())
            || !writeFile(launcherFile(), testContent(80000, 11, ContentKind::Noise))) {
            *error = QStringLiteral("cannot prepare the files to publish");
            return false;
        }
        return infopublisher::publish(runtimeDir(), launcherFile(), workDir(), baseUrl, publication,
                                      error);
    }

    // Puts what a finished run leaves into the data folder: the runtime, java.zip, launcher.jar.
    bool warmUp(const Publication& publication) const
    {
        for (const QString& name : publication.files.keys()) {
            if (!writeFile(dataDir() + "java/" + name, readFile(runtimeDir() + "/" + name)))
                return false;
        }
        return writeFile(dataDir() + "java.zip", publication.archive)
            && writeFile(dataDir() + "launcher.jar", publication.launcher);
    }

    // Names of the runtime files in the data folder that differ from the published list.
    QStringList runtimeMismatches(const Publication& publication) const
    {
        QStringList wrong;
        for (auto it = publication.files.cbegin(); it != publication.files.cend(); ++it) {
            if (sha1(readFile(dataDir() + "java/" + it.key())) != it.value().toString())
                wrong << it.key();
        }
        return wrong;
    }
};

} // namespace e2e

#endif
