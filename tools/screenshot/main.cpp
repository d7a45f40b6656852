// Renders the window in two states to PNG files: busy while the runtime downloads, and after a
// failed description request with the retry button shown (plus the message box of that failure).
// Usage: korvane-screenshot [output folder, default "docs"]
#include "httptestserver.h"
#include "infopublisher.h"
#include "mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFont>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <functional>

namespace {

// Checks the condition every pollMs while events run.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000, int pollMs = 20)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(pollMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void settle(int ms)
{
    waitFor([] { return false; }, ms);
}

bool save(QWidget* widget, const QString& path)
{
    const bool saved = widget->grab().save(path, "PNG");
    QTextStream(stdout) << (saved ? "wrote " : "cannot write ") << path << Qt::endl;
    return saved;
}

// A runtime download that stops part-way, so the window shows its progress.
void serveStalledDownload(HttpTestServer* server)
{
    const QByteArray archive(2 * 1024 * 1024, 'z');
    const QByteArray description = infopublisher::description(
        {{QStringLiteral("bin/java.exe"), infopublisher::sha1Hex("java")}}, archive,
        server->baseUrl().resolved(QUrl(infopublisher::archivePath)), "launcher",
        server->baseUrl().resolved(QUrl(infopublisher::launcherPath)));
    server->setRoute(QStringLiteral("/x86.json"), HttpRoute::ok(description));
    server->setRoute(infopublisher::archivePath,
                     HttpRoute::ok(archive)
                         .stalledAfter(archive.size() * 37 / 100)
                         // Paced: the network layer reports progress at most every ~100 ms.
                         .inPieces(64 * 1024, 200));
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // Near the widget font size on Windows, where the button text fits its fixed width.
    QFont font = QApplication::font();
    font.setPointSize(8);
    QApplication::setFont(font);
    const QString outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs");
    QDir().mkpath(outDir);

    QTemporaryDir appData;
    qputenv("APPDATA", appData.path().toUtf8());
    qunsetenv("PROCESSOR_ARCHITECTURE");
    HttpTestServer server;
    if (!appData.isValid() || !server.listen())
        return 1;
    QNetworkProxy::setApplicationProxy(server.proxy());

    // Message boxes run their own loop; this closes each one, keeping a picture when asked.
    QString boxPicture;
    bool ok = true;
    QTimer boxCloser;
    QObject::connect(&boxCloser, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            if (!boxPicture.isEmpty())
                ok = save(box, boxPicture) && ok;
            box->done(QMessageBox::Ok);
        }
    });
    boxCloser.start(50);

    serveStalledDownload(&server);
    {
        MainWindow window;
        window.show();
        auto* info = window.findChild<QLabel*>(QStringLiteral("infoLabel"));
        // Waits until the download stands still part-way.
        QString shown;
        ok = waitFor(
                 [info, &shown] {
                     const bool moving = info->text() != shown;
                     shown = info->text();
                     return !moving && shown.contains(QLatin1String(" / "));
                 },
                 20000, 500)
            && ok;
        ok = save(&window, outDir + QStringLiteral("/window-busy.png")) && ok;
        // Ends the stalled download, so the window comes to rest before it goes.
        server.removeRoute(infopublisher::archivePath);
        auto* retry = window.findChild<QPushButton*>(QStringLiteral("retryButton"));
        ok = waitFor([retry] { return !retry->isHidden(); }) && ok;
    }

    server.setRoute(QStringLiteral("/x86.json"), HttpRoute::withStatus(404));
    boxPicture = outDir + QStringLiteral("/error-message.png");
    MainWindow window;
    window.show();
    auto* retry = window.findChild<QPushButton*>(QStringLiteral("retryButton"));
    ok = waitFor([retry] { return !retry->isHidden(); }) && ok;
    settle(300);
    ok = save(&window, outDir + QStringLiteral("/window-failure.png")) && ok;
    return ok ? 0 : 1;
}
