#ifndef KORVANE_TESTS_PROGRAMRUN_H
#define KORVANE_TESTS_PROGRAMRUN_H

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryFile>
#include <QUrl>
#include <QtGlobal>

#include <functional>

#include <sys/types.h>

// How one run of a program as a child process ended.
struct ProgramRun
{
    bool ended = false; // false: it did not start, or was killed at the time limit or its message
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    qint64 elapsedMs = 0;
    QString errors;           // its standard error: the debug lines
    QString message;          // the text of the message box it showed, with runProgramToMessage
    qint64 peakMemoryKiB = 0; // its peak resident memory, as the system counted it
};

// What the window's tests set up in their own process, for a child: this process's environment
// with APPDATA in a folder of the test's, no PROCESSOR_* variables, the offscreen platform and
// the test server as HTTP proxy (Qt takes the system proxy from http_proxy).
QProcessEnvironment programEnvironment(const QString& appData, const QUrl& proxy);

// Runs the program without arguments and waits for its end, killing it after timeoutMs. The event
// loop runs meanwhile, since the test's server lives in this process.
ProgramRun runProgram(const QString& program, const QProcessEnvironment& environment,
                      int timeoutMs = 30000);

// Runs the program like runProgram until killWhen() holds, and kills it there with SIGKILL, as
// ending a frozen window's task does: nothing of it runs on to tidy up. `ended` stays false.
ProgramRun runProgramUntil(const QString& program, const QProcessEnvironment& environment,
                           const std::function<bool()>& killWhen, int timeoutMs = 30000);

// Runs the program like runProgram until it shows its first message box, whose modal loop would
// wait for a click, and kills it there. `message` holds the box's text; `ended` stays false.
ProgramRun runProgramToMessage(const QString& program, const QProcessEnvironment& environment,
                               int timeoutMs = 30000);

// The program started like runProgramToMessage but left running while the test goes on, for a
// copy that must be alive meanwhile; killed when this goes, unless it ended before.
class BackgroundProgram
{
public:
    BackgroundProgram(const QString& program, const QProcessEnvironment& environment);
    ~BackgroundProgram() { kill(); }
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    bool isRunning() const { return m_pid > 0; }
    // Waits, with events running, for its first message box and gives its text; empty when none
    // showed within timeoutMs or the program ended.
    QString waitForMessage(int timeoutMs = 30000);
    // Kills it at once, as a crash or the task manager would, and reaps it.
    void kill();

private:
    QTemporaryFile m_errors;
    pid_t m_pid = -1;
};

#endif
