// Screens locked to the display's refresh on X11: X Present on the program's window.
//
// The worker thread presents over a connection of its own to the same X server, so that SDL's
// Xlib connection (the window thread's) is never used from two threads. Each screen is copied
// into one of three pixmaps in memory shared with the server (MIT-SHM), handed over with
// PresentPixmap for a target vblank count (MSC), and the server puts it up at that vblank; its
// CompleteNotify reports the vblank's MSC and time (UST, microseconds of CLOCK_MONOTONIC, the
// clock of the program's counter). A pixmap is drawn into again only after its IdleNotify. Each
// present names the area that differs from what the window shows (an XFixes region), so the
// server's copy at the vblank moves only that: a whole window at 4K would take milliseconds, and
// the screen would change that much after the vblank it is stamped with.
// Present's events go to a queue of their own (xcb_register_for_special_xge). No call waits for
// the server: each takes what has come and answers NotYet, so the worker's own wait (which a stop
// request ends) decides how long a silent server is given.
//
// Supported:
//  [X] X servers with Present 1.0 and MIT-SHM on this machine, windows of 32-bit XRGB pixels
//      (depth 24 or 32): the usual TrueColor screens, Xvfb among them (its vblanks are a timer,
//      -fakescreenfps).
// Not supported (StartRefreshTiming answers NoTiming, saying why; the run goes on without it):
//  [ ] Other video drivers (Wayland, KMSDRM), servers without Present or shared memory (remote
//      ones), other pixel formats.
//  [ ] XWayland: its Present timing is the Wayland compositor's frame callbacks, not the display's
//      vblanks; recognised (the XWAYLAND extension) and answered NoTiming.
//  [ ] A compositing manager on the X server (picom, mutter, kwin, owner of _NET_WM_CM_Sn): it puts
//      the window's pixels on the glass a frame or more after Present reports them, unless it
//      unredirects the fullscreen window, which cannot be told from here; answered NoTiming.
// Known limits:
//  [ ] A real display stamps the end of its vertical blank and may report it before then: the
//      worker waits for the stamp before it times anything from it.
//  [ ] A screen whose completion never comes (the server stalls) is given up by the worker; its
//      present may still land later, until the next paint covers it.
// Built only where the XCB Present and SHM libraries were found (else ../no_refresh.cpp).
#include <SDL.h>

#include <string>

#include "platform/platform.h"
#include "platform/sdl/backend_internal.h"
#include "platform/sdl/sdl_backend.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/present.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace plat {
namespace {

constexpr int kBuffers = 3;
struct Buffer {
    xcb_pixmap_t pixmap = 0;
    xcb_shm_seg_t segment = 0;
    uint8_t* data = nullptr;
    bool idle = true;
    SDL_Rect dirty{0, 0, INT32_MAX / 2, INT32_MAX / 2};  // where it may differ from the surface handed last
};

}  // namespace

// A window's screens locked to the refresh, kept in the window's record between start and stop
// (the worker's, but made on the window thread before the worker starts).
struct sdl::Presentation {
    WindowHandle window = nullptr;
    xcb_connection_t* connection = nullptr;
    xcb_window_t target = 0;
    xcb_special_event_t* events = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t stride = 0;
    Buffer buffers[kBuffers];
    uint32_t serial = 0;   // of the last request (pixmap or vblank notification)
    uint32_t pixmapSerial = 0;  // of the last pixmap handed over
    bool pending = false;  // its completion has not come yet
    bool presented = false;  // the window shows a pixmap handed over earlier
    xcb_xfixes_region_t update = 0;  // the area each present copies; 0: the whole pixmap every time
    Vblank shown{0, 0};
    // Sampling: the vblanks asked for (the first notification tells the count now, the rest follow
    // it), those the server has reported, and how many of those were taken.
    int32_t sampleCount = 0;
    bool sampleQueued = false;
    std::vector<Vblank> notified;
    size_t sampleTaken = 0;

    ~Presentation() {
        if (connection == nullptr) return;
        for (Buffer& buffer : buffers) {
            if (buffer.pixmap != 0) xcb_free_pixmap(connection, buffer.pixmap);
            if (buffer.segment != 0) xcb_shm_detach(connection, buffer.segment);
            if (buffer.data != nullptr) shmdt(buffer.data);
        }
        if (update != 0) xcb_xfixes_destroy_region(connection, update);
        if (events != nullptr) xcb_unregister_for_special_event(connection, events);
        xcb_disconnect(connection);
    }
};

namespace {

using sdl::Presentation;

Presentation* PresentationOf(WindowHandle window) { return window != nullptr ? window->presentation : nullptr; }

void Take(Presentation& p, xcb_generic_event_t* event) {
    const auto* generic = reinterpret_cast<const xcb_present_generic_event_t*>(event);
    if (generic->evtype == XCB_PRESENT_EVENT_COMPLETE_NOTIFY) {
        const auto* done = reinterpret_cast<const xcb_present_complete_notify_event_t*>(event);
        const Vblank vblank{done->msc, static_cast<int64_t>(done->ust)};
        if (done->kind == XCB_PRESENT_COMPLETE_KIND_NOTIFY_MSC) {
            p.notified.push_back(vblank);
        } else if (done->serial == p.pixmapSerial) {
            p.shown = vblank;
            p.pending = false;
        }
    } else if (generic->evtype == XCB_PRESENT_EVENT_IDLE_NOTIFY) {
        const auto* idle = reinterpret_cast<const xcb_present_idle_notify_event_t*>(event);
        for (Buffer& buffer : p.buffers) {
            if (buffer.pixmap == idle->pixmap) buffer.idle = true;
        }
    }
    std::free(event);
}

// Takes every event that has come; false once the connection has failed.
bool Drain(Presentation& p) {
    while (xcb_generic_event_t* event = xcb_poll_for_special_event(p.connection, p.events)) Take(p, event);
    return xcb_connection_has_error(p.connection) == 0;
}

bool Checked(xcb_connection_t* connection, xcb_void_cookie_t cookie) {
    xcb_generic_error_t* error = xcb_request_check(connection, cookie);
    std::free(error);
    return error == nullptr;
}

// The window's pixels must be 32-bit XRGB in the byte order of this machine, as SDL's are.
bool XrgbWindow(xcb_connection_t* connection, xcb_window_t window, uint8_t depth) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST || SDL_BYTEORDER != SDL_LIL_ENDIAN) return false;
    bool thirtyTwo = false;
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem > 0; xcb_format_next(&formats)) {
        if (formats.data->depth == depth) thirtyTwo = formats.data->bits_per_pixel == 32;
    }
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
    if (attributes == nullptr) return false;
    const xcb_visualid_t visual = attributes->visual;
    std::free(attributes);
    for (auto screens = xcb_setup_roots_iterator(setup); screens.rem > 0; xcb_screen_next(&screens)) {
        for (auto depths = xcb_screen_allowed_depths_iterator(screens.data); depths.rem > 0; xcb_depth_next(&depths)) {
            for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0; xcb_visualtype_next(&visuals)) {
                const xcb_visualtype_t& v = *visuals.data;
                if (v.visual_id == visual) {
                    return thirtyTwo && v.red_mask == 0xFF0000 && v.green_mask == 0xFF00 && v.blue_mask == 0xFF;
                }
            }
        }
    }
    return false;
}

bool MakeBuffer(Presentation& p, Buffer& buffer, uint8_t depth) {
    const size_t bytes = static_cast<size_t>(p.stride) * static_cast<size_t>(p.height);
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* data = shmat(id, nullptr, 0);
    if (data == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    buffer.data = static_cast<uint8_t*>(data);
    buffer.segment = xcb_generate_id(p.connection);
    // Writable: the server makes pixmaps only of segments it may draw into.
    const bool attached = Checked(p.connection, xcb_shm_attach_checked(p.connection, buffer.segment, id, 0));
    // Gone once both sides have detached, whatever happens to this process.
    shmctl(id, IPC_RMID, nullptr);
    if (!attached) {
        buffer.segment = 0;
        return false;
    }
    buffer.pixmap = xcb_generate_id(p.connection);
    if (!Checked(p.connection, xcb_shm_create_pixmap_checked(p.connection, buffer.pixmap, p.target,
                                                             static_cast<uint16_t>(p.width), static_cast<uint16_t>(p.height),
                                                             depth, buffer.segment, 0))) {
        buffer.pixmap = 0;
        return false;
    }
    return true;
}

// Whether the server has the named extension.
bool HasExtension(xcb_connection_t* connection, const std::string& name) {
    xcb_query_extension_reply_t* reply = xcb_query_extension_reply(
        connection, xcb_query_extension(connection, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    const bool present = reply != nullptr && reply->present;
    std::free(reply);
    return present;
}

// Whether a compositing manager runs on the first screen: it owns the selection _NET_WM_CM_S0.
bool Composited(xcb_connection_t* connection) {
    const std::string name = "_NET_WM_CM_S0";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    if (atom == nullptr || atom->atom == XCB_ATOM_NONE) {
        std::free(atom);
        return false;
    }
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
    const bool owned = owner != nullptr && owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    std::free(atom);
    return owned;
}

// What the server lacks of what the refresh path needs; empty when it has it all.
std::string MissingExtension(xcb_connection_t* connection) {
    if (xcb_connection_has_error(connection) != 0) return "no connection to an X server";
    const xcb_query_extension_reply_t* present = xcb_get_extension_data(connection, &xcb_present_id);
    if (present == nullptr || !present->present) return "the X server has no Present extension";
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection, &xcb_shm_id);
    if (shm == nullptr || !shm->present) return "the X server cannot share memory with the program (no MIT-SHM)";
    xcb_present_query_version_reply_t* version =
        xcb_present_query_version_reply(connection, xcb_present_query_version(connection, 1, 0), nullptr);
    std::free(version);
    if (version == nullptr) return "the X server's Present extension does not answer";
    if (HasExtension(connection, "XWAYLAND")) {
        return "the X server is XWayland: its vblanks are the Wayland compositor's frames, not the display's";
    }
    if (Composited(connection)) {
        return "a compositing manager runs on the X server: a screen reaches the display a frame or more after "
               "its vblank is reported";
    }
    return std::string();
}

// Sets up Present on `native`'s X window; empty when it works, else what is missing.
std::string Open(Presentation& p, SDL_Window* native) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (native == nullptr || SDL_GetWindowWMInfo(native, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        const char* driver = SDL_GetCurrentVideoDriver();
        return std::string("the window is not on an X11 display (video driver ") + (driver != nullptr ? driver : "none") + ")";
    }
    p.target = static_cast<xcb_window_t>(info.info.x11.window);
    p.connection = xcb_connect(XDisplayString(info.info.x11.display), nullptr);
    const std::string missing = MissingExtension(p.connection);
    if (!missing.empty()) return missing;
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(p.connection, xcb_get_geometry(p.connection, p.target), nullptr);
    if (geometry == nullptr) return "the window's size cannot be read";
    p.width = geometry->width;
    p.height = geometry->height;
    const uint8_t depth = geometry->depth;
    std::free(geometry);
    if (!XrgbWindow(p.connection, p.target, depth)) return "the screen's pixels are not 32-bit XRGB";
    p.stride = static_cast<uint32_t>(p.width) * 4;
    for (Buffer& buffer : p.buffers) {
        if (!MakeBuffer(p, buffer, depth)) return "the X server does not take shared-memory pixmaps from the program";
    }
    const uint32_t eventId = xcb_generate_id(p.connection);
    if (!Checked(p.connection, xcb_present_select_input_checked(p.connection, eventId, p.target,
                                                                XCB_PRESENT_EVENT_MASK_COMPLETE_NOTIFY |
                                                                    XCB_PRESENT_EVENT_MASK_IDLE_NOTIFY))) {
        return "the X server refuses Present events for the window";
    }
    p.events = xcb_register_for_special_xge(p.connection, &xcb_present_id, eventId, nullptr);
    // Without XFixes (a server that has Present has it too) every present copies the whole window.
    const xcb_query_extension_reply_t* fixes = xcb_get_extension_data(p.connection, &xcb_xfixes_id);
    xcb_xfixes_query_version_reply_t* fixesVersion =
        fixes != nullptr && fixes->present
            ? xcb_xfixes_query_version_reply(p.connection, xcb_xfixes_query_version(p.connection, 2, 0), nullptr)
            : nullptr;
    if (fixesVersion != nullptr) {
        std::free(fixesVersion);
        p.update = xcb_generate_id(p.connection);
        if (!Checked(p.connection, xcb_xfixes_create_region_checked(p.connection, p.update, 0, nullptr))) p.update = 0;
    }
    return p.events != nullptr ? std::string() : "Present events cannot be had on a queue of their own";
}

// Copies `area` of the surface into the buffer, clipped to both.
// `area` within the first `width` x `height` pixels; false when nothing of it is left.
bool Clip(const SDL_Rect& area, int32_t width, int32_t height, SDL_Rect* clipped) {
    const SDL_Rect bounds{0, 0, width, height};
    return SDL_IntersectRect(&area, &bounds, clipped) == SDL_TRUE;
}

void CopyInto(const Presentation& p, Buffer& buffer, const SDL_Surface* from, const SDL_Rect& area) {
    SDL_Rect r{};
    if (!Clip(area, std::min(p.width, from->w), std::min(p.height, from->h), &r)) return;
    const auto* source = static_cast<const uint8_t*>(from->pixels);
    for (int32_t y = r.y; y < r.y + r.h; ++y) {
        std::memcpy(buffer.data + static_cast<size_t>(y) * p.stride + static_cast<size_t>(r.x) * 4,
                    source + static_cast<size_t>(y) * static_cast<size_t>(from->pitch) + static_cast<size_t>(r.x) * 4,
                    static_cast<size_t>(r.w) * 4);
    }
}

}  // namespace

RefreshSource ProbeRefreshTiming(std::string* why) {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver != nullptr && *driver != '\0' && std::string(driver) != "x11") {
        *why = std::string("SDL_VIDEODRIVER asks for the ") + driver + " video driver, not X11";
        return RefreshSource::NoTiming;
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    *why = MissingExtension(connection);
    if (why->empty()) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        if (!XrgbWindow(connection, screen->root, screen->root_depth)) *why = "the screen's pixels are not 32-bit XRGB";
    }
    xcb_disconnect(connection);
    return why->empty() ? RefreshSource::Present : RefreshSource::NoTiming;
}

RefreshSource StartRefreshTiming(WindowHandle window, std::string* why) {
    StopRefreshTiming(window);
    auto p = std::make_unique<Presentation>();
    p->window = window;
    *why = Open(*p, sdl::NativeWindow(window));
    if (!why->empty()) return RefreshSource::NoTiming;
    window->presentation = p.release();
    return RefreshSource::Present;
}

DisplayAnswer RequestVblanks(WindowHandle window, int32_t count) {
    Presentation* p = PresentationOf(window);
    if (p == nullptr || count <= 0 || !Drain(*p)) return DisplayAnswer::Failed;
    p->notified.clear();
    p->sampleTaken = 0;
    p->sampleCount = count;
    p->sampleQueued = false;
    // The vblank count now (a target of 0 has passed: it completes at once); the rest once it is known.
    xcb_present_notify_msc(p->connection, p->target, ++p->serial, 0, 0, 0);
    xcb_flush(p->connection);
    return DisplayAnswer::Ready;
}

DisplayAnswer NextVblank(WindowHandle window, Vblank* out) {
    Presentation* p = PresentationOf(window);
    if (p == nullptr || p->sampleCount <= 0 || !Drain(*p)) return DisplayAnswer::Failed;
    if (!p->sampleQueued) {
        if (p->notified.empty()) return DisplayAnswer::NotYet;
        const uint64_t now = p->notified.front().msc;
        p->notified.clear();
        for (int32_t i = 1; i <= p->sampleCount; ++i) {
            xcb_present_notify_msc(p->connection, p->target, ++p->serial, now + static_cast<uint64_t>(i), 0, 0);
        }
        xcb_flush(p->connection);
        p->sampleQueued = true;
        return DisplayAnswer::NotYet;
    }
    if (p->sampleTaken >= p->notified.size()) return DisplayAnswer::NotYet;
    *out = p->notified[p->sampleTaken++];
    return DisplayAnswer::Ready;
}

DisplayAnswer PresentAtVblank(WindowHandle window, SurfaceHandle surface, const Rect& changed, uint64_t targetMsc) {
    Presentation* p = PresentationOf(window);
    const SDL_Surface* pixels = sdl::PixelsOfSurface(surface);
    if (p == nullptr || pixels == nullptr || pixels->format->BytesPerPixel != 4 || !Drain(*p)) return DisplayAnswer::Failed;
    const SDL_Rect area{changed.left, changed.top, changed.right - changed.left, changed.bottom - changed.top};
    // Asked again while no pixmap is idle: the union changes nothing the second time.
    for (Buffer& buffer : p->buffers) {
        SDL_Rect both{};
        SDL_UnionRect(&buffer.dirty, &area, &both);
        buffer.dirty = both;
    }
    Buffer* free = nullptr;
    for (Buffer& buffer : p->buffers) {
        if (buffer.idle) free = &buffer;
    }
    if (free == nullptr) return DisplayAnswer::NotYet;
    CopyInto(*p, *free, pixels, free->dirty);
    free->dirty = SDL_Rect{0, 0, 0, 0};
    free->idle = false;
    p->pixmapSerial = ++p->serial;
    p->pending = true;
    // The window shows the last pixmap handed over (a paint in between puts up the same screen):
    // the new one differs from it only within `changed`. The first copies everything.
    xcb_xfixes_region_t update = 0;
    if (p->update != 0 && p->presented) {
        SDL_Rect r{};
        const bool any = Clip(area, p->width, p->height, &r);
        const xcb_rectangle_t rect{static_cast<int16_t>(r.x), static_cast<int16_t>(r.y), static_cast<uint16_t>(r.w),
                                   static_cast<uint16_t>(r.h)};
        xcb_xfixes_set_region(p->connection, p->update, any ? 1 : 0, &rect);
        update = p->update;
    }
    p->presented = true;
    xcb_present_pixmap(p->connection, p->target, free->pixmap, p->pixmapSerial, 0, update, 0, 0, 0, 0, 0,
                       XCB_PRESENT_OPTION_NONE, targetMsc, 0, 0, 0, nullptr);
    xcb_flush(p->connection);
    // The window will show what SDL's records of it do not know: a later paint covers it all.
    sdl::WindowContentsLost(window);
    return DisplayAnswer::Ready;
}

DisplayAnswer PollPresented(WindowHandle window, Vblank* shown) {
    Presentation* p = PresentationOf(window);
    if (p == nullptr || !Drain(*p)) return DisplayAnswer::Failed;
    if (p->pending) return DisplayAnswer::NotYet;
    *shown = p->shown;
    return DisplayAnswer::Ready;
}

void StopRefreshTiming(WindowHandle window) {
    if (window == nullptr) return;
    delete window->presentation;
    window->presentation = nullptr;
}

}  // namespace plat
