#ifndef KORVANE_REGULARFILE_H
#define KORVANE_REGULARFILE_H

#include <QString>
#include <QtGlobal>

// A regular file below a folder, opened for reading without following a link anywhere below that
// folder: a link at the file or at a folder on its way (on Windows a reparse point) leaves it
// closed, as does anything but a regular file. The folder itself may be a link: that is the
// user's choice. What is read is what was checked, since the kind is taken from the open file
// (on Windows, the folders on the way are checked by their attributes first).
class RegularFile
{
public:
    // relativePath's parts are separated by "/" (on Windows by "\" too).
    RegularFile(const QString& folder, const QString& relativePath);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    bool isOpen() const { return m_handle != noHandle; }
    // Reads up to size bytes into data: their count, 0 at the end, -1 on an error.
    qint64 read(char* data, qint64 size);
#ifndef Q_OS_WIN
    // Adds execute permission for the owner to the open file itself.
    bool addOwnerExecute();
#endif

private:
    static constexpr qintptr noHandle = -1;
    qintptr m_handle = noHandle;
};

#endif
