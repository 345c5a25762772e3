// rtpresenter backend for Linux: the window, drawing, message boxes and image decoding over SDL2,
// with X11 below it where SDL's own path costs time (the Linux program; the main window in
// backend_window.cpp, its event loop in backend_events.cpp, paints in backend_shown.cpp and
// backend_x11.cpp, images in backend_image.cpp and backend_gif.cpp, services in
// ../posix/services.cpp).
//
// Supported:
//  [X] Surfaces are SDL surfaces: the window's framebuffer and memory bitmaps; on X11 the bitmaps
//      copied to the window live in memory shared with the X server, and a copy to the window
//      returns once the server has the changed pixels (XSync), so a stamp after it holds.
//  [X] Repaint and close requests from any thread: SDL user events plus an eventfd that wakes the
//      event loop.
//  [X] Message boxes from the window thread directly; from any other thread handed to the owner
//      window's thread, which shows the box and releases the caller (released unanswered once the
//      window is gone, when its queued requests are taken back). Texts in UTF-8.
//  [X] Images: PNG, BMP, JPEG, TIFF and WebP through SDL2_image, GIF through giflib; translucent
//      pixels blended over the button-face colour; more than kMaxImagePixels refused from the
//      header.
// Not supported:
//  [ ] Shared memory with drivers other than X11 (Wayland, KMSDRM): their paints go through SDL's
//      window surface, still only where the window changed, with one more copy. A driver that
//      shows nothing is refused unless asked for by name.
//  [ ] Formats that tell their size only while decoding (SVG, TGA, PNM, XCF): refused.
//  [ ] Animated images: the first frame only.
#include <SDL.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/sdl/backend_internal.h"
#include "platform/sdl/sdl_backend.h"

namespace plat {

struct Surface {
    Window* window;        // the window's own surface when not null
    SDL_Surface* own;      // a memory surface's stand-in pixels while nothing is selected (1x1)
    SDL_Surface* selected; // a memory surface's selected pixels, one reference held; may be null
};

struct Brush {
    Color color;
};

namespace {

// Matches the pixels of an X11 TrueColor window at depth 24, the usual window surface.
constexpr uint32_t kDefaultPixelFormat = SDL_PIXELFORMAT_RGB888;

std::atomic<uint32_t> g_bitmapFormat{kDefaultPixelFormat};

std::once_flag g_eventsOnce;
uint32_t g_repaintEvent = 0;
uint32_t g_closeEvent = 0;
uint32_t g_boxEvent = 0;

void RegisterUserEvents() {
    std::call_once(g_eventsOnce, [] {
        const uint32_t first = SDL_RegisterEvents(3);
        if (first != static_cast<uint32_t>(-1)) {
            g_repaintEvent = first;
            g_closeEvent = first + 1;
            g_boxEvent = first + 2;
        }
    });
}

// A message box that another thread asked the window's thread to show. SDL's boxes touch the
// window they are shown over (its focus, the cursor, raising it again afterwards), and only the
// window's thread may do that: it also destroys the window, at any moment Escape comes. The
// request lives on the asking thread's stack: its event is queued only while that thread waits.
struct BoxRequest {
    const char* text;
    const char* caption;
    uint32_t flags;
    bool done;  // guarded by the window's boxMutex
};

// Under the window's boxMutex: takes the window's box requests out of the event queue, so that no
// later loop finds a request whose thread has gone on.
void DropBoxRequests(const Window& window) {
    if (g_boxEvent == 0) return;
    std::vector<SDL_Event> others;
    SDL_Event events[16];
    int taken = 0;
    while ((taken = SDL_PeepEvents(events, 16, SDL_GETEVENT, g_boxEvent, g_boxEvent)) > 0) {
        for (int i = 0; i < taken; ++i) {
            if (events[i].user.windowID != window.id) others.push_back(events[i]);
        }
    }
    for (SDL_Event& event : others) SDL_PushEvent(&event);
}

// Wakes the window thread's loop, which sleeps in poll() rather than in SDL_WaitEvent: SDL would
// wake that through the X server, a round trip of up to 2 ms before every paint.
int WakeFd() {
    static const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd;
}

void PushUserEvent(uint32_t type, const Window* window, void* data = nullptr) {
    if (type == 0) {
        return;
    }
    SDL_Event event{};
    event.type = type;
    event.user.windowID = window != nullptr ? window->id : 0;
    event.user.data1 = data;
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

}  // namespace

// ---- Backend records shared with the decoder and the entry ----------------------------

SDL_Surface* sdl::PixelsOfSurface(SurfaceHandle surface) {
    return PixelsOf(surface);
}

Window* sdl::WindowOfSurface(SurfaceHandle surface) {
    return surface != nullptr ? surface->window : nullptr;
}

bool sdl::PresentDrawn(SurfaceHandle surface, const SDL_Rect& rect) {
    return surface == nullptr || PresentWindowRect(surface, rect);
}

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

WindowHandle sdl::AdoptWindow(SDL_Window* window, const WindowEvents* events) {
    if (window == nullptr) {
        return nullptr;
    }
    RegisterUserEvents();
    Window* handle = new (std::nothrow) Window;
    if (handle == nullptr) {
        return nullptr;
    }
    handle->sdl = window;
    handle->id = SDL_GetWindowID(window);
    handle->thread = SDL_ThreadID();
    handle->events = events;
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
    ForgetWindowPixels(window);
    ForgetX11Window(window);
    SDL_DestroyWindow(window->sdl);
    window->sdl = nullptr;
    // A box still waiting to be shown never will be: its thread must not wait for ever, and its
    // request, which goes with that thread's stack, must not stay queued.
    {
        std::lock_guard lock(window->boxMutex);
        window->gone = true;
        DropBoxRequests(*window);
    }
    window->boxAnswered.notify_all();
}

void sdl::ReleaseWindow(WindowHandle window) {
    if (window == nullptr) {
        return;
    }
    // A run that never got to stop its refresh timing leaves it to the window's end.
    StopRefreshTiming(window);
    DestroyNativeWindow(window);
    DetachWindowPixels(window);
    delete window;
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

uint32_t sdl::BoxEventType() {
    RegisterUserEvents();
    return g_boxEvent;
}

void sdl::ShowRequestedBox(WindowHandle window, const SDL_Event& event) {
    auto* request = static_cast<BoxRequest*>(event.user.data1);
    // Another window's request is that window's to answer.
    if (request == nullptr || window == nullptr || event.user.windowID != window->id) {
        return;
    }
    SDL_ShowSimpleMessageBox(request->flags, request->caption, request->text, NativeWindow(window));
    {
        std::lock_guard lock(window->boxMutex);
        request->done = true;
    }
    window->boxAnswered.notify_all();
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
    if (window != nullptr) {
        PushUserEvent(g_repaintEvent, window);
    }
}

void RequestClose(WindowHandle window) {
    RegisterUserEvents();
    if (window != nullptr) {
        PushUserEvent(g_closeEvent, window);
    }
}

void MarkPainted(WindowHandle window) {
    // Each repaint event is consumed by the one paint it causes; nothing stays to be validated.
    // The paint is stamped: what its copy left for later is done now.
    if (window != nullptr) {
        sdl::FinishWindowCopies(window);
    }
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
    sdl::ReleasePixels(surface->selected);
    sdl::ReleasePixels(surface->own);
    delete surface;
}

BitmapHandle CreateCompatibleBitmap(SurfaceHandle reference, int32_t width, int32_t height) {
    const uint32_t format = FormatOf(reference);
    // A back buffer of the window: where possible, memory the X server reads the paints from.
    if (reference != nullptr && reference->window != nullptr && reference->window->sdl != nullptr &&
        SDL_ThreadID() == reference->window->thread) {
        if (SDL_Surface* shared = sdl::CreateWindowBufferPixels(reference->window, format, width, height)) {
            return sdl::WrapPixels(shared);
        }
    }
    return sdl::WrapPixels(sdl::CreateBitmapPixels(format, width, height));
}

void DeleteBitmap(BitmapHandle bitmap) {
    if (bitmap == nullptr) {
        return;
    }
    sdl::ReleasePixels(bitmap->pixels);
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
    sdl::ReleasePixels(surface->selected);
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
        if (dst->window->sdl == nullptr) {
            return false;
        }
        return sdl::CopyBitmapToWindow(dst->window, to, from, target);
    }
    sdl::DrawingScope drawing(dst->window, to);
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
    drawing.Drew(target);
    return copied && PresentWindowRect(dst, target);
}

BrushHandle CreateSolidBrush(Color color) {
    return new (std::nothrow) Brush{color};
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
    const uint32_t colour = SDL_MapRGB(pixels->format, brush->color.red, brush->color.green, brush->color.blue);
    sdl::DrawingScope drawing(surface->window, pixels);
    const bool done = SDL_FillRect(pixels, &filled, colour) == 0;
    drawing.Drew(filled);
    return done && PresentWindowRect(surface, filled);
}

bool ReadPixel(SurfaceHandle surface, int32_t x, int32_t y, Color* color) {
    if (surface != nullptr && surface->window != nullptr) {
        sdl::FinishWindowCopies(surface->window);
    }
    SDL_Surface* pixels = PixelsOf(surface);
    if (pixels == nullptr || color == nullptr || x < 0 || y < 0 || x >= pixels->w || y >= pixels->h) {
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
    SDL_GetRGB(value, pixels->format, &color->red, &color->green, &color->blue);
    return true;
}

// ---- Message box ----------------------------------------------------------------------

void ShowMessageBox(WindowHandle owner, const char* text, const char* caption, BoxIcon icon) {
    const uint32_t flags = icon == BoxIcon::Warning ? SDL_MESSAGEBOX_WARNING : SDL_MESSAGEBOX_INFORMATION;
    text = text != nullptr ? text : "";
    caption = caption != nullptr ? caption : "";
    // Also on standard error: started from a terminal the message stays readable there, and a box
    // that cannot be shown (no display) still leaves the message somewhere. A message's further
    // lines (the paths of files) are indented under its first.
    std::string echoed = text;
    for (size_t at = echoed.find('\n'); at != std::string::npos; at = echoed.find('\n', at + 3)) echoed.insert(at + 1, "  ");
    std::fprintf(stderr, "rtpresenter: %s: %s\n", caption, echoed.c_str());
    std::fflush(stderr);
    // Without an owner there is no window to touch: any thread may show it.
    if (owner == nullptr || SDL_ThreadID() == owner->thread) {
        SDL_ShowSimpleMessageBox(flags, caption, text, sdl::NativeWindow(owner));
        // SDL frees its per-thread data (the error text) only for threads it started itself: a
        // worker that showed a box would leave it behind when it ends. It is made again on demand.
        if (owner == nullptr) SDL_TLSCleanup();
        return;
    }
    // Off the window's thread (the worker): the window's thread shows the box, and this one waits
    // until it is dismissed, or until the window is gone and nobody will show it.
    BoxRequest request{text, caption, flags, false};
    std::unique_lock lock(owner->boxMutex);
    if (owner->gone) {
        return;
    }
    RegisterUserEvents();
    PushUserEvent(g_boxEvent, owner, &request);
    owner->boxAnswered.wait(lock, [&] { return request.done || owner->gone; });
    SDL_TLSCleanup();  // this thread is not the window's: see above
}

}  // namespace plat
