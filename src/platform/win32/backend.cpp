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
//  [X] Paths in the system's ANSI code page, up to MAX_PATH - 1 characters.
// Not supported:
//  [ ] Paths longer than MAX_PATH - 1 (refused, never cut short).
//  [ ] Animated images: the first frame only.
#include <windows.h>

#include <gdiplus.h>

#include <string>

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

BitmapHandle DecodeImageFile(const char* path, Color background) {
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
    }
    // The size comes from the header: a huge image is refused before its bitmap is made.
    if (width > 0 && height > 0 && static_cast<int64_t>(width) * height <= kMaxImagePixels)
        Gdiplus::DllExports::GdipCreateHBITMAPFromBitmap(image, &bitmap, ToOpaqueArgb(background));
    Gdiplus::DllExports::GdipDisposeImage(image);
    return reinterpret_cast<BitmapHandle>(bitmap);
}

}  // namespace plat
