#ifndef KORVANE_PIPEWATCHDOG_H
#define KORVANE_PIPEWATCHDOG_H

// For tests of code that must never open a named pipe for reading, which would wait for a
// writer: should the code open it all the same, this makes the test fail instead of hang.

#include <QByteArray>
#include <QFile>
#include <QString>

#ifdef Q_OS_UNIX
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

// Comes in as a writer of a named pipe that is still watched after ten seconds, opening and
// closing it at once: code that waits in opening the pipe for reading then reads its end and
// goes on, so that its test fails instead of hanging.
class PipeWriterWatchdog
{
public:
    explicit PipeWriterWatchdog(const QString& pipe)
        : m_pipe(QFile::encodeName(pipe))
        , m_thread([this] { watch(); })
    {
    }
    ~PipeWriterWatchdog() { stop(); }
    PipeWriterWatchdog(const PipeWriterWatchdog&) = delete;
    PipeWriterWatchdog& operator=(const PipeWriterWatchdog&) = delete;

    // Ends the watch; true when the watchdog had to come in.
    bool stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopped = true;
        }
        m_wake.notify_one();
        if (m_thread.joinable())
            m_thread.join();
        return m_cameIn;
    }

private:
    void watch()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto stopped = [this] { return m_stopped; };
        if (m_wake.wait_for(lock, std::chrono::seconds(10), stopped))
            return;
        // Without a reader waiting, a writer that does not wait is refused: try again.
        while (!m_wake.wait_for(lock, std::chrono::milliseconds(50), stopped)) {
            const int fd = ::open(m_pipe.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                ::close(fd);
                m_cameIn = true;
                return;
            }
        }
    }

    const QByteArray m_pipe;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopped = false;
    bool m_cameIn = false;
    std::thread m_thread; // last: starts once the rest is set up
};
#endif

#endif
