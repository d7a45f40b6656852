#ifndef KORVANE_DATAFOLDER_H
#define KORVANE_DATAFOLDER_H

#include <QString>
#include <QtGlobal>

// Where the program keeps its files: "APPDATA" stands for that environment variable.
extern const char dataFolderTemplate[];

// pathTemplate with "APPDATA" replaced by that environment variable's value and backslashes
// turned into "/".
QString expandDataPath(QString pathTemplate);

// The lock one copy of the program holds on its data folder for its whole run: two copies at
// once would cut each other's downloads short and start two launchers. The system holds it for
// the process and drops it however the process ends, so nothing a copy that died left behind,
// and nothing written in the file, keeps the next copy out. The file is never written to and
// never removed: removing it would race with a copy that is opening it.
class DataFolderLock
{
public:
    DataFolderLock();
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    // Takes the lock, creating the data folder first when needed. False only when another
    // process holds it: another copy runs. A lock that cannot be taken for any other reason (the
    // name is a folder or a link, the folder refuses new files) is no sign of another copy and
    // gives true, with the lock not held; the road then reports the disk where it needs it.
    bool take();
    // True while this process holds the lock.
    bool held() const { return m_handle != noHandle; }

private:
    enum class Outcome { Held, HeldElsewhere, Unavailable };
    static constexpr qintptr noHandle = -1;

    // The platform halves: lock the file at path, opened without following a link and without
    // truncating it; and let go of it.
    static Outcome lockFile(const QString& path, qintptr* handle);
    static void releaseFile(qintptr handle);

    QString m_path;
    qintptr m_handle = noHandle;
};

#endif
