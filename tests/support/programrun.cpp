#include "programrun.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QStringList>

QProcessEnvironment programEnvironment(const QString& appData, const QUrl& proxy)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("APPDATA"), appData);
    env.remove(QStringLiteral("PROCESSOR_ARCHITECTURE"));
    env.remove(QStringLiteral("PROCESSOR_ARCHITEW6432"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("http_proxy"), proxy.toString());
    env.remove(QStringLiteral("no_proxy"));
    env.remove(QStringLiteral("NO_PROXY"));
    return env;
}

ProgramRun runProgram(const QString& program, const QProcessEnvironment& environment, int timeoutMs)
{
    qRegisterMetaType<QProcess::ExitStatus>();
    QProcess process;
    process.setProcessEnvironment(environment);
    QSignalSpy finished(&process, SIGNAL(finished(int, QProcess::ExitStatus)));
    QElapsedTimer timer;
    timer.start();
    process.start(program, QStringList());
    ProgramRun run;
    if (!process.waitForStarted(5000) || !finished.wait(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.ended = true;
    run.elapsedMs = timer.elapsed();
    run.exitCode = process.exitCode();
    run.exitStatus = process.exitStatus();
    run.errors = QString::fromUtf8(process.readAllStandardError());
    return run;
}
