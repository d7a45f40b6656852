#ifndef KORVANE_OUTPUTFILE_P_H
#define KORVANE_OUTPUTFILE_P_H

#include "platform_p.h"

#include <QIODevice>
#include <QString>

struct ZipEntryP;

// An output file written straight through its descriptor: opening a QFile on one costs
// three system calls more per file, and a buffer that every write here bypasses anyway.
class OutputFile : public QIODevice
{
public:
    explicit OutputFile(int fd);
    ~OutputFile() override;

    bool isSequential() const override { return true; }

    // False when the system reports an error on closing.
    bool closeFile();

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override;

private:
    int fd;
};

// The reader's side of the platform layer, on Qt paths. Results are the ZIP_OUTPUT_* and
// ZIP_PATH_* codes of platform_p.h.

// Creates a new output file through the platform layer, which refuses links and special
// files and leaves a file that exists alone.
int openOutputFile(const QString& path, const ZipEntryP& entry, int* fd);
// Creates the file that is to replace `path` under a free name of its own, in the same
// folder, so that renaming it over `path` stays on one file system.
int openReplacementFile(const QString& path, const ZipEntryP& entry, int* fd,
                        QString* replacementPath);
bool replaceFile(const QString& from, const QString& to);
int pathKind(const QString& path);

#endif
