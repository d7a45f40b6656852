#ifndef KORVANE_DATAFOLDER_H
#define KORVANE_DATAFOLDER_H

#include <QLockFile>
#include <QString>

// Where the program keeps its files: "APPDATA" stands for that environment variable.
extern const char dataFolderTemplate[];

// pathTemplate with "APPDATA" replaced by that environment variable's value and backslashes
// turned into "/".
QString expandDataPath(QString pathTemplate);

// The lock one copy of the program holds on its data folder for its whole run: two copies at
// once would cut each other's downloads short and start two launchers.
class DataFolderLock
{
public:
    DataFolderLock();

    // Takes the lock, creating the data folder first when needed. False only when another copy
    // that still runs holds it; a copy that died leaves a stale lock, which is taken over. A
    // folder that cannot hold a lock at all is no sign of another copy and gives true: the road
    // then reports the disk where it needs it.
    bool take();

private:
    QString m_folder;
    QLockFile m_lock;
};

#endif
