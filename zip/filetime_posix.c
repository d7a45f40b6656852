#define _DEFAULT_SOURCE
#include "filetime_p.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* The fields read as local time at the offset valid now (daylight-saving hour
   included), as Windows' LocalFileTimeToFileTime reads a local file time. */
static int localFieldsToTime(const struct ZipLocalTime* local, time_t* result)
{
    const time_t now = time(NULL);
    tzset();
    struct tm nowLocal;
    if (!localtime_r(&now, &nowLocal))
        return 0;

    struct tm fields = {0};
    fields.tm_year = local->year - 1900;
    fields.tm_mon = local->month - 1;
    fields.tm_mday = local->day;
    fields.tm_hour = local->hour;
    fields.tm_min = local->minute;
    fields.tm_sec = local->second;
    const time_t asUtc = timegm(&fields);
    if (asUtc == (time_t)-1)
        return 0;
    *result = asUtc - nowLocal.tm_gmtoff;
    return 1;
}

int zipSetLastWriteTime(const char* name, const struct ZipLocalTime* local)
{
    /* Existing files only: no O_CREAT. */
    const int fd = open(name, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;

    int ok = 0;
    time_t seconds;
    if (localFieldsToTime(local, &seconds)) {
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT; /* access time stays */
        times[1].tv_sec = seconds;
        times[1].tv_nsec = (long)local->millisecond * 1000000L;
        ok = futimens(fd, times) == 0;
    }
    close(fd);
    return ok;
}
