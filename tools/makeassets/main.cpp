/*
 * Writes the generated assets into the folder named by the single argument: the splash JPEG under
 * img and the icon file at the folder's root. It exits with 2 on wrong usage and 1 on the first
 * failure, so a partial run leaves earlier files written.
 */
#include "icon.h"
#include "splash.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    if (app.arguments().size() != 2) {
        err << "usage: makeassets <app folder>\n";
        return 2;
    }
    const QDir appDir(app.arguments().at(1));
    // mkpath also succeeds when img already exists, so a rerun overwrites the old assets.
    if (!appDir.mkpath(QStringLiteral("img"))) {
        err << "cannot create " << appDir.filePath(QStringLiteral("img")) << "\n";
        return 1;
    }

    const QString splashName = appDir.filePath(QStringLiteral("img/splash.jpg"));
    if (!writeSplashJpeg(drawSplash(), splashName)) {
        err << "cannot write " << splashName << "\n";
        return 1;
    }

    const QString iconName = appDir.filePath(QStringLiteral("korvane.ico"));
    QFile icon(iconName);
    const QByteArray iconData = buildIconFile();
    // A short write counts as failure, not only a failed open.
    if (!icon.open(QIODevice::WriteOnly) || icon.write(iconData) != iconData.size()) {
        err << "cannot write " << iconName << "\n";
        return 1;
    }
    return 0;
}
