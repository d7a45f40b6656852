/* Checks the Win32 layer on its own (file times, new output files and the replacing of
   existing ones, folders that are no links): built with mingw-w64, run under wine. */
#include "platform_p.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

static int failures = 0;

static void check(int condition, const char* what)
{
    if (!condition) {
        printf("FAIL: %s\n", what);
        ++failures;
    }
}

static void createFile(const wchar_t* name)
{
    HANDLE h = CreateFileW(name, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    DWORD written = 0;
    WriteFile(h, "x", 1, &written, NULL);
    CloseHandle(h);
}

static int readLastWrite(const wchar_t* name, FILETIME* lastWrite, FILETIME* lastAccess)
{
    HANDLE h = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    const BOOL ok = GetFileTime(h, NULL, lastAccess, lastWrite);
    CloseHandle(h);
    return ok;
}

/* Returns only the low 32 bits of the size, which is enough for the few bytes written here;
   (DWORD)-1 marks a path that cannot be read and never equals the small sizes checked. */
static DWORD sizeOf(const wchar_t* name)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(name, GetFileExInfoStandard, &data))
        return (DWORD)-1;
    return data.nFileSizeLow;
}

/* True only when the path exists and is reported as a reparse point; INVALID_FILE_ATTRIBUTES has
   every bit set, so without the first test a missing path would pass the mask. */
static int isShownAsLink(const wchar_t* name)
{
    const DWORD attributes = GetFileAttributesW(name);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

static void checkOutputFiles(void)
{
    const wchar_t* name = L"korvane-output-test.txt";
    const wchar_t* folder = L"korvane-output-folder";
    /* Leftovers from an earlier run are removed first, since zipOpenOutputFile must meet a free
       name to return ZIP_OUTPUT_OPENED. */
    DeleteFileW(name);
    RemoveDirectoryW(folder);

    const wchar_t* replacement = L"korvane-output-replacement.part";
    DeleteFileW(replacement);

    int fd = -1;
    check(zipOpenOutputFile(name, &fd) == ZIP_OUTPUT_OPENED, "new output file opened");
    check(_write(fd, "abc", 3) == 3 && _close(fd) == 0, "output file written");
    check(sizeOf(name) == 3, "output file holds what was written");
    /* A second open of the same name must report ZIP_OUTPUT_EXISTS without truncating, which the
       unchanged size of 3 then confirms. */
    check(zipOpenOutputFile(name, &fd) == ZIP_OUTPUT_EXISTS, "existing output file left alone");
    check(sizeOf(name) == 3, "existing output file untouched");

    check(zipOpenOutputFile(replacement, &fd) == ZIP_OUTPUT_OPENED, "replacement opened");
    check(_write(fd, "defg", 4) == 4 && _close(fd) == 0, "replacement written");
    /* A program that holds the file without letting it be deleted (a running one) keeps it. */
    HANDLE held = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    check(held != INVALID_HANDLE_VALUE, "file held");
    /* The handle shares reading but not deletion, so replacing the held name must fail and leave
       the 3-byte file as it was. */
    check(zipReplaceFile(replacement, name) == 0, "held file not replaced");
    CloseHandle(held);
    check(sizeOf(name) == 3, "held file as it was");
    /* The failed call left the replacement in place, so once the handle is closed the same call
       succeeds, the name holds 4 bytes and the replacement name is gone. */
    check(zipReplaceFile(replacement, name) == 1, "file replaced");
    check(sizeOf(name) == 4, "file holds the replacement");
    check(GetFileAttributesW(replacement) == INVALID_FILE_ATTRIBUTES, "replacement name gone");

    check(CreateDirectoryW(folder, NULL), "folder created");
    /* A folder in the name's place gives ZIP_OUTPUT_FAILED, while the device name NUL gives
       ZIP_OUTPUT_REFUSED, so the two results are told apart. */
    check(zipOpenOutputFile(folder, &fd) == ZIP_OUTPUT_FAILED, "folder not opened as a file");
    check(zipOpenOutputFile(L"NUL", &fd) == ZIP_OUTPUT_REFUSED, "device refused");

    /* Three cases: nothing at the path, a real folder, and a plain file where a folder is looked
       for. */
    check(zipPathKind(L"korvane-output-missing") == ZIP_PATH_MISSING, "missing path");
    check(zipPathKind(folder) == ZIP_PATH_FOLDER, "folder");
    check(zipPathKind(name) == ZIP_PATH_OTHER, "file in a folder's place");

    /* Links need a file system and rights that allow them, and a system that shows them
       as reparse points (wine shows the file they name); where both hold, a folder link is
       told as such and a file link is left for replacing. */
    const wchar_t* link = L"korvane-output-link";
    const wchar_t* fileLink = L"korvane-output-file-link";
    /* Both links must be made and both must report as reparse points before the link checks run;
       otherwise the skip is printed instead of counted as a failure. */
    if (CreateSymbolicLinkW(link, folder, SYMBOLIC_LINK_FLAG_DIRECTORY)
        && CreateSymbolicLinkW(fileLink, name, 0) && isShownAsLink(link)
        && isShownAsLink(fileLink)) {
        check(zipPathKind(link) == ZIP_PATH_LINK, "folder link");
        check(zipOpenOutputFile(fileLink, &fd) == ZIP_OUTPUT_EXISTS, "file link left to replace");
        check(zipOpenOutputFile(link, &fd) == ZIP_OUTPUT_FAILED, "folder link no file to write");
    } else {
        printf("no links shown as reparse points here: link kind checks skipped\n");
    }
    /* Replacing a link replaces the link: what it names keeps its content. */
    if (GetFileAttributesW(fileLink) != INVALID_FILE_ATTRIBUTES) {
        check(zipOpenOutputFile(replacement, &fd) == ZIP_OUTPUT_OPENED, "replacement opened");
        check(_write(fd, "hi", 2) == 2 && _close(fd) == 0, "replacement written");
        check(zipReplaceFile(replacement, fileLink) == 1, "file link replaced");
        check(!isShownAsLink(fileLink) && sizeOf(fileLink) == 2, "link's name holds the file");
        check(sizeOf(name) == 4, "link's target as it was");
    } else {
        printf("no file links here: link replacement checks skipped\n");
    }
    /* A folder link goes with RemoveDirectoryW and a file link with DeleteFileW; both are removed
       before the folder and file they name. */
    RemoveDirectoryW(link);
    DeleteFileW(fileLink);

    RemoveDirectoryW(folder);
    DeleteFileW(name);
}

/* A read-only file is replaced all the same, and keeps its mark when it cannot be. */
static void checkReadOnlyReplaced(void)
{
    const wchar_t* name = L"korvane-readonly.txt";
    const wchar_t* replacement = L"korvane-readonly-replacement.part";
    /* The read-only mark left by an earlier run is cleared first, since DeleteFileW does not
       remove a read-only file. */
    SetFileAttributesW(name, FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(name);
    DeleteFileW(replacement);
    createFile(name);
    check(SetFileAttributesW(name, FILE_ATTRIBUTE_READONLY), "file made read-only");

    int fd = -1;
    check(zipOpenOutputFile(replacement, &fd) == ZIP_OUTPUT_OPENED, "replacement opened");
    check(_write(fd, "new", 3) == 3 && _close(fd) == 0, "replacement written");
    /* The handle shares reading only, so the replace must fail, and both the read-only mark and
       the 1-byte content must survive. */
    HANDLE held = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    check(zipReplaceFile(replacement, name) == 0, "held read-only file not replaced");
    CloseHandle(held);
    check(GetFileAttributesW(name) & FILE_ATTRIBUTE_READONLY, "failed replace keeps the mark");
    check(sizeOf(name) == 1, "held read-only file as it was");

    /* With the handle closed, the same replacement succeeds and the new file carries no read-only
       mark. */
    check(zipReplaceFile(replacement, name) == 1, "read-only file replaced");
    check(!(GetFileAttributesW(name) & FILE_ATTRIBUTE_READONLY), "replaced file not read-only");
    check(sizeOf(name) == 3, "replaced file holds the new content");
    DeleteFileW(name);
    DeleteFileW(replacement);
}

int main(void)
{
    /* Output-file and read-only checks run first; the file-time checks below then add to the same
       failures counter. */
    checkOutputFiles();
    checkReadOnlyReplaced();

    const wchar_t* name = L"korvane-filetime-test.txt";
    const wchar_t* missing = L"korvane-filetime-missing.txt";
    DeleteFileW(missing);
    createFile(name);

    /* 2012-12-24 15:29:10.250 read as local time, stored as UTC. */
    const struct ZipLocalTime local = {2012, 12, 24, 15, 29, 10, 250};
    check(zipSetLastWriteTime(name, &local) == 1, "existing file accepts the time");

    FILETIME written, accessed, localWritten;
    SYSTEMTIME st;
    check(readLastWrite(name, &written, &accessed), "file times readable");
    FileTimeToLocalFileTime(&written, &localWritten);
    FileTimeToSystemTime(&localWritten, &st);
    check(st.wYear == 2012 && st.wMonth == 12 && st.wDay == 24, "date kept");
    check(st.wHour == 15 && st.wMinute == 29 && st.wSecond == 10, "time kept");
    check(st.wMilliseconds == 250, "milliseconds kept");

    check(zipSetLastWriteTime(missing, &local) == 0, "missing file refused");
    check(GetFileAttributesW(missing) == INVALID_FILE_ATTRIBUTES, "missing file not created");

    const struct ZipLocalTime invalid = {2013, 2, 30, 12, 0, 0, 0};
    FILETIME before;
    /* The time before the refused call is kept so that the comparison can show the invalid date
       changed nothing. */
    readLastWrite(name, &before, &accessed);
    check(zipSetLastWriteTime(name, &invalid) == 0, "invalid date refused");
    readLastWrite(name, &written, &accessed);
    check(CompareFileTime(&before, &written) == 0, "invalid date leaves the time");

    DeleteFileW(name);
    printf("%s\n", failures ? "failed" : "ok");
    return failures ? 1 : 0;
}
