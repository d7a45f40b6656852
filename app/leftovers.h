#ifndef KORVANE_LEFTOVERS_H
#define KORVANE_LEFTOVERS_H

#include <QString>

// Removes the temporary files that a copy of the program killed mid-way (a frozen window ended
// from the task manager) left in the data folder `dataFolder` (ending with "/"), and nothing
// else: the downloads' `java.zip.<8 lowercase hex digits>.part` and `launcher.jar.<...>.part` in
// the folder itself, and the unpack's `.<8 lowercase hex digits>.part` anywhere below `java/`.
// Only regular files go; links are never followed, and no folder is entered through one. Only a
// copy that holds the data folder's lock may call it: the temporaries of a copy at work would go
// too. Gives the number of files removed.
int removeLeftovers(const QString& dataFolder);

#endif
