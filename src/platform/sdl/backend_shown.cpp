// What the window shows: copies of back buffers to the window that move only what changed.
//
// A paint copies a whole back buffer to the window, but only the pixels where that buffer differs
// from what the window already shows need to reach the X server: after the title, the image area
// alone. For every bitmap that has been copied to a window this file keeps, in a record hung on
// its pixels, a rectangle outside of which the bitmap's pixels equal the window's ("stale"): a
// drawing into the bitmap grows it, a change of the window grows it by what changed there, and a
// copy of the bitmap to the window clears it. The window keeps the list of its bitmaps and what
// its own pixels in memory stand for, in its record (plat::Window). Taken from the drawings rather than from the repaint requests, the records stay right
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
#include <new>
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

// What is kept of bitmap pixels that belong to a window, in the pixels' user data. Its window
// changes only on the window's thread, or when no other thread draws (the window's release).
struct PixelsRecord {
    Window* window;        // null once the window was released
    SDL_Rect stale;        // outside of it the bitmap equals the window; guarded by the window's lock
    SharedPixels* shared;  // memory shared with the X server, or null
};

PixelsRecord* RecordOf(const SDL_Surface* pixels) {
    return pixels != nullptr ? static_cast<PixelsRecord*>(pixels->userdata) : nullptr;
}

// The window changed within `rect`, so every bitmap but `except` may now differ there.
void WindowChanged(Window& window, const SDL_Rect& rect, const SDL_Surface* except = nullptr) {
    if (IsEmpty(rect)) return;
    for (SDL_Surface* pixels : window.shown) {
        if (pixels != except) RecordOf(pixels)->stale = Union(RecordOf(pixels)->stale, rect);
    }
}

// SDL makes a new framebuffer when the window's size changes; what it holds is then unknown.
void CheckFramebuffer(Window& window, const SDL_Surface* framebuffer) {
    if (framebuffer == window.framebuffer) return;
    window.framebuffer = framebuffer;
    window.lost = true;
    WindowChanged(window, kEverything);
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
void FinishPending(Window& window) {
    if (window.pendingFrom == nullptr) return;
    SDL_Surface* framebuffer = window.pendingFramebuffer;
    const SDL_Rect changed = Differences(window.pendingFrom, framebuffer, window.pendingArea, true);
    WindowChanged(window, changed, window.pendingFrom);
    window.pendingFrom = nullptr;
    window.pendingFramebuffer = nullptr;
    window.pendingArea = kNothing;
    // A back buffer never shown yet would go whole with its first paint (the first blank after the
    // title): now, with the framebuffer equal to the screen, a comparison tells what it really
    // changes.
    const SDL_Rect whole{0, 0, framebuffer->w, framebuffer->h};
    for (SDL_Surface* pixels : window.shown) {
        PixelsRecord& record = *RecordOf(pixels);
        if (record.stale.w != kEverything.w || pixels->w != framebuffer->w || pixels->h != framebuffer->h ||
            pixels->format->format != framebuffer->format->format) {
            continue;
        }
        record.stale = Differences(pixels, framebuffer, whole, false);
    }
}

// Under the window's lock: `pixels` belong to `window` from now on, all of them stale there.
PixelsRecord* Attach(Window& window, SDL_Surface* pixels, SharedPixels* shared) {
    PixelsRecord* record = RecordOf(pixels);
    if (record == nullptr) {
        record = new (std::nothrow) PixelsRecord{nullptr, kEverything, shared};
        if (record == nullptr) return nullptr;
        pixels->userdata = record;
    }
    if (record->window != &window) {
        // Copied to another window than before (never in the program): it starts over there.
        if (Window* earlier = record->window) {
            const std::lock_guard<std::recursive_mutex> lock(earlier->shownLock);
            if (earlier->pendingFrom == pixels) FinishPending(*earlier);
            std::erase(earlier->shown, pixels);
        }
        record->window = &window;
        record->stale = kEverything;
        window.shown.push_back(pixels);
    }
    return record;
}

}  // namespace

SDL_Rect Intersection(const SDL_Rect& a, const SDL_Rect& b) {
    SDL_Rect both{};
    return SDL_IntersectRect(&a, &b, &both) == SDL_TRUE ? both : kNothing;
}

SDL_Surface* CreateWindowBufferPixels(Window* window, uint32_t format, int32_t width, int32_t height) {
    SharedPixels* shared = nullptr;
    SDL_Surface* pixels = CreateSharedPixels(window->sdl, format, width, height, &shared);
    if (pixels == nullptr) return nullptr;
    SDL_SetSurfaceBlendMode(pixels, SDL_BLENDMODE_NONE);
    const std::lock_guard<std::recursive_mutex> lock(window->shownLock);
    // Known from the start, so that a first paint need not push all of it (see FinishPending).
    if (Attach(*window, pixels, shared) == nullptr) {
        SDL_FreeSurface(pixels);
        FreeSharedPixels(shared);
        return nullptr;
    }
    return pixels;
}

void ReleasePixels(SDL_Surface* pixels) {
    if (pixels == nullptr) return;
    PixelsRecord* record = nullptr;
    if (pixels->refcount <= 1) {
        // The last reference: the record goes before the address can be reused by other pixels.
        record = RecordOf(pixels);
        if (record != nullptr && record->window != nullptr) {
            Window& window = *record->window;
            const std::lock_guard<std::recursive_mutex> lock(window.shownLock);
            if (window.pendingFrom == pixels) FinishPending(window);
            std::erase(window.shown, pixels);
        }
        pixels->userdata = nullptr;
    }
    SDL_FreeSurface(pixels);
    if (record != nullptr) {
        FreeSharedPixels(record->shared);
        delete record;
    }
}

DrawingScope::DrawingScope(Window* window, const SDL_Surface* pixels) : window_(window), pixels_(pixels) {
    Window* owner = window_;
    if (owner == nullptr) {
        const PixelsRecord* record = RecordOf(pixels_);
        owner = record != nullptr ? record->window : nullptr;
    }
    if (owner == nullptr) return;  // pixels no window knows of: nothing to keep up to date
    lock_ = std::unique_lock<std::recursive_mutex>(owner->shownLock);
    if (window_ != nullptr) {
        FinishPending(*window_);
        CheckFramebuffer(*window_, pixels_);
    } else if (owner->pendingFrom == pixels_) {
        FinishPending(*owner);
    }
}

void DrawingScope::Drew(const SDL_Rect& rect) {
    if (IsEmpty(rect) || !lock_.owns_lock()) return;
    if (window_ != nullptr) {
        WindowChanged(*window_, rect);
        return;
    }
    PixelsRecord* record = RecordOf(pixels_);
    record->stale = Union(record->stale, rect);
}

bool CopyBitmapToWindow(Window* window, SDL_Surface* framebuffer, SDL_Surface* from, const SDL_Rect& wanted) {
    // Held through the copy and the push: a drawing cannot slip between a comparison and its record.
    const std::lock_guard<std::recursive_mutex> lock(window->shownLock);
    FinishPending(*window);
    CheckFramebuffer(*window, framebuffer);
    PixelsRecord* record = Attach(*window, from, nullptr);
    if (record == nullptr) return false;
    const SDL_Rect whole{0, 0, framebuffer->w, framebuffer->h};
    // Pixels beyond the window never differ from it.
    const SDL_Rect stale = Intersection(record->stale, whole);
    SDL_Rect area = Intersection(stale, wanted);
    // Rectangles cannot express "all but `wanted`": only a copy that covered every stale pixel
    // leaves none.
    record->stale = Covers(wanted, stale) ? kNothing : stale;
    const bool same = from->format->format == framebuffer->format->format;
    if (record->shared != nullptr && same && (!window->lost || Covers(wanted, whole))) {
        // Straight from the back buffer to the X server; the framebuffer follows after the paint.
        if (window->lost) area = whole;
        window->lost = false;
        window->pendingFrom = from;
        window->pendingFramebuffer = framebuffer;
        window->pendingArea = area;
        return IsEmpty(area) || PutSharedPixels(window, record->shared, area);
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
    WindowChanged(*window, changed, from);
    if (window->lost) {
        // Everything goes, changed or not.
        window->lost = false;
        changed = whole;
    }
    return IsEmpty(changed) || SDL_UpdateWindowSurfaceRects(window->sdl, &changed, 1) == 0;
}

void FinishWindowCopies(Window* window) {
    const std::lock_guard<std::recursive_mutex> lock(window->shownLock);
    FinishPending(*window);
}

void WindowContentsLost(Window* window) {
    const std::lock_guard<std::recursive_mutex> lock(window->shownLock);
    window->lost = true;
}

void ForgetWindowPixels(Window* window) {
    // The framebuffer goes with the window: nothing is left to bring up to date.
    const std::lock_guard<std::recursive_mutex> lock(window->shownLock);
    window->pendingFrom = nullptr;
    window->pendingFramebuffer = nullptr;
    window->pendingArea = kNothing;
    window->framebuffer = nullptr;
    window->lost = true;
}

void DetachWindowPixels(Window* window) {
    const std::lock_guard<std::recursive_mutex> lock(window->shownLock);
    for (SDL_Surface* pixels : window->shown) RecordOf(pixels)->window = nullptr;
    window->shown.clear();
}

}  // namespace plat::sdl
