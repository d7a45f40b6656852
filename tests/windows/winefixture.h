#ifndef KORVANE_WINEFIXTURE_H
#define KORVANE_WINEFIXTURE_H

// A Windows program under wine in a prefix of its own, against a description server in the test's
// process. Its "java.exe" is a Windows stand-in that records each start in a file and then ends or
// lingers. What runs comes from the environment CTest gives the test:
//   KORVANE_WINE_PROGRAM   the program (KorvaneLauncher.exe of one architecture)
//   KORVANE_WINE           the wine that makes the prefix and runs it
//   KORVANE_WINEARCH       "win64" or "win32": the kind of Windows the prefix is
//   KORVANE_WINE_HELPERS   folder of the stand-in and the window helper built for that kind

#include "httptestserver.h"
#include "infopublisher.h"

#include <QDateTime>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class QSslCertificate;
class QSslKey;

namespace wine {

extern const QString programTitle;
extern const QString failureTitle;
// The message of a failed description step, up to its reason in brackets.
extern const QString descriptionFailure;

// Checks the condition every 100 ms while events run, so a server in this process answers.
bool waitFor(const std::function<bool()>& condition, int timeoutMs);

// The stand-in's record lines of one kind ("start", "end", "command"), in order.
QStringList recordLines(const QString& path, const QString& kind);

// The user's profile as wine lays it out in a prefix.
struct Profile
{
    QString appData; // as the program sees it, with backslashes
    QString dataDir; // the program's data folder on this side, ending with "/"
};

} // namespace wine

class WineFixture : public QObject
{
    Q_OBJECT

protected:
    static const int roadTimeoutMs = 120000;

    // For initTestCase: a fresh prefix, and the default user's profile in it.
    bool makePrefix();
    // For init: a fresh work folder, a server on the port built into the program (plain, or TLS
    // with this certificate and key) and the road published there.
    bool startRoad(const QSslCertificate* certificate = nullptr, const QSslKey* key = nullptr);
    // For cleanup: ends whatever still runs in the prefix, then the server.
    void endRoad();
    // Ends whatever runs in the prefix (only there), wine's server included.
    void endPrefixProcesses();
    // Waits until no process of the prefix runs any more.
    void waitForPrefixProcesses();

    QProcessEnvironment wineEnvironment() const;
    // The profile of the user that the environment's USER names.
    bool profileOf(const QProcessEnvironment& environment, wine::Profile* profile) const;
    // What the program asks for first: the description for the prefix's kind of Windows.
    QString descriptionPath() const;
    QString windowsPath(const QString& path) const;
    QString expectedStart(const wine::Profile& profile) const;
    QString recordPath() const { return work->path() + QStringLiteral("/starts.txt"); }
    QString runtimeDir() const { return work->path() + QStringLiteral("/runtime"); }

    bool startProgram(const QProcessEnvironment& environment);
    bool startProgram() { return startProgram(wineEnvironment()); }
    bool waitForProgramEnd();
    bool runHelper(const QStringList& arguments);
    // The text of the message box with this title, as Ctrl+C in it copies it; empty when there
    // is no such box.
    QString messageBoxText(const QString& title);
    // The downloads (and their temporaries) the data folder holds.
    QStringList downloadedFiles() const;

    QDateTime runtimeTime; // what the runtime's files carry: local, with the even seconds zip keeps
    wine::Profile profile;
    std::unique_ptr<QTemporaryDir> work;
    std::unique_ptr<HttpTestServer> server;
    std::unique_ptr<QProcess> program;
    Publication publication;

private:
    bool publish();
    QString wineOutput(const QProcessEnvironment& environment, const QStringList& arguments) const;

    QString prefix;
};

#endif
