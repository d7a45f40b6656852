// The POSIX wait for a detached launcher.
#include "launcherwait.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <csignal>

namespace {

bool processEnded(long long pid)
{
    if (::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH)
        return true;
    // A detached process is no child of ours; until its new parent reaps it, it lingers as a
    // zombie.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const int nameEnd = line.lastIndexOf(')');
    if (nameEnd < 0 || nameEnd + 2 >= line.size())
        return false;
    const char state = line.at(nameEnd + 2);
    return state == 'Z' || state == 'X';
}

} // namespace

// Polls because waitpid() cannot reach a detached process.
bool waitForProcessEnd(long long pid, int msecs)
{
    QElapsedTimer timer;
    timer.start();
    while (!processEnded(pid)) {
        if (timer.elapsed() >= msecs)
            return false;
        QThread::msleep(5);
    }
    return true;
}
