/*
 * Captures Qt log messages into `lines` for as long as the object lives, through a static handler
 * that appends to the current instance; the previous handler comes back on destruction.
 */
#ifndef KORVANE_TESTS_DEBUGLINES_H
#define KORVANE_TESTS_DEBUGLINES_H

#include <QStringList>
#include <QtGlobal>

// Collects every debug line written while it lives.
class DebugLines
{
public:
    DebugLines()
    {
        current = this;
        previous = qInstallMessageHandler(&DebugLines::handle);
    }
    ~DebugLines()
    {
        qInstallMessageHandler(previous);
        current = nullptr;
    }
    DebugLines(const DebugLines&) = delete;
    DebugLines& operator=(const DebugLines&) = delete;

    QStringList lines;

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        if (current)
            current->lines.append(message);
    }
    // Only one instance is recorded at a time: a newer one takes over, and destroying either sets
    // this to null.
    static inline DebugLines* current = nullptr;
    QtMessageHandler previous = nullptr;
};

#endif
