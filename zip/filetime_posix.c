#define _DEFAULT_SOURCE
#include "filetime_p.h"

#include <errno.h>
#include <fcntl.h>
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

/* Empties an opened file and gives it its execute bits, unless it is no regular file. */
static int prepareRegularFile(int fd, const struct stat* st, int executeBits)
{
    if (!S_ISREG(st->st_mode))
        return ZIP_OUTPUT_REFUSED;
    if (st->st_size != 0 && ftruncate(fd, 0) != 0)
        return ZIP_OUTPUT_FAILED;
    if (executeBits >= 0 && !setExecuteBits(fd, st->st_mode, executeBits))
        return ZIP_OUTPUT_FAILED;
    return ZIP_OUTPUT_OPENED;
}

int zipOpenOutputFile(const char* name, int executeBits, int* result)
{
    /* Mostly the file is new: created here, it is a plain empty file, and with no execute
       bit wanted there is nothing to look at. O_EXCL never follows a link. */
    if (executeBits <= 0) {
        const int created = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (created >= 0) {
            *result = created;
            return ZIP_OUTPUT_OPENED;
        }
        if (errno != EEXIST)
            return ZIP_OUTPUT_FAILED;
    }
    /* O_NONBLOCK: opening a FIFO must not wait for a reader; it is refused below and
       changes nothing for a regular file. */
    const int fd = open(name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        /* ELOOP: the name is a link; ENXIO: a FIFO without reader or a socket. */
        return errno == ELOOP || errno == ENXIO ? ZIP_OUTPUT_REFUSED : ZIP_OUTPUT_FAILED;
    }

    struct stat st;
    const int outcome =
        fstat(fd, &st) == 0 ? prepareRegularFile(fd, &st, executeBits) : ZIP_OUTPUT_FAILED;
    if (outcome == ZIP_OUTPUT_OPENED)
        *result = fd;
    else
        close(fd);
    return outcome;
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
