// Window, surfaces, bitmaps, brushes, repaint and close requests and message boxes on SDL2.
#include <SDL.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/platform.h"
#include "platform/sdl/backend_internal.h"
#include "platform/sdl/sdl_backend.h"

namespace plat {

struct Window {
    SDL_Window* sdl;     // null once destroyed; only the main thread reads or writes it
    uint32_t id;         // stays valid for requests from other threads
    // Guarded by g_shownLock: the pixels the records of what the window shows refer to, and whether
    // the X server lost what it showed (all of it is pushed with the next copy).
    const SDL_Surface* framebuffer = nullptr;
    bool lost = true;
};

struct Surface {
    Window* window;        // the window's own surface when not null
    SDL_Surface* own;      // a memory surface's stand-in pixels while nothing is selected (1x1)
    SDL_Surface* selected; // a memory surface's selected pixels, one reference held; may be null
};

struct Brush {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

namespace {

// Matches the pixels of an X11 TrueColor window at depth 24, the usual window surface.
constexpr uint32_t kDefaultPixelFormat = SDL_PIXELFORMAT_RGB888;

std::atomic<uint32_t> g_bitmapFormat{kDefaultPixelFormat};
// The thread that owns the window; SDL's per-thread data of any other thread is ours to free.
std::atomic<SDL_threadID> g_windowThread{0};

std::once_flag g_eventsOnce;
uint32_t g_repaintEvent = 0;
uint32_t g_closeEvent = 0;

void RegisterUserEvents() {
    std::call_once(g_eventsOnce, [] {
        const uint32_t first = SDL_RegisterEvents(2);
        if (first != static_cast<uint32_t>(-1)) {
            g_repaintEvent = first;
            g_closeEvent = first + 1;
        }
    });
}

// Wakes the window thread's loop, which sleeps in poll() rather than in SDL_WaitEvent: SDL would
// wake that through the X server, a round trip of up to 2 ms before every paint.
int WakeFd() {
    static const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd;
}

void PushUserEvent(uint32_t type, const Window* window) {
    if (window == nullptr || type == 0) {
        return;
    }
    SDL_Event event{};
    event.type = type;
    event.user.windowID = window->id;
    SDL_PushEvent(&event);
    const uint64_t one = 1;
    if (WakeFd() >= 0 && write(WakeFd(), &one, sizeof one) < 0) {
        // A full counter already wakes the loop.
    }
}

SDL_Surface* WindowPixels(const Window* window) {
    if (window == nullptr || window->sdl == nullptr) {
        return nullptr;
    }
    SDL_Surface* pixels = SDL_GetWindowSurface(window->sdl);
    if (pixels != nullptr) {
        SDL_SetSurfaceBlendMode(pixels, SDL_BLENDMODE_NONE);
    }
    return pixels;
}

// The pixels that a surface draws into and copies from.
SDL_Surface* PixelsOf(const Surface* surface) {
    if (surface == nullptr) {
        return nullptr;
    }
    if (surface->window != nullptr) {
        return WindowPixels(surface->window);
    }
    return surface->selected != nullptr ? surface->selected : surface->own;
}

uint32_t FormatOf(const Surface* reference) {
    if (reference != nullptr) {
        const SDL_Surface* pixels = PixelsOf(reference);
        if (pixels != nullptr) {
            return pixels->format->format;
        }
    }
    return sdl::BitmapPixelFormat();
}


// ---- What the window shows ----------------------------------------------------------------
// A paint copies a whole back buffer to the window, but only the pixels where that buffer differs
// from what the window already shows need to move and be pushed to the X server: after the title,
// the image area alone. For every bitmap that has been copied to a window the backend keeps a
// rectangle outside of which the bitmap's pixels equal the window's: a write into the bitmap grows
// it, a change of the window grows it by what changed there, and a copy of the bitmap to the window
// clears it. Within that rectangle a copy compares before it writes, and only what really changed
// moves, is pushed and grows the other bitmaps' rectangles. Without the comparison the two buffers
// of a double buffer would keep each other's rectangles at the whole window for ever after the
// title. Taken from the writes rather than from the repaint requests, the bookkeeping stays right
// whatever a screen draws, and for a paint that comes between a flip and its request.

constexpr SDL_Rect kNothing{0, 0, 0, 0};
// Larger than any window: what is not known to be equal.
constexpr SDL_Rect kEverything{0, 0, INT_MAX / 2, INT_MAX / 2};

bool IsEmpty(const SDL_Rect& rect) { return rect.w <= 0 || rect.h <= 0; }

SDL_Rect Union(const SDL_Rect& a, const SDL_Rect& b) {
    if (IsEmpty(a)) return b;
    if (IsEmpty(b)) return a;
    const int left = std::min(a.x, b.x);
    const int top = std::min(a.y, b.y);
    const int right = std::max(a.x + a.w, b.x + b.w);
    const int bottom = std::max(a.y + a.h, b.y + b.h);
    return SDL_Rect{left, top, right - left, bottom - top};
}

SDL_Rect Intersection(const SDL_Rect& a, const SDL_Rect& b) {
    SDL_Rect both{};
    return SDL_IntersectRect(&a, &b, &both) == SDL_TRUE ? both : kNothing;
}

bool Covers(const SDL_Rect& outer, const SDL_Rect& inner) {
    return IsEmpty(inner) || (inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
                              inner.y + inner.h <= outer.y + outer.h);
}

struct Shown {
    const Window* window;
    const SDL_Surface* pixels;  // a bitmap that has been copied to the window
    SDL_Rect stale;             // outside of it the bitmap equals the window
};

// Writes come from the worker, window copies from the window thread.
std::mutex g_shownLock;
std::vector<Shown> g_shown;  // guarded by g_shownLock

// Under g_shownLock: the window changed within `rect`, so every bitmap may now differ there.
void WindowChangedLocked(const Window* window, const SDL_Rect& rect) {
    if (IsEmpty(rect)) return;
    for (Shown& entry : g_shown) {
        if (entry.window == window) entry.stale = Union(entry.stale, rect);
    }
}

// Under g_shownLock: SDL makes a new framebuffer when the window's size changes; what it holds is
// then unknown.
void CheckFramebufferLocked(Window* window, const SDL_Surface* framebuffer) {
    if (framebuffer == window->framebuffer) return;
    window->framebuffer = framebuffer;
    window->lost = true;
    WindowChangedLocked(window, kEverything);
}

void NoteWrite(const SDL_Surface* pixels, const SDL_Rect& written) {
    if (IsEmpty(written)) return;
    const std::lock_guard<std::mutex> lock(g_shownLock);
    for (Shown& entry : g_shown) {
        if (entry.pixels == pixels) entry.stale = Union(entry.stale, written);
    }
}

void NoteWindowWrite(Window* window, const SDL_Surface* framebuffer, const SDL_Rect& written) {
    const std::lock_guard<std::mutex> lock(g_shownLock);
    CheckFramebufferLocked(window, framebuffer);
    WindowChangedLocked(window, written);
}

void ForgetWindow(const Window* window) {
    const std::lock_guard<std::mutex> lock(g_shownLock);
    std::erase_if(g_shown, [&](const Shown& entry) { return entry.window == window; });
}

// Frees one reference to bitmap pixels; the last one also ends their bookkeeping, before the
// address can be reused by other pixels.
void FreePixels(SDL_Surface* pixels) {
    if (pixels == nullptr) return;
    if (pixels->refcount <= 1) {
        const std::lock_guard<std::mutex> lock(g_shownLock);
        std::erase_if(g_shown, [&](const Shown& entry) { return entry.pixels == pixels; });
    }
    SDL_FreeSurface(pixels);
}

// Copies the pixels of `area` that differ from `to` (same place, same format); returns the
// rectangle around those that did.
SDL_Rect CopyDifferences(SDL_Surface* from, SDL_Surface* to, const SDL_Rect& area) {
    if (IsEmpty(area) || SDL_LockSurface(from) != 0) return kNothing;
    if (SDL_LockSurface(to) != 0) {
        SDL_UnlockSurface(from);
        return kNothing;
    }
    const size_t bytes = from->format->BytesPerPixel;
    int left = INT_MAX, right = -1, top = -1, bottom = -1;
    for (int y = area.y; y < area.y + area.h; ++y) {
        const auto* source = static_cast<const uint8_t*>(from->pixels) + static_cast<size_t>(y) * from->pitch +
                             static_cast<size_t>(area.x) * bytes;
        auto* target = static_cast<uint8_t*>(to->pixels) + static_cast<size_t>(y) * to->pitch +
                       static_cast<size_t>(area.x) * bytes;
        const size_t width = static_cast<size_t>(area.w);
        if (std::memcmp(source, target, width * bytes) == 0) continue;
        size_t first = 0;
        while (std::memcmp(source + first * bytes, target + first * bytes, bytes) == 0) ++first;
        size_t last = width - 1;
        while (std::memcmp(source + last * bytes, target + last * bytes, bytes) == 0) --last;
        std::memcpy(target + first * bytes, source + first * bytes, (last - first + 1) * bytes);
        left = std::min(left, area.x + static_cast<int>(first));
        right = std::max(right, area.x + static_cast<int>(last));
        if (top < 0) top = y;
        bottom = y;
    }
    SDL_UnlockSurface(to);
    SDL_UnlockSurface(from);
    return top < 0 ? kNothing : SDL_Rect{left, top, right - left + 1, bottom - top + 1};
}

// A bitmap copied to the same place on the window, within `wanted` (already clipped to both): what
// can differ is compared and what does is copied. Returns the rectangle to push to the X server.
SDL_Rect CopyToWindow(Window* window, SDL_Surface* framebuffer, SDL_Surface* from, const SDL_Rect& wanted) {
    // Held through the copy: a write into a bitmap cannot slip between its comparison and its record.
    const std::lock_guard<std::mutex> lock(g_shownLock);
    CheckFramebufferLocked(window, framebuffer);
    auto it = std::find_if(g_shown.begin(), g_shown.end(),
                           [&](const Shown& entry) { return entry.window == window && entry.pixels == from; });
    if (it == g_shown.end()) {
        g_shown.push_back(Shown{window, from, kEverything});
        it = g_shown.end() - 1;
    }
    // Pixels beyond the window never differ from it.
    const SDL_Rect stale = Intersection(it->stale, SDL_Rect{0, 0, framebuffer->w, framebuffer->h});
    const SDL_Rect area = Intersection(stale, wanted);
    SDL_Rect changed;
    if (from->format->format == framebuffer->format->format) {
        changed = CopyDifferences(from, framebuffer, area);
    } else {
        SDL_Rect source = area;
        SDL_Rect target = area;
        SDL_SetSurfaceBlendMode(from, SDL_BLENDMODE_NONE);
        SDL_BlitSurface(from, &source, framebuffer, &target);
        changed = target;
    }
    WindowChangedLocked(window, changed);
    // Rectangles cannot express "all but `wanted`": only a copy that covered every stale pixel
    // leaves none.
    it->stale = Covers(wanted, stale) ? kNothing : stale;
    if (window->lost) {
        // The X server has lost what the window showed; everything goes, changed or not.
        window->lost = false;
        return SDL_Rect{0, 0, framebuffer->w, framebuffer->h};
    }
    return changed;
}

// Puts what was drawn into the window surface on the screen before returning.
bool PresentWindowRect(const Surface* surface, const SDL_Rect& rect) {
    if (surface->window == nullptr || rect.w <= 0 || rect.h <= 0) {
        return true;
    }
    if (surface->window->sdl == nullptr) {
        return false;
    }
    return SDL_UpdateWindowSurfaceRects(surface->window->sdl, &rect, 1) == 0;
}

// Records a drawing into a surface's pixels (a failed one too: it may have written some).
void NoteDrawing(const Surface* surface, const SDL_Surface* pixels, const SDL_Rect& written) {
    if (surface->window != nullptr) {
        NoteWindowWrite(surface->window, pixels, written);
    } else {
        NoteWrite(pixels, written);
    }
}

}  // namespace

// ---- Backend records shared with the decoder and the entry ----------------------------

uint32_t sdl::BitmapPixelFormat() {
    return g_bitmapFormat.load(std::memory_order_relaxed);
}

SDL_Surface* sdl::CreateBitmapPixels(uint32_t format, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) {
        return nullptr;
    }
    SDL_Surface* pixels = SDL_CreateRGBSurfaceWithFormat(0, width, height, 0, format);
    if (pixels != nullptr) {
        SDL_SetSurfaceBlendMode(pixels, SDL_BLENDMODE_NONE);
    }
    return pixels;
}

BitmapHandle sdl::WrapPixels(SDL_Surface* pixels) {
    if (pixels == nullptr) {
        return nullptr;
    }
    Bitmap* bitmap = new (std::nothrow) Bitmap{pixels};
    if (bitmap == nullptr) {
        SDL_FreeSurface(pixels);
    }
    return bitmap;
}

WindowHandle sdl::AdoptWindow(SDL_Window* window) {
    if (window == nullptr) {
        return nullptr;
    }
    RegisterUserEvents();
    g_windowThread.store(SDL_ThreadID(), std::memory_order_relaxed);
    Window* handle = new (std::nothrow) Window{window, SDL_GetWindowID(window)};
    if (handle == nullptr) {
        return nullptr;
    }
    // Bitmaps in the window's own format make every copy to it a plain row copy.
    if (const SDL_Surface* pixels = WindowPixels(handle)) {
        g_bitmapFormat.store(pixels->format->format, std::memory_order_relaxed);
    }
    return handle;
}

SDL_Window* sdl::NativeWindow(WindowHandle window) {
    return window != nullptr ? window->sdl : nullptr;
}

void sdl::DestroyNativeWindow(WindowHandle window) {
    if (window == nullptr || window->sdl == nullptr) {
        return;
    }
    SDL_DestroyWindow(window->sdl);
    window->sdl = nullptr;
}

void sdl::ReleaseWindow(WindowHandle window) {
    DestroyNativeWindow(window);
    if (window != nullptr) {
        ForgetWindow(window);
    }
    delete window;
}

void sdl::WindowContentsLost(WindowHandle window) {
    if (window == nullptr) {
        return;
    }
    const std::lock_guard<std::mutex> lock(g_shownLock);
    window->lost = true;
}

int sdl::WakeDescriptor() { return WakeFd(); }

uint32_t sdl::RepaintEventType() {
    RegisterUserEvents();
    return g_repaintEvent;
}

uint32_t sdl::CloseEventType() {
    RegisterUserEvents();
    return g_closeEvent;
}

// ---- Window ---------------------------------------------------------------------------

bool WindowClientRect(WindowHandle window, Rect* out) {
    if (out == nullptr || window == nullptr || window->sdl == nullptr) {
        return false;
    }
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window->sdl, &width, &height);
    *out = Rect{0, 0, width, height};
    return true;
}

SurfaceHandle AcquireWindowSurface(WindowHandle window) {
    if (window == nullptr || window->sdl == nullptr) {
        return nullptr;
    }
    return new (std::nothrow) Surface{window, nullptr, nullptr};
}

void ReleaseWindowSurface(WindowHandle, SurfaceHandle surface) {
    delete surface;
}

void RequestRepaint(WindowHandle window, const Rect&) {
    RegisterUserEvents();
    PushUserEvent(g_repaintEvent, window);
}

void RequestClose(WindowHandle window) {
    RegisterUserEvents();
    PushUserEvent(g_closeEvent, window);
}

void MarkPainted(WindowHandle) {
    // Each repaint event is consumed by the one paint it causes; nothing stays to be validated.
}

// ---- Surfaces, bitmaps, brushes -------------------------------------------------------

SurfaceHandle CreateCompatibleSurface(SurfaceHandle reference) {
    SDL_Surface* own = sdl::CreateBitmapPixels(FormatOf(reference), 1, 1);
    if (own == nullptr) {
        return nullptr;
    }
    Surface* surface = new (std::nothrow) Surface{nullptr, own, nullptr};
    if (surface == nullptr) {
        SDL_FreeSurface(own);
    }
    return surface;
}

void DeleteSurface(SurfaceHandle surface) {
    if (surface == nullptr) {
        return;
    }
    FreePixels(surface->selected);
    FreePixels(surface->own);
    delete surface;
}

BitmapHandle CreateCompatibleBitmap(SurfaceHandle reference, int32_t width, int32_t height) {
    return sdl::WrapPixels(sdl::CreateBitmapPixels(FormatOf(reference), width, height));
}

void DeleteBitmap(BitmapHandle bitmap) {
    if (bitmap == nullptr) {
        return;
    }
    FreePixels(bitmap->pixels);
    delete bitmap;
}

bool BitmapSize(BitmapHandle bitmap, int32_t* width, int32_t* height) {
    if (bitmap == nullptr || bitmap->pixels == nullptr) {
        return false;
    }
    if (width != nullptr) {
        *width = bitmap->pixels->w;
    }
    if (height != nullptr) {
        *height = bitmap->pixels->h;
    }
    return true;
}

void SelectBitmap(SurfaceHandle surface, BitmapHandle bitmap) {
    if (surface == nullptr || surface->window != nullptr) {
        return;
    }
    SDL_Surface* next = bitmap != nullptr ? bitmap->pixels : nullptr;
    if (next == surface->selected) {
        return;
    }
    if (next != nullptr) {
        ++next->refcount;
    }
    FreePixels(surface->selected);
    surface->selected = next;
}

bool CopyRect(SurfaceHandle dst, int32_t x, int32_t y, int32_t w, int32_t h, SurfaceHandle src,
              int32_t sx, int32_t sy) {
    SDL_Surface* to = PixelsOf(dst);
    SDL_Surface* from = PixelsOf(src);
    if (to == nullptr || from == nullptr) {
        return false;
    }
    if (w <= 0 || h <= 0) {
        return true;
    }
    SDL_Rect source{sx, sy, w, h};
    SDL_Rect target{x, y, w, h};
    if (dst->window != nullptr && from != to && x == sx && y == sy) {
        // A bitmap to the same place on the window (every paint): only what differs moves.
        const SDL_Rect wanted = Intersection(Intersection(target, SDL_Rect{0, 0, to->w, to->h}),
                                             SDL_Rect{0, 0, from->w, from->h});
        return PresentWindowRect(dst, CopyToWindow(dst->window, to, from, wanted));
    }
    SDL_Surface* copy = nullptr;
    if (from == to) {
        // An overlapping copy within one surface goes through a scratch copy of the source block.
        copy = SDL_CreateRGBSurfaceWithFormat(0, w, h, 0, from->format->format);
        if (copy == nullptr) {
            return false;
        }
        SDL_SetSurfaceBlendMode(copy, SDL_BLENDMODE_NONE);
        SDL_Rect into{0, 0, w, h};
        if (SDL_BlitSurface(from, &source, copy, &into) != 0) {
            SDL_FreeSurface(copy);
            return false;
        }
        // Parts of the block outside the surface were not copied and must stay out.
        source = into;
        target.x = x + into.x;
        target.y = y + into.y;
        from = copy;
    }
    SDL_SetSurfaceBlendMode(from, SDL_BLENDMODE_NONE);
    // Clips the block to both surfaces; target becomes the rectangle actually written.
    const bool copied = SDL_BlitSurface(from, &source, to, &target) == 0;
    SDL_FreeSurface(copy);
    NoteDrawing(dst, to, target);
    return copied && PresentWindowRect(dst, target);
}

BrushHandle CreateSolidBrush(uint8_t red, uint8_t green, uint8_t blue) {
    return new (std::nothrow) Brush{red, green, blue};
}

void DeleteBrush(BrushHandle brush) {
    delete brush;
}

bool FillRect(SurfaceHandle surface, const Rect& rect, BrushHandle brush) {
    SDL_Surface* pixels = PixelsOf(surface);
    if (pixels == nullptr || brush == nullptr) {
        return false;
    }
    if (rect.right <= rect.left || rect.bottom <= rect.top) {
        return true;
    }
    const SDL_Rect wanted{rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
    const SDL_Rect bounds{0, 0, pixels->w, pixels->h};
    SDL_Rect filled{};
    if (SDL_IntersectRect(&wanted, &bounds, &filled) == SDL_FALSE) {
        return true;
    }
    const uint32_t colour = SDL_MapRGB(pixels->format, brush->red, brush->green, brush->blue);
    const bool done = SDL_FillRect(pixels, &filled, colour) == 0;
    NoteDrawing(surface, pixels, filled);
    return done && PresentWindowRect(surface, filled);
}

bool ReadPixelForTest(SurfaceHandle surface, int32_t x, int32_t y, uint32_t* rgb) {
    SDL_Surface* pixels = PixelsOf(surface);
    if (pixels == nullptr || rgb == nullptr || x < 0 || y < 0 || x >= pixels->w || y >= pixels->h) {
        return false;
    }
    if (SDL_LockSurface(pixels) != 0) {
        return false;
    }
    const int bytes = pixels->format->BytesPerPixel;
    const uint8_t* at = static_cast<const uint8_t*>(pixels->pixels) + y * pixels->pitch + x * bytes;
    uint32_t value = 0;
    switch (bytes) {
        case 1: value = *at; break;
        case 2: value = *reinterpret_cast<const uint16_t*>(at); break;
        case 3:
            value = SDL_BYTEORDER == SDL_LIL_ENDIAN
                        ? static_cast<uint32_t>(at[0] | at[1] << 8 | at[2] << 16)
                        : static_cast<uint32_t>(at[2] | at[1] << 8 | at[0] << 16);
            break;
        default: value = *reinterpret_cast<const uint32_t*>(at); break;
    }
    SDL_UnlockSurface(pixels);
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    SDL_GetRGB(value, pixels->format, &red, &green, &blue);
    *rgb = static_cast<uint32_t>(red) << 16 | static_cast<uint32_t>(green) << 8 | blue;
    return true;
}

// ---- Message box ----------------------------------------------------------------------

void ShowMessageBox(WindowHandle owner, const char* text, const char* caption, BoxIcon icon) {
    const uint32_t flags = icon == BoxIcon::Warning ? SDL_MESSAGEBOX_WARNING : SDL_MESSAGEBOX_INFORMATION;
    // Also on standard error: started from a terminal the message stays readable there, and a box
    // that cannot be shown (no display) still leaves the message somewhere.
    std::fprintf(stderr, "rtpresenter: %s: %s\n", caption != nullptr ? caption : "", text != nullptr ? text : "");
    std::fflush(stderr);
    SDL_ShowSimpleMessageBox(flags, caption != nullptr ? caption : "", text != nullptr ? text : "",
                             sdl::NativeWindow(owner));
    // SDL frees its per-thread data (the error text) only for threads it started itself; the
    // worker's box would otherwise leave it behind when the worker ends.
    if (SDL_ThreadID() != g_windowThread.load(std::memory_order_relaxed)) {
        SDL_TLSCleanup();
    }
}

}  // namespace plat
