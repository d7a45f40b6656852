/* Runs one command and reports how long it ran and its peak memory, for the benchmark's harness.
 *
 *   timed_run <report> <command> [arguments...]
 *
 * Writes "<seconds from spawn to end> <peak resident KiB> <wall clock at spawn>" to <report> and
 * exits with the command's exit code (128 + the signal when a signal ended it). The clock starts
 * just before the spawn and stops when wait4 returns, so this program's own start is not counted.
 * It is small on purpose: a child inherits its parent's peak resident size at exec, so the
 * command's peak is its own only under a parent as small as this (not under the harness's Python).
 */
#define _GNU_SOURCE
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

static double seconds(const struct timespec* t)
{
    return (double)t->tv_sec + (double)t->tv_nsec / 1e9;
}

static int exit_code(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}

static int write_report(const char* name, double elapsed, long peak_kib, double wall)
{
    FILE* report = fopen(name, "w");
    if (!report)
        return -1;
    const int printed = fprintf(report, "%.6f %ld %.6f\n", elapsed, peak_kib, wall);
    return fclose(report) != 0 || printed < 0 ? -1 : 0;
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: timed_run <report> <command> [arguments...]\n");
        return 2;
    }
    struct timespec begin, end, wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    clock_gettime(CLOCK_MONOTONIC, &begin);
    pid_t pid;
    const int failed = posix_spawnp(&pid, argv[2], NULL, NULL, argv + 2, environ);
    if (failed) {
        fprintf(stderr, "timed_run: %s: %s\n", argv[2], strerror(failed));
        return 127;
    }
    int status = 0;
    struct rusage usage;
    memset(&usage, 0, sizeof usage);
    if (wait4(pid, &status, 0, &usage) != pid) {
        perror("timed_run: wait4");
        return 1;
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    if (write_report(argv[1], seconds(&end) - seconds(&begin), usage.ru_maxrss, seconds(&wall))) {
        perror("timed_run: report");
        return 1;
    }
    return exit_code(status);
}
