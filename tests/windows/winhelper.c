/* Acts on a window of another program under wine, found by its title:
 *   winhelper close TITLE        asks it to close (as its close button does)
 *   winhelper click TITLE X Y    left click at X,Y of its client area
 *   winhelper shot TITLE FILE    saves what the screen shows of it, frame included, as a BMP
 *   winhelper copy TITLE FILE    presses Ctrl+C in it and saves the clipboard's text as UTF-8
 * Waits up to 20 s for the window; exit code 0 when done, 2 when no such window appeared.
 * Or on the prefix:
 *   winhelper trust FILE         adds the DER certificate in FILE to the root store */
#define COBJMACROS
#include <ole2.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>
#include <wincrypt.h>

static HWND findWindow(const wchar_t* title)
{
    for (int i = 0; i < 200; ++i) {
        HWND window = FindWindowW(NULL, title);
        if (window && IsWindowVisible(window))
            return window;
        Sleep(100);
    }
    return NULL;
}

static int click(HWND window, int x, int y)
{
    const LPARAM at = MAKELPARAM(x, y);
    PostMessageW(window, WM_MOUSEMOVE, 0, at);
    PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(window, WM_LBUTTONUP, 0, at);
    return 0;
}

static int writeBitmap(const wchar_t* path, HDC dc, HBITMAP bitmap, int width, int height)
{
    BITMAPINFOHEADER info = {sizeof info, width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    const DWORD imageSize = (DWORD)width * (DWORD)height * 4;
    void* pixels = malloc(imageSize);
    if (!pixels
        || !GetDIBits(dc, bitmap, 0, (UINT)height, pixels, (BITMAPINFO*)&info, DIB_RGB_COLORS)) {
        free(pixels);
        return 1;
    }
    BITMAPFILEHEADER header = {0x4d42, 0, 0, 0, sizeof header + sizeof info};
    header.bfSize = header.bfOffBits + imageSize;
    FILE* file = _wfopen(path, L"wb");
    int failed = !file;
    if (file) {
        failed = fwrite(&header, sizeof header, 1, file) != 1
            || fwrite(&info, sizeof info, 1, file) != 1 || fwrite(pixels, imageSize, 1, file) != 1;
        failed |= fclose(file) != 0;
    }
    free(pixels);
    return failed;
}

static int shot(HWND window, const wchar_t* path)
{
    RECT frame;
    if (!GetWindowRect(window, &frame))
        return 1;
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    HDC screen = GetDC(NULL);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    const BOOL copied = BitBlt(memory, 0, 0, width, height, screen, frame.left, frame.top, SRCCOPY);
    SelectObject(memory, previous);
    const int failed = !copied || writeBitmap(path, memory, bitmap, width, height);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(NULL, screen);
    return failed;
}

static void pressCtrlC(void)
{
    INPUT keys[4] = {0};
    const WORD codes[4] = {VK_CONTROL, 'C', 'C', VK_CONTROL};
    for (int i = 0; i < 4; ++i) {
        keys[i].type = INPUT_KEYBOARD;
        keys[i].ki.wVk = codes[i];
        keys[i].ki.dwFlags = i < 2 ? 0 : KEYEVENTF_KEYUP;
    }
    SendInput(4, keys, sizeof(INPUT));
}

static int writeUtf8(const wchar_t* path, const wchar_t* text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    char* utf8 = malloc((size_t)size);
    FILE* file = _wfopen(path, L"wb");
    int failed = !utf8 || !file
        || WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, size, NULL, NULL) != size
        || fwrite(utf8, 1, (size_t)size - 1, file) != (size_t)size - 1;
    if (file)
        failed |= fclose(file) != 0;
    free(utf8);
    return failed;
}

/* The clipboard's text, once something has put one there; 1 when nothing did within 10 s. Asked
 * of the clipboard's data object: Qt's offers its formats only when asked for one. */
static int saveClipboardText(const wchar_t* path)
{
    FORMATETC format = {CF_UNICODETEXT, NULL, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    for (int i = 0; i < 100; ++i) {
        Sleep(100);
        IDataObject* data = NULL;
        STGMEDIUM medium;
        if (FAILED(OleGetClipboard(&data)))
            continue;
        const HRESULT got = IDataObject_GetData(data, &format, &medium);
        IDataObject_Release(data);
        if (FAILED(got))
            continue;
        const wchar_t* text = GlobalLock(medium.hGlobal);
        const int failed = !text || writeUtf8(path, text);
        GlobalUnlock(medium.hGlobal);
        ReleaseStgMedium(&medium);
        return failed;
    }
    return 1;
}

static int copyText(HWND window, const wchar_t* path)
{
    if (FAILED(OleInitialize(NULL)) || FAILED(OleSetClipboard(NULL)))
        return 1;
    SetForegroundWindow(window);
    pressCtrlC();
    const int failed = saveClipboardText(path);
    OleUninitialize();
    return failed;
}

static int trust(const wchar_t* path)
{
    BYTE der[16384];
    FILE* file = _wfopen(path, L"rb");
    if (!file)
        return 1;
    const size_t size = fread(der, 1, sizeof der, file);
    fclose(file);
    return CertAddEncodedCertificateToSystemStoreW(L"ROOT", der, (DWORD)size) ? 0 : 1;
}

int wmain(int argc, wchar_t** argv)
{
    if (argc == 3 && wcscmp(argv[1], L"trust") == 0)
        return trust(argv[2]);
    if (argc < 3)
        return 64;
    HWND window = findWindow(argv[2]);
    if (!window)
        return 2;
    if (wcscmp(argv[1], L"close") == 0 && argc == 3)
        return PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
    if (wcscmp(argv[1], L"click") == 0 && argc == 5)
        return click(window, _wtoi(argv[3]), _wtoi(argv[4]));
    if (wcscmp(argv[1], L"shot") == 0 && argc == 4)
        return shot(window, argv[3]);
    if (wcscmp(argv[1], L"copy") == 0 && argc == 4)
        return copyText(window, argv[3]);
    return 64;
}
