#ifndef KORVANE_LAUNCHERWAIT_H
#define KORVANE_LAUNCHERWAIT_H

// The wait for a detached launcher, one file per platform; free of Qt types so that the Windows
// half can be checked on its own.

// Waits up to msecs for the process with this id to end. True only when it ended within that time
// or no longer exists; a process that cannot be looked at for another reason has not ended.
bool waitForProcessEnd(long long pid, int msecs);

#endif
