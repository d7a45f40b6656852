#define _DEFAULT_SOURCE
#include "platform_p.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

int zipTimeZoneNow(struct ZipTimeZone* zone)
{
    const time_t now = time(NULL);
    tzset();
    struct tm nowLocal;
    if (!localtime_r(&now, &nowLocal))
        return 0;
    zone->utcOffset = nowLocal.tm_gmtoff;
    return 1;
}

/* The fields read as local time at the zone's offset (daylight-saving hour included when
   it is in force now), as Windows' LocalFileTimeToFileTime reads a local file time. */
static int localFieldsToTime(const struct ZipLocalTime* local, const struct ZipTimeZone* zone,
                             time_t* result)
{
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
    *result = asUtc - zone->utcOffset;
    return 1;
}

int zipSetLastWriteTime(const char* name, const struct ZipLocalTime* local)
{
    struct ZipTimeZone zone;
    if (!zipTimeZoneNow(&zone))
        return 0;
    /* Existing files only: no O_CREAT. Never through a link, never blocked by a FIFO. */
    const int fd = open(name, O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return 0;
    const int ok = zipSetLastWriteTimeOf(fd, local, &zone);
    close(fd);
    return ok;
}

int zipSetLastWriteTimeOf(int fd, const struct ZipLocalTime* local, const struct ZipTimeZone* zone)
{
    time_t seconds;
    if (!localFieldsToTime(local, zone, &seconds))
        return 0;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT; /* access time stays */
    times[1].tv_sec = seconds;
    times[1].tv_nsec = (long)local->millisecond * 1000000L;
    return futimens(fd, times) == 0;
}

/* Execute bits for the classes that may read the file: the umask's choice of who reads
   a new file carries over to who runs it. Set-id and sticky bits are never set. */
static int setExecuteBits(int fd, mode_t mode, int executeBits)
{
    const mode_t readers = (mode & 0444) >> 2;
    const mode_t wanted = (mode & 0666) | ((mode_t)executeBits & 0111 & readers);
    if (wanted == (mode & 07777))
        return 1;
    return fchmod(fd, wanted) == 0;
}

/* What stands at a name that exists already: a folder is no file to write; anything else (a
   regular file, a link, a FIFO, a device node) is replaced whole by the caller. A rename
   replaces the name itself and never follows a link there. */
static int outputInTheWay(const char* name)
{
    struct stat st;
    if (lstat(name, &st) != 0)
        return errno == ENOENT ? ZIP_OUTPUT_EXISTS : ZIP_OUTPUT_FAILED;
    return S_ISDIR(st.st_mode) ? ZIP_OUTPUT_FAILED : ZIP_OUTPUT_EXISTS;
}

int zipOpenOutputFile(const char* name, int executeBits, int* result)
{
    /* Only a new file is written into: O_EXCL never opens what is there, nor follows a link. */
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno == EEXIST ? outputInTheWay(name) : ZIP_OUTPUT_FAILED;
    struct stat st;
    if (executeBits > 0 && (fstat(fd, &st) != 0 || !setExecuteBits(fd, st.st_mode, executeBits))) {
        close(fd);
        unlink(name);
        return ZIP_OUTPUT_FAILED;
    }
    *result = fd;
    return ZIP_OUTPUT_OPENED;
}

int zipReplaceFile(const char* from, const char* to)
{
    return rename(from, to) == 0;
}

int zipPathKind(const char* name)
{
    struct stat st;
    if (lstat(name, &st) != 0)
        return errno == ENOENT ? ZIP_PATH_MISSING : ZIP_PATH_OTHER;
    if (S_ISLNK(st.st_mode))
        return ZIP_PATH_LINK;
    return S_ISDIR(st.st_mode) ? ZIP_PATH_FOLDER : ZIP_PATH_OTHER;
}
