#include "datafolder.h"
#include "leftovers.h"
#include "mainwindow.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // Taken before the window sends its first request, and released after the window is gone.
    DataFolderLock lock;
    // Another copy works on the data folder and its window is on screen: this one ends quietly.
    // A lock that could not be taken for another reason lets the road go on without it.
    if (!lock.take())
        return 0;
    // While this copy holds the lock, the temporary files in the data folder are those of copies
    // that were killed. Without the lock they may be another copy's at work.
    if (lock.held())
        removeLeftovers(expandDataPath(QLatin1String(dataFolderTemplate)));
    MainWindow window;
    window.show();
    return app.exec();
}
