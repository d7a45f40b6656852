#ifndef KORVANE_LAUNCHERWAIT_WIN_H
#define KORVANE_LAUNCHERWAIT_WIN_H

// Waits up to msecs for the process with this id to end. True only when it ended within that time
// or no longer exists; a process that cannot be opened for another reason has not ended.
bool waitForProcessEnd(long long pid, int msecs);

#endif
