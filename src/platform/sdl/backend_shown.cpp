// What the window shows: copies of back buffers to the window that move only what changed.
//
// A paint copies a whole back buffer to the window, but only the pixels where that buffer differs
// from what the window already shows need to reach the X server: after the title, the image area
// alone. For every bitmap that has been copied to a window this file keeps a rectangle outside of
// which the bitmap's pixels equal the window's ("stale"): a drawing into the bitmap grows it, a
// change of the window grows it by what changed there, and a copy of the bitmap to the window
// clears it. Taken from the drawings rather than from the repaint requests, the records stay right
// whatever a screen draws, and for a paint that comes between a flip and its request.
//
// Within the stale rectangle a copy still compares the bitmap with the window's pixels in memory
// (SDL's window framebuffer, kept equal to what the X server shows) and only what really changed
// counts as a change of the window. Without that, the two buffers of a double buffer would keep
// each other's rectangles at the whole window for ever after the title.
//
// Back buffers of the window live in memory shared with the X server where it allows that: the
// paint then pushes the stale rectangle straight from the back buffer, and the comparison and the
// copy into the framebuffer wait until after the paint's time stamp (FinishWindowCopies). Until
// they are done, any drawing into that bitmap or the window, and the next copy, finish them first.
//
// Supported:
//  [X] Any number of bitmaps copied to one window; fills and copies into them tracked.
//  [X] An expose or a new window surface: the next copy pushes the whole window.
// Not supported:
//  [ ] Changes to a bitmap's pixels made other than through the platform's drawing calls: they
//      are not seen (no code of the program makes any).
#include <SDL.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/sdl/backend_internal.h"
#include "platform/sdl/sdl_backend.h"

namespace plat::sdl {
namespace {

constexpr SDL_Rect kNothing{0, 0, 0, 0};
// Larger than any window: what is not known to be equal.
constexpr SDL_Rect kEverything{0, 0, INT_MAX / 2, INT_MAX / 2};

bool IsEmpty(const SDL_Rect& rect) { return rect.w <= 0 || rect.h <= 0; }

// SDL's union, which takes an empty rectangle for none.
SDL_Rect Union(const SDL_Rect& a, const SDL_Rect& b) {
    SDL_Rect both{};
    SDL_UnionRect(&a, &b, &both);
    return both;
}

bool Covers(const SDL_Rect& outer, const SDL_Rect& inner) {
    return IsEmpty(inner) || (inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
                              inner.y + inner.h <= outer.y + outer.h);
}

struct Shown {
    const Window* window;
    SDL_Surface* pixels;  // a bitmap that has been copied to the window, or one of its back buffers
    SDL_Rect stale;       // outside of it the bitmap equals the window
};

struct WindowRecord {
    const Window* window;
    const SDL_Surface* framebuffer = nullptr;  // the pixels in memory the records refer to
    bool lost = true;                          // the X server lost what the window showed
    // A copy pushed straight from shared pixels whose comparison and framebuffer copy are due.
    SDL_Surface* pendingFrom = nullptr;
    SDL_Surface* pendingFramebuffer = nullptr;
    SDL_Rect pendingArea = kNothing;
};

struct Shared {
    const SDL_Surface* pixels;
    SharedPixels* shared;
};

// Drawings come from the worker, window copies from the window thread. Recursive: a drawing scope
// holds it while the drawing's own helpers take it again.
std::recursive_mutex g_lock;
std::vector<Shown> g_shown;          // guarded by g_lock
std::vector<WindowRecord> g_windows;  // guarded by g_lock
std::vector<Shared> g_sharedPixels;   // guarded by g_lock

WindowRecord& RecordOf(const Window* window) {
    for (WindowRecord& record : g_windows) {
        if (record.window == window) return record;
    }
    g_windows.push_back(WindowRecord{window});
    return g_windows.back();
}

SharedPixels* SharedOf(const SDL_Surface* pixels) {
    for (const Shared& entry : g_sharedPixels) {
        if (entry.pixels == pixels) return entry.shared;
    }
    return nullptr;
}

// The window changed within `rect`, so every bitmap but `except` may now differ there.
void WindowChanged(const Window* window, const SDL_Rect& rect, const SDL_Surface* except = nullptr) {
    if (IsEmpty(rect)) return;
    for (Shown& entry : g_shown) {
        if (entry.window == window && entry.pixels != except) entry.stale = Union(entry.stale, rect);
    }
}

// SDL makes a new framebuffer when the window's size changes; what it holds is then unknown.
void CheckFramebuffer(WindowRecord& record, const SDL_Surface* framebuffer) {
    if (framebuffer == record.framebuffer) return;
    record.framebuffer = framebuffer;
    record.lost = true;
    WindowChanged(record.window, kEverything);
}

// The rectangle around the pixels of `area` where `from` and `to` (same place, same format)
// differ; with `copy`, those pixels are copied into `to` too.
SDL_Rect Differences(SDL_Surface* from, SDL_Surface* to, const SDL_Rect& area, bool copy) {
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
        if (copy) std::memcpy(target + first * bytes, source + first * bytes, (last - first + 1) * bytes);
        left = std::min(left, area.x + static_cast<int>(first));
        right = std::max(right, area.x + static_cast<int>(last));
        if (top < 0) top = y;
        bottom = y;
    }
    SDL_UnlockSurface(to);
    SDL_UnlockSurface(from);
    return top < 0 ? kNothing : SDL_Rect{left, top, right - left + 1, bottom - top + 1};
}

// Brings the framebuffer up to what a copy pushed straight from shared pixels put on the screen.
void FinishPending(WindowRecord& record) {
    if (record.pendingFrom == nullptr) return;
    SDL_Surface* framebuffer = record.pendingFramebuffer;
    const SDL_Rect changed = Differences(record.pendingFrom, framebuffer, record.pendingArea, true);
    WindowChanged(record.window, changed, record.pendingFrom);
    record.pendingFrom = nullptr;
    record.pendingFramebuffer = nullptr;
    record.pendingArea = kNothing;
    // A back buffer never shown yet would go whole with its first paint (the first blank after the
    // title): now, with the framebuffer equal to the screen, a comparison tells what it really
    // changes.
    const SDL_Rect whole{0, 0, framebuffer->w, framebuffer->h};
    for (Shown& entry : g_shown) {
        if (entry.window != record.window || entry.stale.w != kEverything.w || entry.pixels->w != framebuffer->w ||
            entry.pixels->h != framebuffer->h || entry.pixels->format->format != framebuffer->format->format) {
            continue;
        }
        entry.stale = Differences(entry.pixels, framebuffer, whole, false);
    }
}

void FinishPendingOf(const SDL_Surface* pixels) {
    for (WindowRecord& record : g_windows) {
        if (record.pendingFrom == pixels) FinishPending(record);
    }
}

}  // namespace

SDL_Rect Intersection(const SDL_Rect& a, const SDL_Rect& b) {
    SDL_Rect both{};
    return SDL_IntersectRect(&a, &b, &both) == SDL_TRUE ? both : kNothing;
}

SDL_Surface* CreateWindowBufferPixels(const Window* window, SDL_Window* native, uint32_t format, int32_t width,
                                      int32_t height) {
    SharedPixels* shared = nullptr;
    SDL_Surface* pixels = CreateSharedPixels(native, format, width, height, &shared);
    if (pixels == nullptr) return nullptr;
    SDL_SetSurfaceBlendMode(pixels, SDL_BLENDMODE_NONE);
    const std::lock_guard<std::recursive_mutex> lock(g_lock);
    g_sharedPixels.push_back(Shared{pixels, shared});
    // Known from the start, so that a first paint need not push all of it (see FinishPending).
    g_shown.push_back(Shown{window, pixels, kEverything});
    return pixels;
}

void ReleasePixels(SDL_Surface* pixels) {
    if (pixels == nullptr) return;
    SharedPixels* shared = nullptr;
    if (pixels->refcount <= 1) {
        // The last reference: the records go before the address can be reused by other pixels.
        const std::lock_guard<std::recursive_mutex> lock(g_lock);
        FinishPendingOf(pixels);
        std::erase_if(g_shown, [&](const Shown& entry) { return entry.pixels == pixels; });
        shared = SharedOf(pixels);
        std::erase_if(g_sharedPixels, [&](const Shared& entry) { return entry.pixels == pixels; });
    }
    SDL_FreeSurface(pixels);
    FreeSharedPixels(shared);
}

DrawingScope::DrawingScope(const Window* window, const SDL_Surface* pixels)
    : window_(window), pixels_(pixels), lock_(g_lock) {
    if (window_ != nullptr) {
        WindowRecord& record = RecordOf(window_);
        FinishPending(record);
        CheckFramebuffer(record, pixels_);
    } else {
        FinishPendingOf(pixels_);
    }
}

void DrawingScope::Drew(const SDL_Rect& rect) {
    if (IsEmpty(rect)) return;
    if (window_ != nullptr) {
        WindowChanged(window_, rect);
        return;
    }
    for (Shown& entry : g_shown) {
        if (entry.pixels == pixels_) entry.stale = Union(entry.stale, rect);
    }
}

bool CopyBitmapToWindow(const Window* window, SDL_Window* native, SDL_Surface* framebuffer, SDL_Surface* from,
                        const SDL_Rect& wanted) {
    // Held through the copy and the push: a drawing cannot slip between a comparison and its record.
    const std::lock_guard<std::recursive_mutex> lock(g_lock);
    WindowRecord& record = RecordOf(window);
    FinishPending(record);
    CheckFramebuffer(record, framebuffer);
    auto it = std::find_if(g_shown.begin(), g_shown.end(),
                           [&](const Shown& entry) { return entry.window == window && entry.pixels == from; });
    if (it == g_shown.end()) {
        g_shown.push_back(Shown{window, from, kEverything});
        it = g_shown.end() - 1;
    }
    const SDL_Rect whole{0, 0, framebuffer->w, framebuffer->h};
    // Pixels beyond the window never differ from it.
    const SDL_Rect stale = Intersection(it->stale, whole);
    SDL_Rect area = Intersection(stale, wanted);
    // Rectangles cannot express "all but `wanted`": only a copy that covered every stale pixel
    // leaves none.
    it->stale = Covers(wanted, stale) ? kNothing : stale;
    SharedPixels* shared = SharedOf(from);
    const bool same = from->format->format == framebuffer->format->format;
    if (shared != nullptr && same && (!record.lost || Covers(wanted, whole))) {
        // Straight from the back buffer to the X server; the framebuffer follows after the paint.
        if (record.lost) area = whole;
        record.lost = false;
        record.pendingFrom = from;
        record.pendingFramebuffer = framebuffer;
        record.pendingArea = area;
        return IsEmpty(area) || PutSharedPixels(native, shared, area);
    }
    SDL_Rect changed = kNothing;
    if (same) {
        changed = Differences(from, framebuffer, area, true);
    } else if (!IsEmpty(area)) {
        SDL_Rect source = area;
        changed = area;
        SDL_SetSurfaceBlendMode(from, SDL_BLENDMODE_NONE);
        SDL_BlitSurface(from, &source, framebuffer, &changed);
    }
    WindowChanged(window, changed, from);
    if (record.lost) {
        // Everything goes, changed or not.
        record.lost = false;
        changed = whole;
    }
    return IsEmpty(changed) || SDL_UpdateWindowSurfaceRects(native, &changed, 1) == 0;
}

void FinishWindowCopies(const Window* window) {
    const std::lock_guard<std::recursive_mutex> lock(g_lock);
    FinishPending(RecordOf(window));
}

void WindowContentsLost(WindowHandle window) {
    const std::lock_guard<std::recursive_mutex> lock(g_lock);
    RecordOf(window).lost = true;
}

void ForgetWindowRecords(const Window* window) {
    // The framebuffer goes with the window: nothing is left to bring up to date.
    const std::lock_guard<std::recursive_mutex> lock(g_lock);
    std::erase_if(g_windows, [&](const WindowRecord& record) { return record.window == window; });
    std::erase_if(g_shown, [&](const Shown& entry) { return entry.window == window; });
}

}  // namespace plat::sdl
