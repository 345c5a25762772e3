// What the Windows program's window shows: copies of back buffers to the window that move only
// what changed (the bookkeeping itself is the portable platform/damage.cpp).
//
// Back buffers of the window are DIB sections, so their pixels can be compared with a copy of the
// window's pixels in memory (the shadow, a DIB section too). A paint pushes what differs in the
// stale rectangle of its buffer (found without copying) straight to the window and stamps; the
// comparison that brings the shadow up to date and tells the other buffer what changed waits until
// MarkPainted. A paint the system asks for (WM_PAINT) pushes the whole window.
//
// Supported:
//  [X] Each window the program made (CreateMainWindow) in its own record (window_record.h), any
//      number of back buffers; fills and copies into them and into the window tracked.
// Not supported:
//  [ ] Pixels changed other than through the platform's drawing calls: not seen (no code of the
//      program makes any). Screens locked to the refresh go into the window past these records
//      (refresh.cpp): each marks the window's contents lost, so the next paint pushes all of it.
//  [ ] Windows not made by CreateMainWindow: their surfaces are plain device contexts, untracked.
#include "platform/win32/shown.h"

#include <vector>

#include "platform/damage.h"
#include "platform/win32/window_record.h"

namespace plat::win32 {
namespace {

// What GDI writes into a 32-bit DIB section: blue, green, red, unused.
constexpr uint32_t kBgrx32 = 0x42475258;

HBITMAP CreateDib(HDC reference, int32_t width, int32_t height, damage::Pixels* pixels) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down: rows in the order of the window's
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(reference, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap == nullptr || bits == nullptr) {
        if (bitmap != nullptr) DeleteObject(bitmap);
        return nullptr;
    }
    *pixels = damage::Pixels{static_cast<uint8_t*>(bits), static_cast<ptrdiff_t>(width) * 4, width, height, 4,
                             kBgrx32};
    return bitmap;
}

void FreeShadow(WindowRecord& record) {
    if (record.shadowDC == nullptr) return;
    SelectObject(record.shadowDC, record.shadowInitial);
    DeleteDC(record.shadowDC);
    DeleteObject(record.shadow);
    record.shadowDC = nullptr;
    record.shadow = nullptr;
}

// The shadow has the window's client size; a new one (the first, or another size) starts the
// records over. False when there is none.
bool EnsureShadow(WindowRecord& record) {
    if (record.destroyed) return false;
    RECT client{};
    if (!GetClientRect(record.window, &client) || client.right <= 0 || client.bottom <= 0)
        return record.shadowDC != nullptr;
    const damage::Pixels& shown = record.damage.Shown();
    if (record.shadowDC != nullptr && shown.width == client.right && shown.height == client.bottom) return true;
    damage::Pixels pixels;
    HBITMAP shadow = CreateDib(nullptr, client.right, client.bottom, &pixels);
    HDC shadowDC = shadow != nullptr ? CreateCompatibleDC(nullptr) : nullptr;
    if (shadowDC == nullptr) {
        if (shadow != nullptr) DeleteObject(shadow);
        return record.shadowDC != nullptr;
    }
    HGDIOBJ initial = SelectObject(shadowDC, shadow);
    // The old shadow takes what a copy still owes it before it goes.
    record.damage.SetShown(pixels);
    FreeShadow(record);
    record.shadowDC = shadowDC;
    record.shadow = shadow;
    record.shadowInitial = initial;
    return true;
}

HBITMAP SelectedBitmap(HDC surface) { return static_cast<HBITMAP>(GetCurrentObject(surface, OBJ_BITMAP)); }

}  // namespace

void WindowSurfaceAcquired(HWND window, HDC surface) {
    if (window == nullptr || surface == nullptr) return;
    LockedRecord record = LockRecordOfWindow(window);
    if (record && !record->destroyed) record->surfaces.push_back(surface);
}

void WindowSurfaceReleased(HDC surface) {
    if (LockedRecord record = LockRecordOfSurface(surface)) std::erase(record->surfaces, surface);
}

HBITMAP CreateWindowBuffer(HDC reference, int32_t width, int32_t height) {
    LockedRecord record = LockRecordOfSurface(reference);
    if (!record || width <= 0 || height <= 0 || !EnsureShadow(*record)) return nullptr;
    damage::Pixels pixels;
    HBITMAP bitmap = CreateDib(reference, width, height, &pixels);
    if (bitmap != nullptr) record->damage.Track(bitmap, pixels);
    return bitmap;
}

void ForgetBitmap(HBITMAP bitmap) {
    if (LockedRecord record = LockRecordOfBitmap(bitmap)) record->damage.Forget(bitmap);
}

Drawing::Drawing(HDC surface) {
    record_ = LockRecordOfSurface(surface);
    if (record_) {
        if (!EnsureShadow(*record_)) return;
        record_->damage.BeforeWindowDrawing();
        shadow_ = record_->shadowDC;
        return;
    }
    HBITMAP bitmap = SelectedBitmap(surface);
    if (bitmap == nullptr) return;
    record_ = LockRecordOfBitmap(bitmap);
    if (!record_) return;
    bitmap_ = bitmap;
    record_->damage.BeforeDrawing(bitmap);
}

void Drawing::Drew(const Rect& rect) {
    if (!record_) return;
    if (shadow_ != nullptr) {
        record_->damage.WindowDrew(damage::Intersection(rect, record_->damage.Whole()));
    } else if (bitmap_ != nullptr) {
        record_->damage.Drew(bitmap_, rect);
    }
}

bool CopyToWindow(HDC dst, int32_t x, int32_t y, int32_t w, int32_t h, HDC src, bool* copied) {
    LockedRecord record = LockRecordOfSurface(dst);
    HBITMAP from = src != nullptr ? SelectedBitmap(src) : nullptr;
    if (!record || from == nullptr || !record->damage.Tracks(from) || !EnsureShadow(*record)) return false;
    damage::WindowDamage& damage = record->damage;
    BITMAP size{};
    if (GetObjectA(from, sizeof size, &size) != static_cast<int>(sizeof size)) return false;
    const Rect whole = damage.Whole();
    const Rect wanted = damage::Intersection(damage::Intersection(Rect{x, y, x + w, y + h}, whole),
                                             Rect{0, 0, size.bmWidth, size.bmHeight});
    const Rect area = damage.TakeStale(from, wanted);
    Rect push = damage::kNothing;
    HDC pushFrom = src;
    if (!damage.IsLost() || damage::Covers(wanted, whole)) {
        // Straight from the back buffer, only what differs; the shadow follows after the paint's stamp.
        push = damage.Defer(from, damage.Narrow(from, area));
    } else {
        // Everything goes, and only the shadow holds all of it.
        push = damage.CompareNow(from, area);
        pushFrom = record->shadowDC;
    }
    *copied = true;
    if (!damage::IsEmpty(push)) {
        *copied = BitBlt(dst, push.left, push.top, push.right - push.left, push.bottom - push.top, pushFrom,
                         push.left, push.top, SRCCOPY) != 0;
    }
    // The caller stamps the paint once this returns.
    GdiFlush();
    return true;
}

void WindowContentsLost(HWND window) {
    if (LockedRecord record = LockRecordOfWindow(window)) record->damage.Lost();
}

void FinishWindowCopies(HWND window) {
    if (LockedRecord record = LockRecordOfWindow(window)) record->damage.Finish();
}

void ForgetWindow(HWND window) {
    LockedRecord record = LockRecordOfWindow(window);
    if (!record || record->destroyed) return;
    // Its back buffers stay the program's to delete; only what stood for the window goes, and
    // nothing is tracked from now on (the record itself stays for the worker until its release).
    record->damage.Finish();
    FreeShadow(*record);
    record->damage = damage::WindowDamage{};
    record->surfaces.clear();
    record->destroyed = true;
}

}  // namespace plat::win32
