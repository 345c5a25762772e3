// rtpresenter backend for Windows: the window, drawing, message boxes and image decoding over
// USER32, GDI32 and GDI+ (the Windows program; its main window in window.cpp, services in services.cpp).
//
// Supported:
//  [X] Surfaces are device contexts: the window's own, and memory ones with a bitmap selected;
//      copies (BitBlt) and fills complete when they return (GdiFlush), so a stamp after them holds.
//  [X] Back buffers of the window are DIB sections, and a paint moves only the part of its buffer
//      that differs from what the window shows (shown.cpp).
//  [X] Repaint and close requests from any thread (posted messages).
//  [X] Message boxes from any thread, owned by the window when one is given; texts shown through
//      the wide API, whatever the system's ANSI code page.
//  [X] Images: whatever GDI+ decodes (BMP, PNG, JPEG, GIF, TIFF, ICO, WMF/EMF), translucent pixels
//      blended over the button-face colour; more than kMaxImagePixels refused from the header.
//      Any number of threads decoding at once, each with GDI+ started on it. A decode that ran out
//      of memory is told from a damaged file by the memory for its size not being there now (GDI+
//      answers OutOfMemory for many damaged files too).
//  [X] At most kImageBitmaps decoded images held at once (ImageBitmapLimit): each is a GDI object,
//      and a process has 10,000 of those by default, whatever its memory.
//  [X] Paths in the system's ANSI code page, up to MAX_PATH - 1 characters.
// Not supported:
//  [ ] Paths longer than MAX_PATH - 1 (refused, never cut short).
//  [ ] Animated images: the first frame only.
// Known limits:
//  [ ] The GDI object limit is taken as the default 10,000 per process; a machine set lower by its
//      administrator (GDIProcessHandleQuota) is not asked.
//  [ ] A file whose header GDI+ would not read at all (it may have run out of memory doing so) is
//      told lacking memory only where the portable header reader knows its size (PNG, GIF, BMP, WebP).
#include <windows.h>

#include <gdiplus.h>

#include <string>

#include "platform/image_header.h"
#include "platform/platform.h"
#include "platform/win32/shown.h"
#include "platform/win32/wide_text.h"

namespace plat {

namespace {

HWND AsWin(WindowHandle window) { return reinterpret_cast<HWND>(window); }
HDC AsWin(SurfaceHandle surface) { return reinterpret_cast<HDC>(surface); }
HBITMAP AsWin(BitmapHandle bitmap) { return reinterpret_cast<HBITMAP>(bitmap); }
HBRUSH AsWin(BrushHandle brush) { return reinterpret_cast<HBRUSH>(brush); }

RECT ToRect(const Rect& rect) { return RECT{rect.left, rect.top, rect.right, rect.bottom}; }

// GDI+ takes colours as 0xAARRGGBB.
Gdiplus::ARGB ToOpaqueArgb(Color color) {
    return 0xFF000000u | static_cast<Gdiplus::ARGB>(color.red) << 16 | static_cast<Gdiplus::ARGB>(color.green) << 8 |
           color.blue;
}

}  // namespace

// ---- Window ----------------------------------------------------------------------------

bool WindowClientRect(WindowHandle window, Rect* out) {
    RECT client;
    if (!GetClientRect(AsWin(window), &client)) return false;
    *out = Rect{client.left, client.top, client.right, client.bottom};
    return true;
}

SurfaceHandle AcquireWindowSurface(WindowHandle window) {
    HDC surface = GetDC(AsWin(window));
    win32::WindowSurfaceAcquired(AsWin(window), surface);
    return reinterpret_cast<SurfaceHandle>(surface);
}

void ReleaseWindowSurface(WindowHandle window, SurfaceHandle surface) {
    if (surface == nullptr) return;
    win32::WindowSurfaceReleased(AsWin(surface));
    ReleaseDC(AsWin(window), AsWin(surface));
}

// What changed is taken from the drawings (shown.cpp), not from the request.
void RequestRepaint(WindowHandle window, const Rect&) { PostMessageA(AsWin(window), win32::kRepaintMessage, 0, 0); }

void RequestClose(WindowHandle window) { PostMessageA(AsWin(window), WM_CLOSE, 0, 0); }

void MarkPainted(WindowHandle window) {
    // The system's own paints were validated before they began (window.cpp); the paint is stamped: what its copy left for later is done now.
    win32::FinishWindowCopies(AsWin(window));
}

// ---- Surfaces, bitmaps, brushes ------------------------------------------------------

SurfaceHandle CreateCompatibleSurface(SurfaceHandle reference) {
    return reinterpret_cast<SurfaceHandle>(CreateCompatibleDC(AsWin(reference)));
}

void DeleteSurface(SurfaceHandle surface) {
    if (surface != nullptr) DeleteDC(AsWin(surface));
}

// A memory surface that still holds GDI's initial 1 x 1 monochrome bitmap would make a
// monochrome bitmap; our memory surfaces are made for the screen, so that format is meant.
namespace {
bool HoldsInitialMonochromeBitmap(HDC surface) {
    if (GetObjectType(surface) != OBJ_MEMDC) return false;
    BITMAP selected;
    HGDIOBJ current = GetCurrentObject(surface, OBJ_BITMAP);
    if (current == nullptr || GetObjectA(current, sizeof selected, &selected) == 0) return true;
    return selected.bmBitsPixel == 1 && selected.bmPlanes == 1;
}
}  // namespace

BitmapHandle CreateCompatibleBitmap(SurfaceHandle reference, int32_t width, int32_t height) {
    if (HBITMAP buffer = win32::CreateWindowBuffer(AsWin(reference), width, height))
        return reinterpret_cast<BitmapHandle>(buffer);
    if (reference != nullptr && !HoldsInitialMonochromeBitmap(AsWin(reference)))
        return reinterpret_cast<BitmapHandle>(::CreateCompatibleBitmap(AsWin(reference), width, height));
    // Without a usable reference the screen's format is meant, as for CreateCompatibleSurface.
    HDC screen = GetDC(nullptr);
    HBITMAP bitmap = ::CreateCompatibleBitmap(screen, width, height);
    ReleaseDC(nullptr, screen);
    return reinterpret_cast<BitmapHandle>(bitmap);
}

void DeleteBitmap(BitmapHandle bitmap) {
    if (bitmap == nullptr) return;
    win32::ForgetBitmap(AsWin(bitmap));
    DeleteObject(AsWin(bitmap));
}

bool BitmapSize(BitmapHandle bitmap, int32_t* width, int32_t* height) {
    if (bitmap == nullptr) return false;
    BITMAP info;
    if (GetObjectA(AsWin(bitmap), sizeof info, &info) != static_cast<int>(sizeof info)) return false;
    *width = info.bmWidth;
    *height = info.bmHeight;
    return true;
}

void SelectBitmap(SurfaceHandle surface, BitmapHandle bitmap) {
    SelectObject(AsWin(surface), AsWin(bitmap));
}

bool CopyRect(SurfaceHandle dst, int32_t x, int32_t y, int32_t w, int32_t h, SurfaceHandle src,
              int32_t sx, int32_t sy) {
    bool copied = false;
    // A back buffer to the same place on the window (every paint): only what differs moves.
    if (x == sx && y == sy && win32::CopyToWindow(AsWin(dst), x, y, w, h, AsWin(src), &copied)) return copied;
    win32::Drawing drawing(AsWin(dst));
    copied = BitBlt(AsWin(dst), x, y, w, h, AsWin(src), sx, sy, SRCCOPY) != 0;
    if (drawing.shadow() != nullptr) BitBlt(drawing.shadow(), x, y, w, h, AsWin(src), sx, sy, SRCCOPY);
    // GDI may hold the call in this thread's batch; callers time-stamp the copy right after it
    // returns, and the other thread may copy from `dst` next.
    GdiFlush();
    drawing.Drew(Rect{x, y, x + w, y + h});
    return copied;
}

BrushHandle CreateSolidBrush(Color color) {
    return reinterpret_cast<BrushHandle>(::CreateSolidBrush(RGB(color.red, color.green, color.blue)));
}

void DeleteBrush(BrushHandle brush) {
    if (brush != nullptr) DeleteObject(AsWin(brush));
}

bool FillRect(SurfaceHandle surface, const Rect& rect, BrushHandle brush) {
    RECT area = ToRect(rect);
    win32::Drawing drawing(AsWin(surface));
    bool filled = ::FillRect(AsWin(surface), &area, AsWin(brush)) != 0;
    if (drawing.shadow() != nullptr) ::FillRect(drawing.shadow(), &area, AsWin(brush));
    GdiFlush();  // the other thread may copy from this surface next
    drawing.Drew(rect);
    return filled;
}

bool ReadPixel(SurfaceHandle surface, int32_t x, int32_t y, Color* color) {
    if (surface == nullptr || color == nullptr) return false;
    COLORREF colour = GetPixel(AsWin(surface), x, y);
    if (colour == CLR_INVALID) return false;  // outside the bitmap or the clipping region
    *color = Color{GetRValue(colour), GetGValue(colour), GetBValue(colour)};
    return true;
}

// ---- Message box ---------------------------------------------------------------------

void ShowMessageBox(WindowHandle owner, const char* text, const char* caption, BoxIcon icon) {
    // Our texts are UTF-8; the wide API shows them whatever the system's ANSI code page is.
    std::wstring wideText = win32::Widen(text == nullptr ? "" : text, CP_UTF8);
    std::wstring wideCaption = win32::Widen(caption == nullptr ? "" : caption, CP_UTF8);
    UINT style = MB_OK | (icon == BoxIcon::Warning ? MB_ICONWARNING : 0u);
    MessageBoxW(AsWin(owner), wideText.c_str(), wideCaption.c_str(), style);
}

// ---- Images --------------------------------------------------------------------------

uintptr_t StartImageDecoder() {
    Gdiplus::GdiplusStartupInput input;  // version 1, no debug callback, nothing suppressed
    ULONG_PTR token = 0;
    if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) return 0;
    return token;
}

void StopImageDecoder(uintptr_t token) {
    if (token != 0) Gdiplus::GdiplusShutdown(token);
}

Color ButtonFaceColor() {
    const COLORREF face = GetSysColor(COLOR_BTNFACE);  // 0x00BBGGRR
    return Color{GetRValue(face), GetGValue(face), GetBValue(face)};
}

namespace {

// Half of the 10,000 GDI objects a process has by default: the rest is far more than the window,
// its buffers, brushes and message boxes take.
constexpr int64_t kImageBitmaps = 5000;

// The size from the file's first bytes, for a file GDI+ would not even open (it may have run out
// of memory doing so); 0 x 0 when the header does not tell it.
void HeaderSize(const WCHAR* path, UINT* width, UINT* height) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    uint8_t head[kImageHeaderBytes] = {};
    DWORD got = 0;
    const bool read = ReadFile(file, head, sizeof head, &got, nullptr) != 0;
    CloseHandle(file);
    if (!read) return;
    const ImageHeader header = ReadImageHeader(head, got);
    if (header.sized && !TooManyPixels(header.width, header.height)) {
        *width = static_cast<UINT>(header.width);
        *height = static_cast<UINT>(header.height);
    }
}

}  // namespace

int64_t ImageBitmapLimit() { return kImageBitmaps; }

// GDI+ may put off decoding until the pixels are wanted: only a whole load tells a damaged file.
bool CheckImageFile(const char* path, int32_t* width, int32_t* height, DecodeLack* lack) {
    BitmapHandle bitmap = DecodeImageFile(path, ButtonFaceColor(), lack);
    const bool sized = BitmapSize(bitmap, width, height);
    DeleteBitmap(bitmap);
    return sized;
}

BitmapHandle DecodeImageFile(const char* path, Color background, DecodeLack* lack) {
    if (lack != nullptr) *lack = DecodeLack{};
    if (path == nullptr) return nullptr;
    WCHAR widePath[MAX_PATH];
    // A path that does not fit is refused rather than decoded from a truncated name.
    if (MultiByteToWideChar(CP_ACP, 0, path, -1, widePath, MAX_PATH) == 0) return nullptr;
    Gdiplus::GpBitmap* image = nullptr;
    Gdiplus::DllExports::GdipCreateBitmapFromFile(widePath, &image);
    HBITMAP bitmap = nullptr;
    UINT width = 0;
    UINT height = 0;
    if (image != nullptr) {
        Gdiplus::DllExports::GdipGetImageWidth(image, &width);
        Gdiplus::DllExports::GdipGetImageHeight(image, &height);
    } else if (lack != nullptr) {
        HeaderSize(widePath, &width, &height);
    }
    // The size comes from the header: a huge image is refused before its bitmap is made.
    const bool allowed = width > 0 && height > 0 && static_cast<int64_t>(width) * height <= kMaxImagePixels;
    if (image != nullptr && allowed)
        Gdiplus::DllExports::GdipCreateHBITMAPFromBitmap(image, &bitmap, ToOpaqueArgb(background));
    Gdiplus::DllExports::GdipDisposeImage(image);
    if (bitmap == nullptr && allowed && lack != nullptr) {
        lack->bytes = DecodedImageBytes(width, height);
        lack->outOfMemory = !DecodeMemoryAvailable(lack->bytes);
    }
    return reinterpret_cast<BitmapHandle>(bitmap);
}

}  // namespace plat
