/*
 * Runs a program as a child process through posix_spawn, with standard input and output on
 * /dev/null and standard error in a temporary file. It then polls with wait4 every 10 ms until the
 * child ends, times out, a caller's predicate fires or, in message mode, the child's log shows a
 * message box. Killed runs keep `ended` unset. Message mode turns on Qt's accessibility debug
 * logging in the child's environment, so the message box's label text can be read back from
 * standard error. BackgroundProgram spawns the same way but leaves the child running, for
 * waitForMessage and kill.
 */
#include "programrun.h"
#include "testfiles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryFile>
#include <QTest>

#include <vector>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

namespace {

// With this debug category on, Qt's accessibility layer names each widget it meets on standard
// error: a message box's label with its text, then the box itself once it shows.
const char accessibilityLogRule[] = "qt.accessibility.cache.debug=true";

// The text of a message box's label in that log, escaped as the debug stream writes strings.
QString shownMessage(const QString& errors)
{
    // Captures the quoted name of the QLabel named qt_msgbox_label; the capture may hold backslash
    // escapes.
    static const QRegularExpression label(
        QStringLiteral(R"re(name="((?:[^"\\]|\\.)*)" role=StaticText obj=QLabel\([^,]*, )re"
                       R"re(name = "qt_msgbox_label"\))re"));
    // The label is logged before the box shows, so its text counts only once the box itself
    // (role=AlertMessage) appears.
    if (!errors.contains(QLatin1String("role=AlertMessage")))
        return QString();
    const QRegularExpressionMatch match = label.match(errors);
    if (!match.hasMatch())
        return QString();
    QString text = match.captured(1);
    // Undoes the debug stream's escapes for newline, quote and backslash.
    text.replace(QLatin1String("\\n"), QLatin1String("\n"));
    text.replace(QLatin1String("\\\""), QLatin1String("\""));
    text.replace(QLatin1String("\\\\"), QLatin1String("\\"));
    return text;
}

// The environment with the accessibility log on, which names a message box and its text.
QProcessEnvironment withMessageLog(const QProcessEnvironment& environment)
{
    QProcessEnvironment env = environment;
    const QString rules = env.value(QStringLiteral("QT_LOGGING_RULES"));
    // Rules the caller already set are kept, with this one appended after a semicolon.
    env.insert(QStringLiteral("QT_LOGGING_RULES"),
               rules.isEmpty() ? QLatin1String(accessibilityLogRule)
                               : rules + QLatin1Char(';') + QLatin1String(accessibilityLogRule));
    return env;
}

// Started with standard input and output on /dev/null and standard error into errorsPath.
pid_t spawnProgram(const QString& program, const QProcessEnvironment& environment,
                   const QString& errorsPath)
{
    const QByteArray path = QFile::encodeName(program);
    const QByteArray errors = QFile::encodeName(errorsPath);
    // envp points into these byte arrays, so they must outlive posix_spawn.
    std::vector<QByteArray> entries;
    for (const QString& entry : environment.toStringList())
        entries.push_back(entry.toLocal8Bit());
    std::vector<char*> envp;
    for (QByteArray& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    // The program gets only its own path as argv[0] and no arguments.
    char* argv[] = {const_cast<char*>(path.constData()), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // No O_CREAT here, so the errors file must already exist; the caller's temporary file does.
    posix_spawn_file_actions_addopen(&actions, 2, errors.constData(), O_WRONLY | O_TRUNC, 0);
    pid_t pid = 0;
    // posix_spawn takes the path as given, with no PATH search.
    const int result = posix_spawn(&pid, path.constData(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return result == 0 ? pid : -1;
}

ProgramRun run(const QString& program, const QProcessEnvironment& environment, int timeoutMs,
               bool toMessage, const std::function<bool()>& killWhen = {})
{
    ProgramRun run;
    QTemporaryFile errorsFile;
    if (!errorsFile.open())
        return run;
    QElapsedTimer timer;
    timer.start();
    const pid_t pid = spawnProgram(program, environment, errorsFile.fileName());
    // A failed open or spawn returns the run exactly as it was constructed.
    if (pid <= 0)
        return run;
    // wait4, not QProcess, since it gives this child's own peak memory.
    int status = 0;
    rusage usage{};
    bool killed = false;
    while (::wait4(pid, &status, WNOHANG, &usage) != pid) {
        if (toMessage) {
            // The whole errors file is re-read on each pass; once a message box shows, the program
            // is killed.
            run.message = shownMessage(QString::fromUtf8(readFile(errorsFile.fileName())));
            killed = !run.message.isEmpty();
        }
        killed = killed || timer.elapsed() > timeoutMs || (killWhen && killWhen());
        if (killed) {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            break;
        }
        // qWait keeps processing events, so in-process servers stay responsive while the child
        // runs.
        QTest::qWait(10);
    }
    run.elapsedMs = timer.elapsed();
    run.peakMemoryKiB = usage.ru_maxrss;
    run.errors = QString::fromUtf8(readFile(errorsFile.fileName()));
    // A killed run still carries its elapsed time, memory, errors and message, but no exit status.
    if (killed)
        return run;
    run.ended = true;
    // A child ended by a signal reports CrashExit with exit code -1.
    run.exitStatus = WIFEXITED(status) ? QProcess::NormalExit : QProcess::CrashExit;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace

QProcessEnvironment programEnvironment(const QString& appData, const QUrl& proxy)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("APPDATA"), appData);
    env.remove(QStringLiteral("PROCESSOR_ARCHITECTURE"));
    env.remove(QStringLiteral("PROCESSOR_ARCHITEW6432"));
    // With offscreen, the program's windows need no display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("http_proxy"), proxy.toString());
    // Removing both spellings keeps an inherited exemption list from bypassing the proxy.
    env.remove(QStringLiteral("no_proxy"));
    env.remove(QStringLiteral("NO_PROXY"));
    return env;
}

ProgramRun runProgram(const QString& program, const QProcessEnvironment& environment, int timeoutMs)
{
    return run(program, environment, timeoutMs, false);
}

ProgramRun runProgramUntil(const QString& program, const QProcessEnvironment& environment,
                           const std::function<bool()>& killWhen, int timeoutMs)
{
    return run(program, environment, timeoutMs, false, killWhen);
}

ProgramRun runProgramToMessage(const QString& program, const QProcessEnvironment& environment,
                               int timeoutMs)
{
    return run(program, withMessageLog(environment), timeoutMs, true);
}

BackgroundProgram::BackgroundProgram(const QString& program, const QProcessEnvironment& environment)
{
    // No program starts when the errors file cannot be opened.
    if (m_errors.open())
        m_pid = spawnProgram(program, withMessageLog(environment), m_errors.fileName());
}

QString BackgroundProgram::waitForMessage(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (isRunning() && timer.elapsed() <= timeoutMs) {
        const QString message = shownMessage(QString::fromUtf8(readFile(m_errors.fileName())));
        if (!message.isEmpty())
            return message;
        int status = 0;
        // Reaping the child here marks it gone by setting m_pid to -1, which also ends the loop.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
            m_pid = -1;
        else
            QTest::qWait(10);
    }
    // Empty when the child ended or the time ran out without showing a message.
    return QString();
}

void BackgroundProgram::kill()
{
    if (!isRunning())
        return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
}
