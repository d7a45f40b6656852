#include "winefixture.h"

#include "testcontent.h"
#include "testfiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace wine {

const QString programTitle = QStringLiteral("Minecraft Korvane launcher");
const QString failureTitle = QStringLiteral("Ошибка");
// Ends with an open bracket that the tests close with the failure reason and ")".
const QString descriptionFailure = QStringLiteral(
    "Не удалось получить ответ от сервера. \nПроверьте свое интернет-подключение.\n\n(");

// Checks the condition before it waits, so a condition that is already true returns at once.
// QTest::qWait keeps the event loop running for 100 ms between checks, so process states and the
// server's requests update meanwhile. Returns false once more than timeoutMs have passed.
bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(100);
    }
    return true;
}

// Keeps the whole lines that start with kind and a space: "start" keeps "start 1234 …" but not
// "started".
QStringList recordLines(const QString& path, const QString& kind)
{
    QStringList lines;
    for (const QByteArray& line : readFile(path).split('\n')) {
        if (line.startsWith(kind.toUtf8() + ' '))
            lines << QString::fromUtf8(line);
    }
    return lines;
}

} // namespace wine

namespace {

QString setting(const char* name)
{
    return qEnvironmentVariable(name);
}

} // namespace

QProcessEnvironment WineFixture::wineEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The Windows program links the Windows platform only.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("WINEPREFIX"), prefix);
    environment.insert(QStringLiteral("WINEARCH"), setting("KORVANE_WINEARCH"));
    environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    // No prompts for the .NET and HTML runtimes while the prefix is made.
    environment.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml="));
    if (work)
        environment.insert(QStringLiteral("KORVANE_STANDIN_RECORD"), windowsPath(recordPath()));
    return environment;
}

// On this system toNativeSeparators leaves '/', so replace does the conversion: "/tmp/w/r.txt"
// gives "Z:\tmp\w\r.txt".
QString WineFixture::windowsPath(const QString& path) const
{
    // Wine's drive Z: is the root of this file system.
    return QStringLiteral("Z:") + QDir::toNativeSeparators(path).replace('/', '\\');
}

QString WineFixture::descriptionPath() const
{
    // Only "win32" selects /x86.json; any other value, unset included, selects /x64.json.
    return setting("KORVANE_WINEARCH") == QLatin1String("win32") ? QStringLiteral("/x86.json")
                                                                 : QStringLiteral("/x64.json");
}

QString WineFixture::expectedStart(const wine::Profile& profile) const
{
    return QStringLiteral("-jar\t") + QString(profile.appData).replace('\\', '/')
        + QStringLiteral("/Korvane/launcher.jar");
}

QString WineFixture::wineOutput(const QProcessEnvironment& environment,
                                const QStringList& arguments) const
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(setting("KORVANE_WINE"), arguments);
    // Output is read whether or not the process finished or succeeded; trimmed drops the line end.
    process.waitForFinished(roadTimeoutMs);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

bool WineFixture::profileOf(const QProcessEnvironment& environment, wine::Profile* profile) const
{
    // cmd's /u writes UTF-16, whatever the prefix's code page can hold.
    QProcess cmd;
    cmd.setProcessEnvironment(environment);
    cmd.start(setting("KORVANE_WINE"),
              {QStringLiteral("cmd.exe"), QStringLiteral("/u"), QStringLiteral("/c"),
               QStringLiteral("echo %APPDATA%")});
    cmd.waitForFinished(roadTimeoutMs);
    const QByteArray utf16 = cmd.readAllStandardOutput();
    // The byte count is halved to give UTF-16 code units, and trimmed removes the trailing CR LF.
    profile->appData =
        QString::fromUtf16(reinterpret_cast<const ushort*>(utf16.constData()), utf16.size() / 2)
            .trimmed();
    // winepath -u turns the Windows folder into this system's path inside the prefix.
    profile->dataDir =
        wineOutput(environment,
                   {QStringLiteral("winepath.exe"), QStringLiteral("-u"), profile->appData})
        + QStringLiteral("/Korvane/");
    // An empty answer from a cmd that never started fails both tests.
    if (profile->appData.startsWith(QLatin1String("C:\\")) && profile->dataDir.startsWith(prefix))
        return true;
    qWarning() << "no profile in the prefix:" << profile->appData << profile->dataDir;
    return false;
}

bool WineFixture::makePrefix()
{
    if (qgetenv("DISPLAY").isEmpty()) {
        qWarning("the wine tests need an X display (Xvfb)");
        return false;
    }
    const QString program = setting("KORVANE_WINE_PROGRAM");
    if (!QFileInfo(program).isFile() || setting("KORVANE_WINE").isEmpty()) {
        qWarning() << "no program or no wine:" << program << setting("KORVANE_WINE");
        return false;
    }
    // A zone half an hour off any whole-hour error, without summer time, for this side and wine
    // alike.
    qputenv("TZ", "Asia/Kolkata");
    tzset();
    // A local time in that zone, given to every runtime file before publishing and compared after
    // unpacking.
    runtimeTime = QDateTime(QDate(2011, 6, 5), QTime(14, 23, 44));
    // A fresh prefix of the asked kind for every run of the suite.
    prefix = QDir::currentPath() + QStringLiteral("/wineprefix-") + setting("KORVANE_WINEARCH");
    QDir(prefix).removeRecursively();
    QProcess boot;
    boot.setProcessEnvironment(wineEnvironment());
    boot.start(setting("KORVANE_WINE"), {QStringLiteral("wineboot"), QStringLiteral("-i")});
    // wineboot -i may take up to five minutes to build the prefix.
    if (!boot.waitForFinished(300000) || boot.exitCode() != 0) {
        qWarning() << "wineboot failed:" << boot.errorString() << boot.exitCode();
        return false;
    }
    // wineboot may return while processes of the prefix's set-up still run; asked meanwhile, the
    // prefix once failed to start cmd.exe. It is asked once they are done, and again after a
    // failure (each failure is printed).
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Up to three attempts, each one after the prefix's processes have ended.
        waitForPrefixProcesses();
        if (profileOf(wineEnvironment(), &profile))
            return true;
    }
    return false;
}

void WineFixture::waitForPrefixProcesses()
{
    QProcess wineserver;
    wineserver.setProcessEnvironment(wineEnvironment());
    // wineserver -w returns once every process of the prefix has ended; the wait is capped at 60
    // s.
    wineserver.start(QStringLiteral(KORVANE_WINESERVER), {QStringLiteral("-w")});
    wineserver.waitForFinished(60000);
}

bool WineFixture::startRoad(const QSslCertificate* certificate, const QSslKey* key)
{
    work.reset(new QTemporaryDir);
    if (!work->isValid())
        return false;
    // Removing the data folder means each test starts with nothing downloaded.
    QDir(profile.dataDir).removeRecursively();
    server.reset(new HttpTestServer);
    if (certificate)
        server->useTls(*certificate, *key);
    const QUrl base(setting("KORVANE_WINE_BASE_URL"));
    if (!server->listen(quint16(base.port()))) {
        qWarning() << "cannot listen on" << base << server->errorString();
        return false;
    }
    // The program has its base URL built in, so the server must match it exactly in scheme, host
    // and port.
    if (server->baseUrl() != base) {
        qWarning() << "the program asks" << base << "but the server is" << server->baseUrl();
        return false;
    }
    return publish();
}

void WineFixture::endPrefixProcesses()
{
    // The program, lingering stand-ins, message boxes.
    for (const QString& option : {QStringLiteral("-k"), QStringLiteral("-w")}) {
        QProcess wineserver;
        wineserver.setProcessEnvironment(wineEnvironment());
        // -k kills every process of the prefix, then -w waits until they are gone.
        wineserver.start(QStringLiteral(KORVANE_WINESERVER), {option});
        wineserver.waitForFinished(60000);
    }
}

void WineFixture::endRoad()
{
    endPrefixProcesses();
    // The processes are ended first, so the program's QProcess is no longer running when it is
    // destroyed.
    program.reset();
    server.reset();
    if (QTest::currentTestFailed())
        qInfo().noquote() << "program output:" << readFile(work->path() + "/program.log");
    work.reset();
}

// A runtime of the stand-in, a large module and a small text, all with the same known time.
bool WineFixture::publish()
{
    const QString java = runtimeDir() + QStringLiteral("/bin/java.exe");
    const QString helpers = setting("KORVANE_WINE_HELPERS");
    if (!writeFile(java, readFile(helpers + QStringLiteral("/standin_java.exe")))
        || !writeFile(runtimeDir() + "/lib/modules", testContent(300000, 7, ContentKind::Noise))
        || !writeFile(runtimeDir() + "/release", "JAVA_VERSION=\"0-wine\"\n")
        || !writeFile(work->path() + "/launcher.jar", testContent(80000, 11, ContentKind::Noise)))
        return false;
    for (const QString& name : infopublisher::runtimeFiles(runtimeDir())) {
        QFile file(runtimeDir() + '/' + name);
        // Every runtime file gets runtimeTime, which unpackedFilesCarryTheArchiveTimes then
        // expects on the unpacked copies.
        if (!file.open(QIODevice::ReadWrite)
            || !file.setFileTime(runtimeTime, QFileDevice::FileModificationTime))
            return false;
    }
    QString error;
    if (!infopublisher::publish(runtimeDir(), work->path() + "/launcher.jar",
                                work->path() + "/server", server->baseUrl(), &publication,
                                &error)) {
        qWarning() << error;
        return false;
    }
    const QHash<QString, HttpRoute> routes = infopublisher::routes(publication);
    // The server serves exactly the routes of this publication; tests may override single routes
    // afterwards.
    for (auto it = routes.cbegin(); it != routes.cend(); ++it)
        server->setRoute(it.key(), it.value());
    return true;
}

bool WineFixture::startProgram(const QProcessEnvironment& environment)
{
    program.reset(new QProcess);
    program->setProcessEnvironment(environment);
    // A file, not a pipe: a lingering launcher inherits it.
    program->setStandardOutputFile(work->path() + "/program.log", QIODevice::Append);
    program->setStandardErrorFile(work->path() + "/program.log", QIODevice::Append);
    program->start(setting("KORVANE_WINE"), {setting("KORVANE_WINE_PROGRAM")});
    return program->waitForStarted(30000);
}

bool WineFixture::waitForProgramEnd()
{
    if (!wine::waitFor([this] { return program->state() == QProcess::NotRunning; },
                       roadTimeoutMs)) {
        qWarning("the program is still running");
        return false;
    }
    // Only a normal exit with code 0 counts as a good end.
    if (program->exitStatus() != QProcess::NormalExit || program->exitCode() != 0) {
        qWarning("the program ended with %d (%s)", program->exitCode(),
                 qPrintable(program->errorString()));
        return false;
    }
    return true;
}

bool WineFixture::runHelper(const QStringList& arguments)
{
    QProcess helper;
    helper.setProcessEnvironment(wineEnvironment());
    helper.start(setting("KORVANE_WINE"),
                 QStringList{setting("KORVANE_WINE_HELPERS") + QStringLiteral("/winhelper.exe")}
                     + arguments);
    // A helper that is still running after 60 s counts as a failure.
    return wine::waitFor([&helper] { return helper.state() == QProcess::NotRunning; }, 60000)
        && helper.exitCode() == 0;
}

QString WineFixture::messageBoxText(const QString& title)
{
    const QString copied = work->path() + QStringLiteral("/copied.txt");
    if (!runHelper({QStringLiteral("copy"), title, windowsPath(copied)})) {
        qWarning() << "no text copied from the box" << title;
        return QString();
    }
    // Title, text and buttons, each closed by a line of dashes; Windows ends text lines with CR LF.
    const QStringList parts = QString::fromUtf8(readFile(copied))
                                  .replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                                  .split(QStringLiteral("---------------------------\n"));
    // The copy is the title, the text and the buttons, each closed by a dashed line, so parts[0]
    // is empty, parts[1] is the title with its newline and parts[2] is the text. chopped(1) then
    // removes the text's last newline.
    if (parts.size() < 4 || parts.at(1) != title + '\n') {
        qWarning() << "not a message box's copy:" << parts;
        return QString();
    }
    return parts.at(2).chopped(1);
}

QStringList WineFixture::downloadedFiles() const
{
    QStringList files = QDir(profile.dataDir).entryList(QDir::Files | QDir::Hidden);
    // The lock's file stays after every run: it is never removed.
    files.removeOne(QStringLiteral("bootstrapper.lock"));
    return files;
}
