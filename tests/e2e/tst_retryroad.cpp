/*
 * Runs MainWindow inside the test process against the WindowFixture's server, breaks one published
 * path per data row, and waits for the error box and the retry button. It then checks the
 * requested paths, the box text and that the data folder lost nothing apart from java.zip's
 * contents. Next it restores every route, clicks retry and waits for the window to hide and for
 * two launcher starts with a full download. Log and hold settings go into this process's
 * environment, which the started runtime inherits, and cleanup waits for each start to end.
 */
#include "e2efixture.h"
#include "httptestserver.h"
#include "infopublisher.h"
#include "mainwindow.h"
#include "windowfixture.h"

#include <QApplication>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace e2e;

namespace {

enum class Fault { DescriptionMissing, ArchiveCut, ArchiveNotZip };

const QByteArray notAZip("this is no zip archive, just text");

} // namespace

// Needed so Fault can be a QTest data column.
Q_DECLARE_METATYPE(Fault)

// A failure ends in the message box and the retry button and loses nothing on disk; once the
// server serves the publication again, the retry button takes the road to the launcher's start.
// The window runs in this process, so that its message boxes can be closed.
class TestRetryRoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void failureKeepsFilesAndRetryCompletesTheRoad_data();
    void failureKeepsFilesAndRetryCompletesTheRoad();

private:
    std::unique_ptr<Machine> m_machine;
    WindowFixture m_fixture;
    MainWindow* m_window = nullptr;
    Publication m_publication;
};

void TestRetryRoad::initTestCase()
{
    if (!QStringLiteral(KORVANE_INFO_BASE_URL).startsWith(QLatin1String("http://")))
        QSKIP("the proxy seam serves plain-HTTP description addresses only");
    // Keeps the application running when the window hides at the end of the retry.
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestRetryRoad::init()
{
    m_machine.reset(new Machine);
    QVERIFY(m_fixture.setUp(m_machine->appData()));
    QString error;
    QVERIFY2(m_machine->publish(m_fixture.server().baseUrl(), &m_publication, &error),
             qPrintable(error));
    // The started runtime inherits this process's environment.
    qputenv(logVariable, m_machine->logPath().toUtf8());
    // Without the hold variable, started launchers end at once, which cleanup waits for.
    qunsetenv(holdVariable);
}

void TestRetryRoad::cleanup()
{
    m_fixture.tearDown(m_window);
    // Let the launchers finish before their folder goes.
    QTRY_COMPARE_WITH_TIMEOUT(logLines(m_machine->logPath()).filter("end").size(),
                              startLines(m_machine->logPath()).size(), 10000);
    m_machine.reset();
}

void TestRetryRoad::failureKeepsFilesAndRetryCompletesTheRoad_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QStringList>("failedRequests");

    // A missing description stops the road before the archive is requested, and a bad archive
    // stops it before the launcher is requested.
    QTest::newRow("description 404") << Fault::DescriptionMissing << QStringList{"/x86.json"};
    QTest::newRow("archive dropped mid-body")
        << Fault::ArchiveCut << QStringList{"/x86.json", "/java.zip"};
    QTest::newRow("archive that is not a zip fails its digest")
        << Fault::ArchiveNotZip << QStringList{"/x86.json", "/java.zip"};
}

void TestRetryRoad::failureKeepsFilesAndRetryCompletesTheRoad()
{
    QFETCH(Fault, fault);
    QFETCH(QStringList, failedRequests);

    // What an earlier installation and the user left in the data folder.
    const QString dataDir = m_machine->dataDir();
    // The screenshot stands for a user file that no failure or retry may touch.
    const QMap<QString, QByteArray> before{{"java.zip", "previous archive"},
                                           {"java/lib/modules", "previous module"},
                                           {"launcher.jar", "previous launcher"},
                                           {"screenshots/2024-01-01.png", "the user's picture"}};
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QVERIFY(writeFile(dataDir + it.key(), it.value()));

    // All routes are registered first, and the fault then overrides exactly one of them.
    const QHash<QString, HttpRoute> published = infopublisher::routes(m_publication);
    for (auto it = published.cbegin(); it != published.cend(); ++it)
        m_fixture.server().setRoute(it.key(), it.value());
    // For a 10000-byte archive, the drop comes after 5000 bytes, and java.zip then holds exactly
    // those 5000.
    const qint64 cut = m_publication.archive.size() / 2;
    QString message;
    QByteArray archiveAfterFailure = before.value("java.zip");
    switch (fault) {
    case Fault::DescriptionMissing:
        m_fixture.server().setRoute("/x86.json", HttpRoute::withStatus(404, "gone"));
        // The expected text joins the program's fixed wording with the error for the compiled-in
        // description address.
        message = QStringLiteral("Не удалось получить ответ от сервера. \nПроверьте свое "
                                 "интернет-подключение.\n\n(Error transferring ")
            + KORVANE_INFO_BASE_URL "/x86.json - server replied: Not Found)";
        break;
    case Fault::ArchiveCut:
        m_fixture.server().setRoute("/java.zip",
                                    HttpRoute::ok(m_publication.archive).droppedAfter(cut));
        message = QStringLiteral("Не удалось скачать пакет java");
        archiveAfterFailure = m_publication.archive.left(cut);
        break;
    case Fault::ArchiveNotZip: {
        // Checked against the published digest before the reader ever sees it.
        m_fixture.server().setRoute("/java.zip", HttpRoute::ok(notAZip));
        message = QStringLiteral("Скачанный пакет java повреждён");
        archiveAfterFailure = notAZip;
        break;
    }
    }

    m_window = new MainWindow;
    m_window->show();
    auto* retry = m_window->findChild<QPushButton*>(QStringLiteral("retryButton"));
    QVERIFY(retry);
    // The retry button becoming visible marks the end of the failed road.
    QTRY_VERIFY_WITH_TIMEOUT(!retry->isHidden(), 15000);
    QCOMPARE(m_fixture.boxes().titles(), QStringList{QStringLiteral("Ошибка")});
    QCOMPARE(m_fixture.boxes().texts(), QStringList{message});
    QVERIFY(m_window->isVisible());
    QCOMPARE(requestedPaths(m_fixture.server()), failedRequests);

    // Nothing is lost: only the download target holds what arrived.
    QCOMPARE(readFile(dataDir + "java.zip"), archiveAfterFailure);
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (it.key() != "java.zip")
            QCOMPARE(readFile(dataDir + it.key()), it.value());
    }
    // After a failure no launcher was started.
    QVERIFY(startLines(m_machine->logPath()).isEmpty());

    // The server is repaired; the retry button takes the whole road.
    for (auto it = published.cbegin(); it != published.cend(); ++it)
        m_fixture.server().setRoute(it.key(), it.value());
    // Cleared so that only the retry's requests are compared.
    m_fixture.server().clearRequests();
    QTest::mouseClick(retry, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isVisible(), 15000);
    const QString start = expectedStart(dataDir);
    // The retry run logs two starts.
    QTRY_COMPARE_WITH_TIMEOUT(startLines(m_machine->logPath()), QStringList({start, start}), 10000);

    QCOMPARE(requestedPaths(m_fixture.server()),
             QStringList({"/x86.json", "/java.zip", "/launcher.jar"}));
    // The retry added no message box.
    QCOMPARE(m_fixture.boxes().texts().size(), 1);
    QCOMPARE(m_machine->runtimeMismatches(m_publication), QStringList());
    QCOMPARE(readFile(dataDir + "java.zip"), m_publication.archive);
    QCOMPARE(readFile(dataDir + "launcher.jar"), m_publication.launcher);
    // The user's file survives the new download and unpack.
    QCOMPARE(readFile(dataDir + "screenshots/2024-01-01.png"), QByteArray("the user's picture"));
}

// QTEST_MAIN provides the QApplication that the window and its message boxes need.
QTEST_MAIN(TestRetryRoad)
#include "tst_retryroad.moc"
