// The Windows program under wine over https: it checks the server's certificate against the
// prefix's root store, into which the test puts a certificate authority of its own.
#include "e2efixture.h"
#include "testcertificates.h"
#include "testfiles.h"
#include "winefixture.h"

#include <QTest>

using wine::recordLines;
using wine::waitFor;

class WineTlsTest : public WineFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup() { endRoad(); }
    void roadOverHttps();
    void untrustedServerFailsTheDescription();
    void redirectToHttpIsNotFollowed();

private:
    // The description step failed with its message and this reason, and nothing was downloaded.
    void verifyDescriptionFailure(const QString& reason);

    // Holds both authorities' files for the whole test case; each authority has its own subfolder.
    QTemporaryDir certificates;
    TestCertificateAuthority trusted;
    TestCertificateAuthority untrusted;
};

// There is no init(): each test calls startRoad itself with the certificate it needs. Only the
// trusted authority's DER certificate goes into the prefix's root store, through the helper's
// trust command, so a server certificate from the other authority fails the handshake.
void WineTlsTest::initTestCase()
{
    QVERIFY(makePrefix());
    QString error;
    QVERIFY(QDir().mkpath(certificates.path() + QStringLiteral("/trusted")));
    QVERIFY(QDir().mkpath(certificates.path() + QStringLiteral("/untrusted")));
    QVERIFY2(trusted.make(certificates.path() + QStringLiteral("/trusted"),
                          QStringLiteral("Korvane test authority"), &error),
             qPrintable(error));
    QVERIFY2(untrusted.make(certificates.path() + QStringLiteral("/untrusted"),
                            QStringLiteral("Korvane unknown authority"), &error),
             qPrintable(error));
    const QString der = certificates.path() + QStringLiteral("/trusted/ca.der");
    QVERIFY(writeFile(der, trusted.authority.certificate.toDer()));
    QVERIFY(runHelper({QStringLiteral("trust"), windowsPath(der)}));
}

void WineTlsTest::verifyDescriptionFailure(const QString& reason)
{
    // descriptionFailure ends with "(", so the expected text is that message, the reason and a
    // closing bracket.
    QCOMPARE(messageBoxText(wine::failureTitle), wine::descriptionFailure + reason + ')');
    QVERIFY(runHelper({QStringLiteral("close"), wine::failureTitle}));
    // The program window stays open after its failure box, so it is closed too before waiting for
    // the program's end.
    QVERIFY(runHelper({QStringLiteral("close"), wine::programTitle}));
    QVERIFY(waitForProgramEnd());
    // downloadedFiles leaves out the lock file, so an empty list means nothing was fetched into
    // the data folder.
    QCOMPARE(downloadedFiles(), QStringList());
    QCOMPARE(recordLines(recordPath(), QStringLiteral("start")), QStringList());
}

void WineTlsTest::roadOverHttps()
{
    QVERIFY(startRoad(&trusted.server.certificate, &trusted.server.key));
    QVERIFY(startProgram());
    QVERIFY(waitForProgramEnd());
    QCOMPARE(e2e::requestedPaths(*server),
             (QStringList{descriptionPath(), QStringLiteral("/java.zip"),
                          QStringLiteral("/launcher.jar")}));
    QCOMPARE(readFile(profile.dataDir + "launcher.jar"), publication.launcher);
    QCOMPARE(readFile(profile.dataDir + "java.zip"), publication.archive);
    QCOMPARE(recordLines(recordPath(), QStringLiteral("start")).size(), 2);
}

void WineTlsTest::untrustedServerFailsTheDescription()
{
    QVERIFY(startRoad(&untrusted.server.certificate, &untrusted.server.key));
    QVERIFY(startProgram());
    verifyDescriptionFailure(QStringLiteral("SSL handshake failed"));
    // A failed check inside the helper returns only from the helper, so the test stops here
    // itself.
    if (QTest::currentTestFailed())
        return;
    // The handshake ended before any request was made.
    QCOMPARE(e2e::requestedPaths(*server), QStringList());
}

void WineTlsTest::redirectToHttpIsNotFollowed()
{
    QVERIFY(startRoad(&trusted.server.certificate, &trusted.server.key));
    // A plain HTTP server on a free port with the same routes; a followed redirect would succeed
    // there and show up in its requests.
    HttpTestServer plain;
    QVERIFY(plain.listen());
    const QHash<QString, HttpRoute> routes = infopublisher::routes(publication);
    for (auto it = routes.cbegin(); it != routes.cend(); ++it)
        plain.setRoute(it.key(), it.value());
    // The redirect leaves https for http at the same description path.
    server->setRoute(
        descriptionPath(),
        HttpRoute::redirect(302, plain.baseUrl().toEncoded() + descriptionPath().toUtf8()));
    QVERIFY(startProgram());
    verifyDescriptionFailure(QStringLiteral("Insecure redirect"));
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(e2e::requestedPaths(*server), QStringList{descriptionPath()});
    // An empty request list on the plain server shows that the redirect was refused before any
    // connection was made to it.
    QCOMPARE(e2e::requestedPaths(plain), QStringList());
}

QTEST_GUILESS_MAIN(WineTlsTest)
#include "tst_winetls.moc"
