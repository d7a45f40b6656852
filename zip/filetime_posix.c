#define _POSIX_C_SOURCE 200809L
#include "filetime_p.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

int zipSetLastWriteTime(const char* name, const struct ZipLocalTime* local)
{
    struct tm fields = {0};
    fields.tm_year = local->year - 1900;
    fields.tm_mon = local->month - 1;
    fields.tm_mday = local->day;
    fields.tm_hour = local->hour;
    fields.tm_min = local->minute;
    fields.tm_sec = local->second;
    fields.tm_isdst = -1; /* let the C library decide, as a local file time does */
    const time_t seconds = mktime(&fields);
    if (seconds == (time_t)-1)
        return 0;

    /* Existing files only: no O_CREAT. */
    const int fd = open(name, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = seconds;
    times[1].tv_nsec = (long)local->millisecond * 1000000L;
    const int ok = futimens(fd, times) == 0;
    close(fd);
    return ok;
}
