// What the Windows program's window shows (shown.cpp): its back buffers as DIB sections, a copy of
// the window's pixels in memory, and the drawings that decide what a paint must move.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/platform.h"
#include "platform/win32/window_record.h"

namespace plat::win32 {

// Posted by RequestRepaint: a paint the program asked for. WM_PAINT is then always the system's
// own (first showing, uncovered, display change), which pushes the whole window.
inline constexpr UINT kRepaintMessage = WM_APP + 1;

// A window surface was handed out (AcquireWindowSurface) or given back; only those of a window
// the program made are tracked.
void WindowSurfaceAcquired(HWND window, HDC surface);
void WindowSurfaceReleased(HDC surface);
// A back buffer for the window `reference` is a surface of: a DIB section whose pixels the paints
// compare; null when `reference` is not a window surface of ours (the caller makes a plain one).
HBITMAP CreateWindowBuffer(HDC reference, int32_t width, int32_t height);
// The bitmap is about to be deleted.
void ForgetBitmap(HBITMAP bitmap);

// Any drawing into `surface`, a window surface or a memory one: Before, the drawing, then Drew
// with the rectangle written (window coordinates for the window). A drawing into the window is
// drawn into its copy in memory too (`shadow` non-null: the same drawing must go there).
class Drawing {
public:
    explicit Drawing(HDC surface);
    Drawing(const Drawing&) = delete;
    Drawing& operator=(const Drawing&) = delete;
    // The window's copy in memory when `surface` is the window's: draw there as well.
    HDC shadow() const { return shadow_; }
    void Drew(const Rect& rect);

private:
    LockedRecord record_;  // the window's record, held for the drawing; none for an untracked surface
    HDC shadow_ = nullptr;
    HBITMAP bitmap_ = nullptr;  // the memory surface's tracked bitmap, or null
};

// A copy to the window surface `dst` from a memory surface at the same place: only what differs
// from what the window shows moves. False when it is not such a copy (the caller copies plainly).
bool CopyToWindow(HDC dst, int32_t x, int32_t y, int32_t w, int32_t h, HDC src, bool* copied);
// The window lost what it showed: its next copy pushes everything.
void WindowContentsLost(HWND window);
// After a paint's stamp: the comparison its copy left for later.
void FinishWindowCopies(HWND window);
// The window is being destroyed: what stood for it goes, and nothing is tracked any more.
void ForgetWindow(HWND window);

}  // namespace plat::win32
