// The X11 details under SDL for the Linux program: the connection's descriptor and queue, and back
// buffers in memory shared with the X server.
//
// Supported:
//  [X] MIT-SHM images for the window's back buffers when the server attaches them and the visual
//      has SDL's pixel layout; pushed with XShmPutImage and finished with XSync.
//  [X] Whether Xlib already holds unread events (XEventsQueued, QueuedAlready).
// Not supported:
//  [ ] Servers that refuse the attachment (remote ones): the paint goes through SDL's window
//      surface instead, still only where the window changed.
#include <SDL.h>

#include "platform/sdl/backend_internal.h"
#include "platform/sdl/sdl_backend.h"

#if defined(SDL_VIDEO_DRIVER_X11) && defined(RTP_HAVE_X11)
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <new>

struct plat::sdl::SharedPixels {
    Display* display;
    SDL_threadID thread;  // Xlib is used from the window's thread only
    XShmSegmentInfo segment;
    XImage* image;
};

namespace {

bool X11Of(SDL_Window* window, SDL_SysWMinfo* info) {
    SDL_VERSION(&info->version);
    return window != nullptr && SDL_GetWindowWMInfo(window, info) == SDL_TRUE && info->subsystem == SDL_SYSWM_X11;
}

// A server on another machine cannot attach our memory: it answers BadAccess.
bool g_attachRefused = false;
int NoteRefusedAttach(Display*, XErrorEvent* error) {
    if (error->error_code == BadAccess) g_attachRefused = true;
    return 0;
}

// The graphics context of the window that shared pixels are put on.
}  // namespace

// What a window's copies need on the X side: the graphics context they go through.
struct plat::sdl::X11Window {
    Display* display;
    ::Window window;
    GC gc;
};

plat::sdl::XConnection plat::sdl::ConnectionOf(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return XConnection{nullptr, -1};
    }
    return XConnection{info.info.x11.display, ConnectionNumber(info.info.x11.display)};
}

bool plat::sdl::EventsAlreadyRead(const XConnection& connection) {
    return connection.display != nullptr && XEventsQueued(static_cast<Display*>(connection.display), QueuedAlready) > 0;
}

SDL_Surface* plat::sdl::CreateSharedPixels(SDL_Window* window, uint32_t format, int32_t width, int32_t height,
                                           SharedPixels** shared) {
    *shared = nullptr;
    SDL_SysWMinfo info;
    if (!X11Of(window, &info) || width <= 0 || height <= 0) return nullptr;
    Display* display = info.info.x11.display;
    XWindowAttributes attributes;
    if (!XShmQueryExtension(display) || !XGetWindowAttributes(display, info.info.x11.window, &attributes)) {
        return nullptr;
    }
    int bits = 0;
    uint32_t red = 0, green = 0, blue = 0, alpha = 0;
    if (!SDL_PixelFormatEnumToMasks(format, &bits, &red, &green, &blue, &alpha)) return nullptr;
    auto* pixels = new (std::nothrow) SharedPixels{display, SDL_ThreadID(), {}, nullptr};
    if (pixels == nullptr) return nullptr;
    pixels->segment.shmid = -1;
    pixels->image = XShmCreateImage(display, attributes.visual, static_cast<unsigned>(attributes.depth), ZPixmap,
                                    nullptr, &pixels->segment, static_cast<unsigned>(width),
                                    static_cast<unsigned>(height));
    // Only the layout of SDL's own window pixels: then a copy between them is a plain row copy.
    XImage* image = pixels->image;
    if (image == nullptr || image->bits_per_pixel != bits || image->red_mask != red || image->green_mask != green ||
        image->blue_mask != blue) {
        FreeSharedPixels(pixels);
        return nullptr;
    }
    image->byte_order = SDL_BYTEORDER == SDL_BIG_ENDIAN ? MSBFirst : LSBFirst;
    const size_t bytes = static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(height);
    pixels->segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (pixels->segment.shmid < 0) {
        FreeSharedPixels(pixels);
        return nullptr;
    }
    pixels->segment.shmaddr = static_cast<char*>(shmat(pixels->segment.shmid, nullptr, 0));
    // Gone once both sides have detached, whatever happens to this process.
    shmctl(pixels->segment.shmid, IPC_RMID, nullptr);
    if (pixels->segment.shmaddr == reinterpret_cast<char*>(-1)) {
        pixels->segment.shmaddr = nullptr;
        FreeSharedPixels(pixels);
        return nullptr;
    }
    image->data = pixels->segment.shmaddr;
    pixels->segment.readOnly = True;
    XSync(display, False);
    g_attachRefused = false;
    const XErrorHandler previous = XSetErrorHandler(&NoteRefusedAttach);
    const Status attached = XShmAttach(display, &pixels->segment);
    XSync(display, False);
    XSetErrorHandler(previous);
    if (!attached || g_attachRefused) {
        pixels->segment.shmid = -1;  // not attached: nothing to detach
        FreeSharedPixels(pixels);
        return nullptr;
    }
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(pixels->segment.shmaddr, width, height, bits,
                                                              image->bytes_per_line, format);
    if (surface == nullptr) {
        FreeSharedPixels(pixels);
        return nullptr;
    }
    *shared = pixels;
    return surface;
}

void plat::sdl::FreeSharedPixels(SharedPixels* pixels) {
    if (pixels == nullptr) return;
    // Elsewhere than on the window's thread Xlib must not be used: the server then keeps its
    // attachment until the connection closes with the process.
    if (pixels->segment.shmid >= 0 && pixels->segment.shmaddr != nullptr && pixels->thread == SDL_ThreadID()) {
        XShmDetach(pixels->display, &pixels->segment);
        XSync(pixels->display, False);
    }
    if (pixels->segment.shmaddr != nullptr) shmdt(pixels->segment.shmaddr);
    if (pixels->image != nullptr) {
        pixels->image->data = nullptr;
        XDestroyImage(pixels->image);
    }
    delete pixels;
}

bool plat::sdl::PutSharedPixels(Window* window, SharedPixels* pixels, const SDL_Rect& rect) {
    SDL_SysWMinfo info;
    if (pixels == nullptr || !X11Of(window->sdl, &info) || info.info.x11.display != pixels->display) return false;
    if (window->x11 == nullptr || window->x11->window != info.info.x11.window) {
        ForgetX11Window(window);
        XGCValues values{};
        values.graphics_exposures = False;
        GC gc = XCreateGC(pixels->display, info.info.x11.window, GCGraphicsExposures, &values);
        window->x11 = new (std::nothrow) X11Window{pixels->display, info.info.x11.window, gc};
        if (window->x11 == nullptr) {
            XFreeGC(pixels->display, gc);
            return false;
        }
    }
    XShmPutImage(pixels->display, window->x11->window, window->x11->gc, pixels->image, rect.x, rect.y, rect.x,
                 rect.y, static_cast<unsigned>(rect.w), static_cast<unsigned>(rect.h), False);
    // The round trip: the pixels are on the screen when the reply comes.
    XSync(pixels->display, False);
    return true;
}

void plat::sdl::ForgetX11Window(Window* window) {
    if (window->x11 == nullptr) return;
    XFreeGC(window->x11->display, window->x11->gc);
    delete window->x11;
    window->x11 = nullptr;
}
#else
plat::sdl::XConnection plat::sdl::ConnectionOf(SDL_Window*) { return XConnection{nullptr, -1}; }
bool plat::sdl::EventsAlreadyRead(const XConnection&) { return false; }
SDL_Surface* plat::sdl::CreateSharedPixels(SDL_Window*, uint32_t, int32_t, int32_t, SharedPixels** shared) {
    *shared = nullptr;
    return nullptr;
}
void plat::sdl::FreeSharedPixels(SharedPixels*) {}
bool plat::sdl::PutSharedPixels(Window*, SharedPixels*, const SDL_Rect&) { return false; }
void plat::sdl::ForgetX11Window(Window*) {}
#endif
