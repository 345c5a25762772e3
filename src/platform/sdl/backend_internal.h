// Records shared by the SDL backend's source files.
#pragma once

#include <SDL.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/damage.h"
#include "platform/platform.h"

namespace plat {

namespace sdl {
struct X11Window;
struct Presentation;
}

// Everything the backend keeps of one window, from AdoptWindow to ReleaseWindow.
struct Window {
    SDL_Window* sdl = nullptr;  // null once destroyed; only the window's thread reads or writes it
    uint32_t id = 0;            // stays valid for requests from other threads
    SDL_threadID thread = 0;    // the window's thread, the only one that may touch it
    const WindowEvents* events = nullptr;  // what the event loop reports to; may be null

    // What the window shows (backend_shown.cpp). Drawings come from the worker, window copies from
    // the window thread. Recursive: a drawing scope holds it while the drawing's own helpers take
    // it again.
    std::recursive_mutex shownLock;
    // Its bitmaps' stale rectangles against its framebuffer, and a copy still to compare; under
    // shownLock.
    damage::WindowDamage damage;

    // The X11 side of its copies (backend_x11.cpp), made with the first one.
    sdl::X11Window* x11 = nullptr;
    // Its screens locked to the refresh (backend_present.cpp), between start and stop.
    sdl::Presentation* presentation = nullptr;

    // Message boxes that other threads asked this window's thread to show (backend.cpp).
    std::mutex boxMutex;
    std::condition_variable boxAnswered;
    bool gone = false;  // guarded by boxMutex: destroyed, no box request is answered any more
};

// A bitmap is a reference on an SDL surface; a memory surface that selects it holds another,
// so deleting a selected bitmap never leaves the surface with freed pixels.
struct Bitmap {
    SDL_Surface* pixels;
};

namespace sdl {

// The pixel format of new bitmaps: the window surface's once a window exists.
uint32_t BitmapPixelFormat();
// A new opaque-copy surface (no blending, no colour key) of the bitmap format; null on failure.
SDL_Surface* CreateBitmapPixels(uint32_t format, int32_t width, int32_t height);
// Wraps pixels into a bitmap, taking over their reference; frees them when the wrapper fails.
BitmapHandle WrapPixels(SDL_Surface* pixels);
// The first image of a GIF on its logical screen, ARGB8888 with transparent pixels at alpha 0;
// null for a malformed file.
SDL_Surface* DecodeGif(SDL_RWops* source);
// Decodes an image from a stream (left open) as DecodeImageFile does from a file.
BitmapHandle DecodeImageStream(SDL_RWops* source, Color background);

// The user event types that RequestRepaint, RequestClose and a message box asked for by another
// thread push; 0 when none could be registered.
uint32_t RepaintEventType();
uint32_t CloseEventType();
uint32_t BoxEventType();
// On the window's thread, for a BoxEventType event: shows the box over the window and lets the
// thread that asked for it go on.
void ShowRequestedBox(WindowHandle window, const SDL_Event& event);
// Readable whenever RequestRepaint or RequestClose pushed an event; -1 when unavailable.
int WakeDescriptor();

// The X connection a window's events arrive on: display null and fd -1 when it is not on X11.
struct XConnection {
    void* display;
    int fd;
};
XConnection ConnectionOf(SDL_Window* window);
// Whether Xlib already holds events read from the connection, which poll() on it would not see.
bool EventsAlreadyRead(const XConnection& connection);

// The code points of UTF-8 text; a byte that starts no valid sequence counts as U+FFFD.
std::vector<uint32_t> CodePoints(const char* text, size_t length);

// The pixels a surface draws into and copies from (the refresh path reads a back buffer's).
SDL_Surface* PixelsOfSurface(SurfaceHandle surface);
// The window a surface is the window surface of, or null for a memory surface.
Window* WindowOfSurface(SurfaceHandle surface);
// After a drawing into `rect` of the surface: a window surface's pixels go to the screen.
bool PresentDrawn(SurfaceHandle surface, const SDL_Rect& rect);

// ---- What the window shows (backend_shown.cpp) ------------------------------------------------

// Pixels for a back buffer of the window that the X server reads straight from (shared memory);
// null where that is not available (then ordinary pixels serve). Window thread.
SDL_Surface* CreateWindowBufferPixels(Window* window, uint32_t format, int32_t width, int32_t height);
// Frees one reference to bitmap pixels, any bitmap's; the last one also ends their records.
void ReleasePixels(SDL_Surface* pixels);

// Brackets one drawing (any thread) into bitmap pixels (window null) or into a window's pixels:
// finishes what an earlier copy to the window left to do with them, and records what was drawn.
class DrawingScope {
public:
    DrawingScope(Window* window, const SDL_Surface* pixels);
    DrawingScope(const DrawingScope&) = delete;
    DrawingScope& operator=(const DrawingScope&) = delete;
    // The rectangle the drawing wrote (it may have written part of it even when it failed).
    void Drew(const SDL_Rect& rect);

private:
    Window* window_;
    const SDL_Surface* pixels_;
    std::unique_lock<std::recursive_mutex> lock_;  // the lock of the window the pixels belong to
    Window* owner_ = nullptr;                      // that window; null for pixels no window knows of
};

// A bitmap copied to the same place on the window (every paint), within `target` (clipped here to
// both): what differs from what the window shows is on the X server's screen when it returns.
bool CopyBitmapToWindow(Window* window, SDL_Surface* framebuffer, SDL_Surface* from, const SDL_Rect& target);
// What the window showed is gone (exposed, resized): the next copies to it cover everything.
void WindowContentsLost(Window* window);
// After a paint's time stamp: the work the paint left for later (window thread).
void FinishWindowCopies(Window* window);
// The native window is being destroyed: what its framebuffer stood for goes.
void ForgetWindowPixels(Window* window);
// The window's record is being freed: its bitmaps no longer belong to it.
void DetachWindowPixels(Window* window);

// ---- Shared memory with the X server (backend_x11.cpp) ----------------------------------------

struct SharedPixels;
// Pixels of the given format that the X server of `window` can read; null (and *shared null) when
// the window is not on X11, the server cannot share memory with us, or the format does not match.
SDL_Surface* CreateSharedPixels(SDL_Window* window, uint32_t format, int32_t width, int32_t height,
                                SharedPixels** shared);
// After the pixels' surface is freed; null does nothing.
void FreeSharedPixels(SharedPixels* shared);
// Puts `rect` of the pixels at the same place of the window; returns once the X server has it.
bool PutSharedPixels(Window* window, SharedPixels* shared, const SDL_Rect& rect);
// Before the native window is destroyed: what was made for drawing on it goes.
void ForgetX11Window(Window* window);

}  // namespace sdl
}  // namespace plat
