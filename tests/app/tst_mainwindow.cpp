/*
 * Drives the launcher's main window end to end against a local HTTP test server, checking its
 * form, its description request, its downloads, unpacking, runtime check and launcher start. Each
 * test routes server paths to answers (plain, redirected, stalled, dropped, paced or 404) and
 * starts the window through WindowFixture. It then waits for the window's work to come to rest and
 * reads the labels, the progress bar, message boxes, recorded requests and the files in the data
 * folder. init gives every test a fresh temporary root whose name holds a blank and sets the
 * fixture up in it; cleanup tears the fixture down before the root is deleted. Tests that leave a
 * request hanging switch its route to 404 before waiting for rest, so the window never goes while
 * a request is open.
 */
#include "httptestserver.h"
#include "mainwindow.h"
#include "roadfixture.h"
#include "windowfixture.h"
#include "windowtexts.h"

#include <QApplication>
#include <QLabel>
#include <QNetworkProxy>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace roadfixture;
using namespace windowtexts;

namespace {

// Every test that routes the description relies on it being asked for at this path, which per
// platformPicksTheDescription's rows is the choice whenever the emulation variable is undefined or
// the architecture lacks "86".
const QString descriptionPath = QStringLiteral("/x86.json");

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void windowHasFixedSizeTitleAndNoMaximizeButton();
    void formPlacesWidgetsAsDesigned_data();
    void formPlacesWidgetsAsDesigned();
    void formStacksRetryButtonOnTopAndStartsBusy();
    void descriptionIsRequestedBeforeTheWindowIsShown();
    void platformPicksTheDescription_data();
    void platformPicksTheDescription();
    void dataPathExpandsOnce_data();
    void dataPathExpandsOnce();
    void descriptionEdgeCases_data();
    void descriptionEdgeCases();
    void descriptionThatIsNoDescriptionFails_data();
    void descriptionThatIsNoDescriptionFails();
    void stalledDescriptionLeavesWindowBusy();
    void formatSizeFollowsTheTable_data();
    void formatSizeFollowsTheTable();
    void downloadWithoutLengthShowsUnknownTotal();
    void progressBarKeepsLargeTotalsRight_data();
    void progressBarKeepsLargeTotalsRight();
    void failedDownloadKeepsTheFileItWouldReplace();
    void everyRequestAsksForTheBodyAsItIs();
    void runtimeKeysOutsideJavaNeverMatch_data();
    void runtimeKeysOutsideJavaNeverMatch();
    void closingTheWindowStopsTheRoad_data();
    void closingTheWindowStopsTheRoad();
    void runtimeCheckNamesFirstWrongFileInKeyOrder();
    void missingRuntimeIsDownloadedAndUnpacked();
    void matchingArchiveIsUnpackedWithoutDownload();
    void launcherStartsOnceOrTwice_data();
    void launcherStartsOnceOrTwice();

private:
    QByteArray runtimeArchive(const QByteArray& javaExe) const;

    // Made afresh in init for each test and deleted in cleanup, after the fixture has been torn
    // down.
    std::unique_ptr<QTemporaryDir> m_root;
    WindowFixture m_fixture;
};

void TestMainWindow::initTestCase()
{
    // cannotRunReason returns null when the window can run; a QSKIP in initTestCase skips every
    // test of the class.
    if (const char* reason = WindowFixture::cannotRunReason())
        QSKIP(reason);
}

void TestMainWindow::init()
{
    // The blank checks that paths with blanks pass through unchanged.
    m_root.reset(new QTemporaryDir(QDir::tempPath() + QStringLiteral("/korvane app-XXXXXX")));
    QVERIFY(m_root->isValid());
    // The fixture builds its data folder and server inside the fresh root.
    QVERIFY(m_fixture.setUp(m_root->path()));
}

void TestMainWindow::cleanup()
{
    // Torn down before the root is reset, so the window and its files are gone before their folder
    // is deleted.
    m_fixture.tearDown();
    m_root.reset();
}

// A zip of a runtime that holds bin/java.exe only; empty when it cannot be made.
QByteArray TestMainWindow::runtimeArchive(const QByteArray& javaExe) const
{
    QTemporaryDir source;
    const QString zipPath = m_root->path() + "/made.zip";
    QFile::remove(zipPath); // zip would add to it
    // zipFolder packs the whole source folder, so the archive holds bin/java.exe and nothing else;
    // either failure yields the empty array that callers reject.
    if (!writeFile(source.path() + "/bin/java.exe", javaExe) || !zipFolder(source.path(), zipPath))
        return QByteArray();
    return readFile(zipPath);
}

void TestMainWindow::windowHasFixedSizeTitleAndNoMaximizeButton()
{
    m_fixture.startWindow();
    // The fixed size comes from minimum and maximum both being 900 by 506.
    QCOMPARE(m_fixture.window()->size(), QSize(900, 506));
    QCOMPARE(m_fixture.window()->minimumSize(), QSize(900, 506));
    QCOMPARE(m_fixture.window()->maximumSize(), QSize(900, 506));
    QCOMPARE(m_fixture.window()->windowTitle(), QStringLiteral("Minecraft Korvane launcher"));
    QCOMPARE(m_fixture.window()->objectName(), QStringLiteral("MainWindow"));
    const Qt::WindowFlags flags = m_fixture.window()->windowFlags();
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    // Lets the window's work finish so that cleanup tears down a window at rest.
    QVERIFY(m_fixture.waitForRest());
}

void TestMainWindow::formPlacesWidgetsAsDesigned_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QSize>("minimumSize");

    QTest::newRow("retry button") << "retryButton"
                                  << "QPushButton" << QRect(730, 402, 151, 31) << QSize(0, 0);
    // One pixel taller than the window's 506; the bottom row is cut off, as later checked.
    QTest::newRow("background") << "bgLabel"
                                << "QLabel" << QRect(0, 0, 900, 507) << QSize(0, 0);
    // The progress bar and the status line have minimum heights of 40 and 44; the others have
    // none.
    QTest::newRow("progress bar") << "progressBar"
                                  << "QProgressBar" << QRect(20, 450, 861, 41) << QSize(0, 40);
    QTest::newRow("status line") << "statusLabel"
                                 << "QLabel" << QRect(20, 20, 521, 91) << QSize(0, 44);
    QTest::newRow("info line") << "infoLabel"
                               << "QLabel" << QRect(20, 400, 861, 31) << QSize(0, 0);
}

void TestMainWindow::formPlacesWidgetsAsDesigned()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QRect, geometry);
    QFETCH(QSize, minimumSize);

    m_fixture.startWindow();
    // Found by object name anywhere below the window, then checked to be a direct child of the
    // central widget.
    auto* widget = m_fixture.window()->findChild<QWidget*>(name);
    QVERIFY(widget);
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    QCOMPARE(widget->parentWidget(), m_fixture.window()->centralWidget());
    QCOMPARE(m_fixture.window()->centralWidget()->objectName(), QStringLiteral("centralWidget"));
    QCOMPARE(widget->geometry(), geometry);
    QCOMPARE(widget->minimumSize(), minimumSize);
    QVERIFY(m_fixture.waitForRest());
}

void TestMainWindow::formStacksRetryButtonOnTopAndStartsBusy()
{
    m_fixture.startWindow();

    QStringList stacking;
    // Sibling widgets appear in children() in stacking order, bottom first, so the last name is
    // the one painted on top.
    for (QObject* child : m_fixture.window()->centralWidget()->children()) {
        if (child->isWidgetType())
            stacking << child->objectName();
    }
    QCOMPARE(stacking,
             QStringList({"bgLabel", "progressBar", "statusLabel", "infoLabel", "retryButton"}));

    // Start state, before the description reply has been handled.
    QCOMPARE(m_fixture.label("statusLabel")->text(), loading);
    QCOMPARE(m_fixture.label("infoLabel")->text(), QString());
    QVERIFY(m_fixture.retryButton()->isHidden());
    QCOMPARE(m_fixture.progressBar()->minimum(), 0);
    // A range of 0 to 0 puts QProgressBar into its busy, indeterminate display.
    QCOMPARE(m_fixture.progressBar()->maximum(), 0);
    QCOMPARE(m_fixture.progressBar()->value(), 0);

    QCOMPARE(m_fixture.retryButton()->text(), retryButtonText);
    QVERIFY(!m_fixture.progressBar()->isTextVisible());
    QCOMPARE(m_fixture.progressBar()->format(), QString());
    QCOMPARE(m_fixture.progressBar()->textDirection(), QProgressBar::TopToBottom);
    QLabel* status = m_fixture.label("statusLabel");
    QCOMPARE(status->font().family(), QStringLiteral("Calibri"));
    QCOMPARE(status->font().pointSize(), 32);
    QCOMPARE(status->styleSheet(), QStringLiteral("color: white;"));
    QCOMPARE(status->alignment(), Qt::AlignLeft | Qt::AlignTop);
    QLabel* info = m_fixture.label("infoLabel");
    QCOMPARE(info->font().pointSize(), 12);
    // The info line keeps the application's default font family and only changes its size.
    QCOMPARE(info->font().family(), QApplication::font().family());
    QCOMPARE(info->styleSheet(), QStringLiteral("color: white;"));
    QCOMPARE(info->alignment(), Qt::AlignCenter);
    QLabel* background = m_fixture.label("bgLabel");
    QVERIFY(!background->wordWrap());
    QCOMPARE(background->text(), QString());
    // The picture covers the window; the label's extra bottom row is cut off.
    const QPixmap picture = background->pixmap(Qt::ReturnByValue);
    QVERIFY(!picture.isNull());
    QCOMPARE(picture.size(), QSize(900, 506));
    QCOMPARE(m_fixture.window()->centralWidget()->geometry(), QRect(0, 0, 900, 506));

    // Once visible, the button sits above the info line, which overlaps it.
    QVERIFY(m_fixture.waitForRest());
    // The button spans x 730-880 and y 402-432 and the info line x 20-880 and y 400-430, so the
    // point (740, 407) lies inside both.
    const QPoint overlap = m_fixture.retryButton()->geometry().topLeft() + QPoint(10, 5);
    QVERIFY(info->geometry().contains(overlap));
    // childAt returns the topmost child, which must be the button even though the info line comes
    // earlier in the layout.
    QCOMPARE(m_fixture.window()->centralWidget()->childAt(overlap), m_fixture.retryButton());
}

void TestMainWindow::descriptionIsRequestedBeforeTheWindowIsShown()
{
    // Created but not shown, which proves that the request is sent during construction.
    m_fixture.createWindow();
    QVERIFY(!m_fixture.window()->isVisible());
    QTRY_COMPARE(m_fixture.server().requestCount(descriptionPath), 1);
    const HttpRequestRecord request = m_fixture.server().requests().first();
    QCOMPARE(request.method, QStringLiteral("GET"));
    // KORVANE_INFO_BASE_URL is a string literal macro, so it joins the path at compile time.
    QCOMPARE(request.target, QStringLiteral(KORVANE_INFO_BASE_URL "/x86.json"));
    // The road then ends in exactly one message box; waiting for it leaves nothing running for
    // cleanup.
    QTRY_COMPARE(m_fixture.boxes().messages.size(), 1);
}

void TestMainWindow::platformPicksTheDescription_data()
{
    QTest::addColumn<QByteArray>("architecture");
    // A null array leaves the variable as it is, while an empty but non-null one defines it with
    // an empty value, as the second row needs.
    QTest::addColumn<QByteArray>("wow64"); // null: not defined
    QTest::addColumn<QString>("path");

    QTest::newRow("32-bit process on 64-bit Windows")
        << QByteArray("x86") << QByteArray("AMD64") << "/x64.json";
    // Being defined counts, not the value: an empty emulation variable still selects x64.
    QTest::newRow("emulation variable defined but empty")
        << QByteArray("x86") << QByteArray("") << "/x64.json";
    QTest::newRow("32-bit Windows") << QByteArray("x86") << QByteArray() << "/x86.json";
    // AMD64 with no emulation variable means a 64-bit process, which gets x86.json.
    QTest::newRow("64-bit process") << QByteArray("AMD64") << QByteArray() << "/x86.json";
    // Any "86" inside the architecture, here in "IA86X", combined with a defined emulation
    // variable, selects x64.
    QTest::newRow("86 anywhere in the value")
        << QByteArray("IA86X") << QByteArray("ARM64") << "/x64.json";
    QTest::newRow("architecture not defined") << QByteArray() << QByteArray("AMD64") << "/x86.json";
}

void TestMainWindow::platformPicksTheDescription()
{
    QFETCH(QByteArray, architecture);
    QFETCH(QByteArray, wow64);
    QFETCH(QString, path);

    // Only non-null values are set, so null rows leave the variable untouched.
    if (!architecture.isNull())
        qputenv("PROCESSOR_ARCHITECTURE", architecture);
    if (!wow64.isNull())
        qputenv("PROCESSOR_ARCHITEW6432", wow64);
    m_fixture.startWindow();
    QVERIFY(m_fixture.waitForRest());
    // Only the description is asked for in this setup, so the single request shows the chosen
    // path.
    QCOMPARE(m_fixture.server().requests().size(), 1);
    QCOMPARE(m_fixture.server().requests().first().target,
             QStringLiteral(KORVANE_INFO_BASE_URL) + path);
}

void TestMainWindow::dataPathExpandsOnce_data()
{
    QTest::addColumn<QByteArray>("appData"); // null: not defined
    QTest::addColumn<QString>("expected");

    // Backslashes become slashes and "/Korvane/" is appended.
    QTest::newRow("backslashes") << QByteArray("C:\\Users\\u\\AppData\\Roaming")
                                 << "C:/Users/u/AppData/Roaming/Korvane/";
    // With APPDATA unset, the prefix is empty and the path starts at "/Korvane/".
    QTest::newRow("not defined") << QByteArray() << "/Korvane/";
    // A value that contains or equals the text APPDATA is used as written, not looked up a second
    // time: "APPDATA" gives "APPDATA/Korvane/".
    QTest::newRow("value holds the placeholder")
        << QByteArray("D:\\APPDATA\\x") << "D:/APPDATA/x/Korvane/";
    QTest::newRow("value is the placeholder") << QByteArray("APPDATA") << "APPDATA/Korvane/";
}

void TestMainWindow::dataPathExpandsOnce()
{
    QFETCH(QByteArray, appData);
    QFETCH(QString, expected);

    if (appData.isNull())
        qunsetenv("APPDATA");
    else
        qputenv("APPDATA", appData);
    // The description fails with 404 so the road ends early; only the data path is under test
    // here.
    m_fixture.server().setRoute(descriptionPath, HttpRoute::withStatus(404));
    m_fixture.startWindow();
    QCOMPARE(m_fixture.window()->dataPath(), expected);
    // The first expansion holds even when the environment changes.
    qputenv("APPDATA", "E:\\elsewhere");
    QCOMPARE(m_fixture.window()->dataPath(), expected);
    QVERIFY(m_fixture.waitForRest());
}

void TestMainWindow::descriptionEdgeCases_data()
{
    QTest::addColumn<HttpRoute>("route");
    QTest::addColumn<QString>("launcherHash");
    QTest::addColumn<QString>("launcherUrl");
    QTest::addColumn<QString>("archiveHash");
    QTest::addColumn<QString>("archiveUrl");
    QTest::addColumn<int>("fileCount");
    QTest::addColumn<QString>("message");

    const QString launcherFailure = launcherFailed;
    const QString launcherUrl = downloadUrl("launcher.jar");
    const QString archiveUrl = downloadUrl("java.zip");

    // Every member and its refusals are tested on the description alone (tst_description); here
    // the window takes what it reads, and follows a redirect to it.
    QTest::newRow("files and archive")
        << HttpRoute::ok(description({{"bin/java.exe", sha1("java")}, {"lib/rt.jar", sha1("rt")}},
                                     sha1("zip"), sha1("jar")))
        << sha1("jar") << launcherUrl << sha1("zip") << archiveUrl << 2 << archiveFailed;
    // The redirect's own body is no description; the one it leads to is.
    HttpRoute redirect = HttpRoute::redirect(302, "http://elsewhere.invalid/moved.json");
    // The redirect's own body carries "ef", while /moved.json carries "cd"; expecting "cd" shows
    // that the window read the body it was redirected to.
    redirect.body = description({}, "", "", "ef", launcherUrl);
    QTest::newRow("redirect is followed") << redirect << "cd" << launcherUrl << ""
                                          << "" << 0 << launcherFailure;
}

void TestMainWindow::descriptionEdgeCases()
{
    QFETCH(HttpRoute, route);
    QFETCH(QString, launcherHash);
    QFETCH(QString, launcherUrl);
    QFETCH(QString, archiveHash);
    QFETCH(QString, archiveUrl);
    QFETCH(int, fileCount);
    QFETCH(QString, message);

    m_fixture.server().setRoute(descriptionPath, route);
    // The redirect target's request reaches the test server under /moved.json; only the redirect
    // row ever asks for it.
    m_fixture.server().setRoute(
        "/moved.json", HttpRoute::ok(description({}, "", "", "cd", downloadUrl("launcher.jar"))));
    m_fixture.startWindow();
    QVERIFY(m_fixture.waitForRest());

    QCOMPARE(m_fixture.window()->description.launcherHash, launcherHash);
    QCOMPARE(m_fixture.window()->description.launcherUrl, launcherUrl);
    QCOMPARE(m_fixture.window()->description.archiveHash, archiveHash);
    QCOMPARE(m_fixture.window()->description.archiveUrl, archiveUrl);
    QCOMPARE(m_fixture.window()->description.javaFiles.size(), fileCount);
    // Each row ends with exactly one message box, whose text depends on how far the road got.
    QCOMPARE(m_fixture.boxes().messages.size(), 1);
    QCOMPARE(m_fixture.boxes().messages.first().text, message);
}

void TestMainWindow::descriptionThatIsNoDescriptionFails_data()
{
    QTest::addColumn<QByteArray>("body");

    // Which bodies are refused is tested on the description alone (tst_description).
    QTest::newRow("HTML page") << QByteArray(
        "<!DOCTYPE html>\n<html><head><title>Sign in to the network</title></head>"
        "<body><form action=\"/login\">Accept the terms</form></body></html>\n");
    // The array wraps a description that would be valid on its own, so only the top-level shape is
    // refused.
    QTest::newRow("top-level array")
        << "[" + description({{"bin/java.exe", sha1("java")}}, sha1("zip"), sha1("jar")) + "]";
}

// Nothing of such an answer is taken: the files on disk and the fields stay as they were.
void TestMainWindow::descriptionThatIsNoDescriptionFails()
{
    QFETCH(QByteArray, body);

    QVERIFY(writeFile(m_fixture.dataDir() + "launcher.jar", "a working launcher"));
    QVERIFY(writeFile(m_fixture.dataDir() + "java.zip", "an earlier archive"));
    // Snapshot of every file and its contents, compared after the failure to show nothing was
    // written or removed.
    const QMap<QString, QByteArray> before = filesBelow(m_fixture.dataDir());
    m_fixture.server().setRoute(descriptionPath, HttpRoute::ok(body));
    m_fixture.startWindow();
    QVERIFY(m_fixture.waitForRest());
    QTest::qWait(100); // nothing more happens after the message

    QCOMPARE(m_fixture.boxes().texts(), QStringList{descriptionWrong});
    // The status stays at loading because no step after the description begins.
    QCOMPARE(m_fixture.label("statusLabel")->text(), loading);
    // Neither the archive nor the launcher is asked for.
    QCOMPARE(requestedPaths(m_fixture.server()), QStringList{descriptionPath});
    QCOMPARE(filesBelow(m_fixture.dataDir()), before);
    QVERIFY(m_fixture.window()->description.launcherHash.isEmpty()
            && m_fixture.window()->description.launcherUrl.isEmpty());
    QVERIFY(m_fixture.window()->description.archiveHash.isEmpty()
            && m_fixture.window()->description.archiveUrl.isEmpty());
    QVERIFY(m_fixture.window()->description.javaFiles.isEmpty());
}

void TestMainWindow::stalledDescriptionLeavesWindowBusy()
{
    // The server holds the answer before sending headers, so the description never completes.
    m_fixture.server().setRoute(descriptionPath, HttpRoute::ok("{}").stalledBeforeHeaders());
    m_fixture.startWindow();
    QTRY_COMPARE(m_fixture.server().requestCount(descriptionPath), 1);
    // Long enough for a wrongly handled wait to show up as a status change or a message.
    QTest::qWait(300);
    QCOMPARE(m_fixture.label("statusLabel")->text(), loading);
    QVERIFY(m_fixture.retryButton()->isHidden());
    // A maximum of 0 means the bar is still busy.
    QCOMPARE(m_fixture.progressBar()->maximum(), 0);
    QVERIFY(m_fixture.boxes().messages.isEmpty());

    // Let the request end so the road comes to rest before the window goes.
    m_fixture.server().setRoute(descriptionPath, HttpRoute::withStatus(404));
    QVERIFY(m_fixture.waitForRest());
}

void TestMainWindow::formatSizeFollowsTheTable_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");

    // Sizes below 1024 stay in bytes, even 1023 and the -1 of an unknown size.
    QTest::newRow("zero") << qint64(0) << "0.00 bytes";
    QTest::newRow("largest byte count") << qint64(1023) << "1023.00 bytes";
    QTest::newRow("one KB") << qint64(1024) << "1.00 KB";
    QTest::newRow("one and a half KB") << qint64(1536) << "1.50 KB";
    // 10000 / 1024 = 9.765625, rounded to two places as 9.77 KB.
    QTest::newRow("rounded KB") << qint64(10000) << "9.77 KB";
    // 1048575 is below 1048576, so it stays in KB, and 1048575 / 1024 = 1023.999 rounds up to
    // 1024.00 KB.
    QTest::newRow("largest KB count") << qint64(1048575) << "1024.00 KB";
    QTest::newRow("one MB") << qint64(1048576) << "1.00 MB";
    // MB is the largest unit: 5368709120 / 1048576 = 5120.00 MB, with no GB step.
    QTest::newRow("five GiB stay in MB") << qint64(5368709120) << "5120.00 MB";
    QTest::newRow("unknown size") << qint64(-1) << "-1.00 bytes";
}

void TestMainWindow::formatSizeFollowsTheTable()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);

    // A locale with a decimal comma must not change the point.
    const QLocale previous;
    // German uses a decimal comma, so any locale-dependent formatting would show as "1,50".
    QLocale::setDefault(QLocale(QLocale::German));
    m_fixture.startWindow();
    const QString formatted = m_fixture.window()->formatSize(bytes);
    // Restored before the comparison, because a failing QCOMPARE returns and would otherwise leave
    // German in place for later tests.
    QLocale::setDefault(previous);
    QCOMPARE(formatted, text);
    QVERIFY(m_fixture.waitForRest());
}

void TestMainWindow::downloadWithoutLengthShowsUnknownTotal()
{
    // 3000 bytes of 'L', whose SHA-1 is the launcher hash in the description.
    const QByteArray launcher(3000, 'L');
    m_fixture.server().setRoute(descriptionPath,
                                HttpRoute::ok(description({}, "", sha1(launcher))));
    // Paced, because the network layer reports progress at most every few dozen milliseconds.
    m_fixture.server().setRoute(
        "/launcher.jar",
        HttpRoute::ok(launcher).withoutLength().stalledAfter(100).inPieces(50, 300));
    m_fixture.startWindow();

    // Busy while the total is unknown; the info line gives what has arrived.
    QTRY_COMPARE(m_fixture.label("infoLabel")->text(), QStringLiteral("100.00 bytes"));
    QCOMPARE(m_fixture.progressBar()->minimum(), 0);
    QCOMPARE(m_fixture.progressBar()->maximum(), 0);
    QCOMPARE(m_fixture.label("statusLabel")->text(), downloadingLauncher);

    // The stalled response is closed; without a length that ends the body, so the file is short.
    m_fixture.server().setRoute("/launcher.jar", HttpRoute::withStatus(404));
    QVERIFY(m_fixture.waitForRest());
    QCOMPARE(m_fixture.boxes().messages.size(), 1);
    // The 100 bytes received fail the launcher's hash, so the message reports the launcher as
    // damaged rather than as failed.
    QCOMPARE(m_fixture.boxes().messages.first().text, launcherDamaged);
    // One request only: the window does not retry on its own.
    QCOMPARE(m_fixture.server().requestCount("/launcher.jar"), 1);

    // The busy bar after the retry spans the whole range again.
    m_fixture.server().setRoute(descriptionPath, HttpRoute::ok("{}").stalledBeforeHeaders());
    QTest::mouseClick(m_fixture.retryButton(), Qt::LeftButton);
    QCOMPARE(m_fixture.progressBar()->minimum(), 0);
    QCOMPARE(m_fixture.progressBar()->maximum(), 0);
    // Ends the stalled request so the road can come to rest.
    m_fixture.server().setRoute(descriptionPath, HttpRoute::withStatus(404));
    QVERIFY(m_fixture.waitForRest());
}

void TestMainWindow::progressBarKeepsLargeTotalsRight_data()
{
    QTest::addColumn<qint64>("current");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("text");

    // 2 GiB = 2147483648, one past the largest int that QProgressBar takes, so these totals need
    // scaling.
    const qint64 gib = qint64(1) << 30;
    // 4000 / 1024 = 3.906, shown as 3.91 KB.
    QTest::newRow("below 2 GiB") << qint64(1000) << qint64(4000) << "1000.00 bytes / 3.91 KB";
    QTest::newRow("just 2 GiB") << gib << 2 * gib << "1024.00 MB / 2048.00 MB";
    QTest::newRow("3 GiB, a third in") << gib << 3 * gib << "1024.00 MB / 3072.00 MB";
    QTest::newRow("5 GiB, all in") << 5 * gib << 5 * gib << "5120.00 MB / 5120.00 MB";
    // 4 GiB + 1 bytes still prints as 4096.00 MB, since only two decimals are shown.
    QTest::newRow("past 4 GiB") << 4 * gib + 1 << 8 * gib << "4096.00 MB / 8192.00 MB";
}

void TestMainWindow::progressBarKeepsLargeTotalsRight()
{
    QFETCH(qint64, current);
    QFETCH(qint64, total);
    QFETCH(QString, text);

    // The description stalls, so no step of the road touches the bar while progressDownloading is
    // called directly.
    m_fixture.server().setRoute(descriptionPath, HttpRoute::ok("{}").stalledBeforeHeaders());
    m_fixture.startWindow();
    m_fixture.window()->progressDownloading(current, total);
    QCOMPARE(m_fixture.progressBar()->minimum(), 0);
    QVERIFY(m_fixture.progressBar()->maximum() > 0);
    // Only the ratio of value to maximum is compared, because the stored ints may be scaled down
    // from the 64-bit counts.
    const double shown =
        double(m_fixture.progressBar()->value()) / m_fixture.progressBar()->maximum();
    QVERIFY2(qAbs(shown - double(current) / double(total)) < 1e-6,
             qPrintable(QString::number(shown)));
    QCOMPARE(m_fixture.label("infoLabel")->text(), text);
    m_fixture.server().setRoute(descriptionPath, HttpRoute::withStatus(404));
    QVERIFY(m_fixture.waitForRest());
}

void TestMainWindow::failedDownloadKeepsTheFileItWouldReplace()
{
    // 50000 bytes of 'o' stand for the launcher already in place, which the download would
    // replace.
    QVERIFY(writeFile(m_fixture.dataDir() + "launcher.jar", QByteArray(50000, 'o')));
    const QByteArray launcher(20000, 'n');
    m_fixture.server().setRoute(descriptionPath,
                                HttpRoute::ok(description({}, "", sha1(launcher))));
    // The connection drops after 7000 of the 20000 bytes.
    m_fixture.server().setRoute("/launcher.jar", HttpRoute::ok(launcher).droppedAfter(7000));
    m_fixture.startWindow();
    QVERIFY(m_fixture.waitForRest());

    QCOMPARE(m_fixture.boxes().messages.size(), 1);
    QCOMPARE(m_fixture.boxes().messages.first().text, launcherFailed);
    // The old file stays whole, and nothing of what arrived stays beside it.
    QCOMPARE(filesBelow(m_fixture.dataDir()),
             (QMap<QString, QByteArray>{{"launcher.jar", QByteArray(50000, 'o')}}));
    // The total, 20000 / 1024 = 19.53 KB, was known from the length header before the drop.
    QVERIFY(m_fixture.label("infoLabel")->text().endsWith(QStringLiteral(" / 19.53 KB")));
}

// Qt then neither asks for an encoding nor inflates one, so no answer swells in memory.
void TestMainWindow::everyRequestAsksForTheBodyAsItIs()
{
    // The archive holds bin/java.exe with "java", which matches the runtime list, so the road goes
    // on to the launcher after unpacking.
    const QByteArray archive = runtimeArchive("java");
    QVERIFY(!archive.isEmpty());
    m_fixture.server().setRoute(descriptionPath,
                                HttpRoute::ok(description({{"bin/java.exe", sha1("java")}},
                                                          sha1(archive), sha1("launcher"))));
    // The archive request is redirected, so the header is also checked on a request the network
    // layer makes by itself.
    m_fixture.server().setRoute("/java.zip",
                                HttpRoute::redirect(302, "http://mirror.invalid/moved/java.zip"));
    m_fixture.server().setRoute("/moved/java.zip", HttpRoute::ok(archive));
    // The launcher's body does not match sha1("launcher"), so the road ends with launcherDamaged.
    m_fixture.server().setRoute("/launcher.jar", HttpRoute::ok("another launcher"));
    m_fixture.startWindow();
    QVERIFY(m_fixture.waitForRest());
    QCOMPARE(m_fixture.boxes().texts(), QStringList{launcherDamaged});

    // All four requests, including the redirect target, in the order they were made.
    QCOMPARE(requestedPaths(m_fixture.server()),
             QStringList({descriptionPath, "/java.zip", "/moved/java.zip", "/launcher.jar"}));
    for (const HttpRequestRecord& request : m_fixture.server().requests())
        QCOMPARE(request.headers.value("accept-encoding"), QByteArray("identity"));
}

void TestMainWindow::runtimeCheckNamesFirstWrongFileInKeyOrder()
{
    // bin/b exists with wrong content, bin/c is missing and lib/z is right.
    QVERIFY(writeFile(m_fixture.dataDir() + "java/bin/b", "wrong content"));
    QVERIFY(writeFile(m_fixture.dataDir() + "java/lib/z", "z"));
    // QVariantMap sorts its keys, so the check order is bin/b, bin/c, lib/z whatever the order
    // written here, and bin/b comes first.
    const QVariantMap runtime{{"lib/z", sha1("z")}, {"bin/b", sha1("b")}, {"bin/c", sha1("c")}};
    m_fixture.server().setRoute(descriptionPath, HttpRoute::ok(description(runtime, "", "")));

    // ignoreMessage needs the exact text, quotes and double space included; the test fails if that
    // message is never logged.
    const QByteArray firstWrong =
        "file  \"" + m_fixture.dataDir().toUtf8() + "java/bin/b\" invalid";
    QTest::ignoreMessage(QtDebugMsg, firstWrong.constData());
    m_fixture.startWindow();
    QVERIFY(m_fixture.waitForRest());
    QCOMPARE(m_fixture.boxes().messages.size(), 1);
    // With the runtime wrong and no archive route, the road ends at the archive step.
    QCOMPARE(m_fixture.boxes().messages.first().text, archiveFailed);
}

void TestMainWindow::missingRuntimeIsDownloadedAndUnpacked()
{
    QTemporaryDir source;
    // The java.exe built by fakeJava records each start in launches.log.
    const QByteArray javaExe = fakeJava(m_root->path() + "/launches.log");
    QVERIFY(writeFile(source.path() + "/bin/java.exe", javaExe));
    // 100000 bytes give the archive a second, larger entry to unpack.
    QVERIFY(writeFile(source.path() + "/lib/modules", QByteArray(100000, 'm')));
    const QString zipPath = m_root->path() + "/made.zip";
    QVERIFY(zipFolder(source.path(), zipPath));
    const QByteArray archive = readFile(zipPath);

    const QVariantMap runtime{{"bin/java.exe", sha1(javaExe)},
                              {"lib/modules", sha1(QByteArray(100000, 'm'))}};
    // The launcher download stalls, so the road stops where the runtime step hands over.
    m_fixture.server().setRoute(
        descriptionPath, HttpRoute::ok(description(runtime, sha1(archive), sha1("launcher"))));
    m_fixture.server().setRoute("/java.zip", HttpRoute::ok(archive));
    m_fixture.server().setRoute("/launcher.jar", HttpRoute::ok("launcher").stalledBeforeHeaders());
    m_fixture.startWindow();

    // By the time the launcher is asked for, the runtime step has finished, so its results can be
    // read.
    QTRY_COMPARE(m_fixture.server().requestCount("/launcher.jar"), 1);
    QCOMPARE(readFile(m_fixture.dataDir() + "java/bin/java.exe"), javaExe);
    QCOMPARE(readFile(m_fixture.dataDir() + "java/lib/modules"), QByteArray(100000, 'm'));
    // The downloaded archive is kept as java.zip next to the unpacked folder.
    QCOMPARE(readFile(m_fixture.dataDir() + "java.zip"), archive);
    QCOMPARE(m_fixture.label("statusLabel")->text(), downloadingLauncher);
    QCOMPARE(m_fixture.server().requestCount("/java.zip"), 1);

    // Ends the stalled launcher request so the road can come to rest.
    m_fixture.server().setRoute("/launcher.jar", HttpRoute::withStatus(404));
    QVERIFY(m_fixture.waitForRest());
    QCOMPARE(m_fixture.boxes().messages.size(), 1);
    QCOMPARE(m_fixture.boxes().messages.first().text, launcherFailed);
}

void TestMainWindow::matchingArchiveIsUnpackedWithoutDownload()
{
    // Holds bin/java.exe with "runtime", whose SHA-1 the description lists.
    const QByteArray archive = runtimeArchive("runtime");
    QVERIFY(!archive.isEmpty());
    QVERIFY(writeFile(m_fixture.dataDir() + "java.zip", archive));
    // The damaged file fails the runtime check, which sends the road to the archive already on
    // disk.
    QVERIFY(writeFile(m_fixture.dataDir() + "java/bin/java.exe", "damaged"));

    m_fixture.server().setRoute(descriptionPath,
                                HttpRoute::ok(description({{"bin/java.exe", sha1("runtime")}},
                                                          sha1(archive), sha1("launcher"))));
    m_fixture.startWindow();
    QVERIFY(m_fixture.waitForRest());

    QCOMPARE(readFile(m_fixture.dataDir() + "java/bin/java.exe"), QByteArray("runtime"));
    // The local archive matches its hash, so it is unpacked without being downloaded.
    QCOMPARE(m_fixture.server().requestCount("/java.zip"), 0);
    // The launcher has no route, so it is asked for once and fails.
    QCOMPARE(m_fixture.server().requestCount("/launcher.jar"), 1);
    QCOMPARE(m_fixture.boxes().messages.size(), 1);
    QCOMPARE(m_fixture.boxes().messages.first().text, launcherFailed);
}

void TestMainWindow::runtimeKeysOutsideJavaNeverMatch_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("file"); // where the matching content lies, in the data folder
    QTest::addColumn<QString>("message");

    // Every key rule is tested on the list check alone (tst_description); here the window's
    // check applies it.
    const QString outside = archiveFailed;
    QTest::newRow("parent folder") << "../launcher.jar"
                                   << "launcher.jar" << outside;
    QTest::newRow("absolute") << "/launcher.jar"
                              << "launcher.jar" << outside;
    // A detour that stays inside is the file it names.
    QTest::newRow("detour inside") << "lib/../lib/modules"
                                   << "java/lib/modules" << launcherFailed;
}

void TestMainWindow::runtimeKeysOutsideJavaNeverMatch()
{
    QFETCH(QString, key);
    QFETCH(QString, file);
    QFETCH(QString, message);

    QVERIFY(writeFile(m_fixture.dataDir() + file, "content"));
    // Folders to climb from, so that the file system itself would resolve the climb.
    QVERIFY(writeFile(m_fixture.dataDir() + "java/bin/other", "other"));
    // Absolute keys name the matching file itself.
    const QString listed = key.startsWith('/') ? m_fixture.dataDir() + file : key;
    m_fixture.server().setRoute(descriptionPath,
                                HttpRoute::ok(description({{listed, sha1("content")}}, "", "")));
    m_fixture.startWindow();
    QVERIFY(m_fixture.waitForRest());
    QCOMPARE(m_fixture.boxes().messages.size(), 1);
    QCOMPARE(m_fixture.boxes().messages.first().text, message);
}

void TestMainWindow::closingTheWindowStopsTheRoad_data()
{
    QTest::addColumn<QString>("closeAt");     // status line at which the window is closed
    QTest::addColumn<bool>("duringTransfer"); // ...once data of the download has arrived
    QTest::addColumn<QStringList>("onDisk");
    QTest::addColumn<QStringList>("requests");

    // Closed before any request for the archive goes out, so only the description is asked for.
    QTest::newRow("archive download about to start")
        << downloadingRuntime << false << QStringList() << QStringList{descriptionPath};
    // Closed once archive data has arrived, so /java.zip was requested but its download never
    // completes.
    QTest::newRow("archive download under way")
        << downloadingRuntime << true << QStringList() << QStringList{descriptionPath, "/java.zip"};
    // A matching java.zip lies there, so the road skips the download and is closed at unpacking.
    QTest::newRow("unpack about to start")
        << unpackingRuntime << false << QStringList{"java.zip"} << QStringList{descriptionPath};
    // With a matching java folder, the runtime step passes and the road is closed at the launcher
    // download.
    QTest::newRow("launcher download about to start")
        << downloadingLauncher << false << QStringList{"java"} << QStringList{descriptionPath};
    // With java and launcher.jar both in place, it is closed just before the launcher would start.
    QTest::newRow("launcher about to start")
        << checkingLauncher << false << QStringList{"java", "launcher.jar"}
        << QStringList{descriptionPath};
}

void TestMainWindow::closingTheWindowStopsTheRoad()
{
    QFETCH(QString, closeAt);
    QFETCH(bool, duringTransfer);
    QFETCH(QStringList, onDisk);
    QFETCH(QStringList, requests);

    const QString log = m_root->path() + "/launches.log";
    const QByteArray javaExe = fakeJava(log);
    QTemporaryDir source;
    QVERIFY(writeFile(source.path() + "/bin/java.exe", javaExe));
    QVERIFY(zipFolder(source.path(), m_root->path() + "/made.zip"));
    const QByteArray archive = readFile(m_root->path() + "/made.zip");
    const QByteArray launcher("the launcher");
    // An earlier archive that fails its digest, unless a matching one lies there.
    QVERIFY(writeFile(m_fixture.dataDir() + "java.zip",
                      onDisk.contains("java.zip") ? archive : QByteArray("an earlier archive")));
    if (onDisk.contains("java"))
        QVERIFY(writeFile(m_fixture.dataDir() + "java/bin/java.exe", javaExe));
    if (onDisk.contains("launcher.jar"))
        QVERIFY(writeFile(m_fixture.dataDir() + "launcher.jar", launcher));
    m_fixture.server().setRoute(descriptionPath,
                                HttpRoute::ok(description({{"bin/java.exe", sha1(javaExe)}},
                                                          sha1(archive), sha1(launcher))));
    // Paced, since the network layer reports progress at most every few dozen milliseconds.
    m_fixture.server().setRoute("/java.zip",
                                HttpRoute::ok(archive)
                                    .stalledAfter(archive.size() / 2)
                                    .inPieces(qMax(1, archive.size() / 8), 50));
    m_fixture.server().setRoute("/launcher.jar", HttpRoute::ok(launcher));

    m_fixture.startWindow();
    // Runs in every event pass, so also inside the single pass a step takes after its status.
    QTimer closer;
    // Captures by reference, so it must stop before the locals it reads go out of scope, which
    // QTRY_VERIFY below ensures.
    connect(&closer, &QTimer::timeout, this, [&] {
        // duringTransfer rows also wait for the info line, which first shows text once download
        // data arrives.
        if (m_fixture.label("statusLabel")->text() == closeAt
            && (!duringTransfer || !m_fixture.label("infoLabel")->text().isEmpty())) {
            closer.stop();
            m_fixture.window()->close();
        }
    });
    // A zero interval fires on every pass of the event loop.
    closer.start(0);
    // The timer stops itself just before it closes the window.
    QTRY_VERIFY(!closer.isActive());
    // Gives any step that wrongly outlives the close time to show up.
    QTest::qWait(300);

    QVERIFY(!m_fixture.window()->isVisible());
    QVERIFY(m_fixture.boxes().messages.isEmpty());
    QCOMPARE(requestedPaths(m_fixture.server()), requests);
    QCOMPARE(QFileInfo::exists(m_fixture.dataDir() + "java"), onDisk.contains("java"));
    // No launcher start was recorded.
    QVERIFY(startLines(log).isEmpty());
    // A download cancelled at any point leaves the archive as it was, with nothing beside it.
    QCOMPARE(readFile(m_fixture.dataDir() + "java.zip"),
             onDisk.contains("java.zip") ? archive : QByteArray("an earlier archive"));
    QStringList entries =
        QDir(m_fixture.dataDir())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    QStringList expected = onDisk;
    // java.zip is expected in every row, since one is always written beforehand.
    if (!expected.contains("java.zip"))
        expected << "java.zip";
    entries.sort();
    expected.sort();
    QCOMPARE(entries, expected);
}

void TestMainWindow::launcherStartsOnceOrTwice_data()
{
    QTest::addColumn<bool>("runsOn"); // until the test releases it
    QTest::addColumn<int>("starts");
    QTest::addColumn<bool>("delayedClose");

    // A launcher that cannot start is a failure with a message (tst_roadfaults' failure table).
    QTest::newRow("ends within 3000 ms") << false << 2 << true;
    QTest::newRow("runs longer than 3000 ms") << true << 1 << false;
}

void TestMainWindow::launcherStartsOnceOrTwice()
{
    QFETCH(bool, runsOn);
    QFETCH(int, starts);
    QFETCH(bool, delayedClose);

    const QString log = m_root->path() + "/launches.log";
    const QString release = m_root->path() + "/release";
    // With a release path, the built java.exe keeps running until that file exists; with an empty
    // one it ends at once.
    const QByteArray javaExe = fakeJava(log, runsOn ? release : QString());
    const QByteArray launcher("the launcher");
    // Both runtime files are written to match, and the archive hash is empty, so the road goes
    // straight to the launcher.
    const QVariantMap runtime{{"lib/rt.jar", sha1("rt")}, {"bin/java.exe", sha1(javaExe)}};
    QVERIFY(writeFile(m_fixture.dataDir() + "java/lib/rt.jar", "rt"));
    // Written without execute permission, as an unpacked file is.
    QVERIFY(writeFile(m_fixture.dataDir() + "java/bin/java.exe", javaExe));
    QVERIFY(writeFile(m_fixture.dataDir() + "launcher.jar", launcher));
    m_fixture.server().setRoute(descriptionPath,
                                HttpRoute::ok(description(runtime, "", sha1(launcher))));

    // Counts Close events on the window without stopping them, since eventFilter returns false.
    struct CloseCounter : QObject
    {
        int closes = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Close)
                ++closes;
            return false;
        }
    } closeCounter;
    m_fixture.startWindow();
    m_fixture.window()->installEventFilter(&closeCounter);

    QElapsedTimer sinceStart;
    // Hiding the window marks the launcher start; the timer for the delayed close runs from that
    // moment.
    QTRY_VERIFY_WITH_TIMEOUT(!m_fixture.window()->isVisible(), 10000);
    sinceStart.start();
    QTRY_COMPARE(startLines(log).size(), starts);
    QVERIFY(m_fixture.boxes().messages.isEmpty());
    QCOMPARE(m_fixture.server().requestCount("/launcher.jar"), 0);
    if (delayedClose) {
        QCOMPARE(closeCounter.closes, 0);
        // The delayed close comes within 6 s and at least 2500 ms after the window was hidden.
        QTRY_COMPARE_WITH_TIMEOUT(closeCounter.closes, 1, 6000);
        QVERIFY(sinceStart.elapsed() >= 2500);
    } else {
        // The close came at once, together with the hiding.
        QCOMPARE(closeCounter.closes, 1);
    }
    const QString arguments = expectedStart(m_fixture.dataDir());
    for (const QString& line : startLines(log))
        QCOMPARE(line, arguments);
    // The window set owner execute permission before starting the runtime.
    QVERIFY(QFile::permissions(m_fixture.dataDir() + "java/bin/java.exe") & QFileDevice::ExeOwner);
    // Let the last launcher finish before its folder goes.
    QVERIFY(writeFile(release, QByteArray()));
    // Each start later logs an end; waiting for as many ends as starts means no launcher is left
    // running.
    QTRY_COMPARE_WITH_TIMEOUT(logLines(log).filter("end").size(), starts, 10000);
    QTest::qWait(300);
    // No further start came after the last one ended.
    QCOMPARE(startLines(log).size(), starts);
}

// The window needs a full QApplication, unlike a guiless test.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
