/* Acts on a window of another program under wine, found by its title:
 *   winhelper close TITLE        asks it to close (as its close button does)
 *   winhelper click TITLE X Y    left click at X,Y of its client area
 *   winhelper shot TITLE FILE    saves what the screen shows of it, frame included, as a BMP
 * Waits up to 20 s for the window; exit code 0 when done, 2 when no such window appeared. */
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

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

int wmain(int argc, wchar_t** argv)
{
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
    return 64;
}
