// What the window shows: copies of back buffers to the window that move only what changed (the
// bookkeeping itself is the portable platform/damage.cpp, which the Windows program keeps too).
//
// A paint copies a whole back buffer to the window, but only the pixels where that buffer differs
// from what the window already shows need to reach the X server: after the title, the image area
// alone. The window's record (plat::Window) keeps, for every bitmap that has been copied to it, the
// rectangle where that bitmap may differ from the window, against the window's pixels in memory
// (SDL's window framebuffer, kept equal to what the X server shows); the bitmap's pixels keep, in
// a record of their own, which window that is and their memory shared with the X server. Taken
// from the drawings rather than from the repaint requests, the records stay right whatever a
// screen draws, and for a paint that comes between a flip and its request.
//
// Back buffers of the window live in memory shared with the X server where it allows that: the
// paint then pushes what differs in the stale rectangle straight from the back buffer (found
// without copying: each row stops at its first and last difference), and the copy into the
// framebuffer waits until after the paint's time stamp (FinishWindowCopies). Until
// they are done, any drawing into that bitmap or the window, and the next copy, finish them first.
// Other bitmaps are compared first, and only what differs goes through the framebuffer.
//
// Supported:
//  [X] Any number of bitmaps copied to one window; fills and copies into them tracked.
//  [X] An expose or a new window surface: the next copy pushes the whole window.
// Not supported:
//  [ ] Changes to a bitmap's pixels made other than through the platform's drawing calls: they
//      are not seen (no code of the program makes any).
#include <SDL.h>

#include <mutex>
#include <new>

#include "platform/damage.h"
#include "platform/sdl/backend_internal.h"
#include "platform/sdl/sdl_backend.h"

namespace plat::sdl {
namespace {

Rect FromSdl(const SDL_Rect& rect) { return Rect{rect.x, rect.y, rect.x + rect.w, rect.y + rect.h}; }
SDL_Rect ToSdl(const Rect& rect) {
    return SDL_Rect{rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

// Surfaces of the backend are never RLE-encoded, so their pixels stay where they are and need no
// lock to be read.
damage::Pixels Describe(const SDL_Surface* pixels) {
    return damage::Pixels{static_cast<uint8_t*>(pixels->pixels), pixels->pitch, pixels->w, pixels->h,
                          pixels->format->BytesPerPixel, pixels->format->format};
}

// What is kept of bitmap pixels that belong to a window, in the pixels' user data. Its window
// changes only on the window's thread, or when no other thread draws (the window's release).
struct PixelsRecord {
    Window* window;        // null once the window was released
    SharedPixels* shared;  // memory shared with the X server, or null
};

PixelsRecord* RecordOf(const SDL_Surface* pixels) {
    return pixels != nullptr ? static_cast<PixelsRecord*>(pixels->userdata) : nullptr;
}

// Under the window's lock: `pixels` belong to `window` from now on, all of them stale there.
PixelsRecord* Attach(Window& window, SDL_Surface* pixels, SharedPixels* shared) {
    PixelsRecord* record = RecordOf(pixels);
    if (record == nullptr) {
        record = new (std::nothrow) PixelsRecord{nullptr, shared};
        if (record == nullptr) return nullptr;
        pixels->userdata = record;
    }
    if (record->window != &window) {
        // Copied to another window than before (never in the program): it starts over there.
        if (Window* earlier = record->window) {
            const std::lock_guard<std::recursive_mutex> lock(earlier->shownLock);
            earlier->damage.Forget(pixels);
        }
        record->window = &window;
        window.damage.Track(pixels, Describe(pixels));
    }
    return record;
}

}  // namespace

SDL_Surface* CreateWindowBufferPixels(Window* window, uint32_t format, int32_t width, int32_t height) {
    SharedPixels* shared = nullptr;
    SDL_Surface* pixels = CreateSharedPixels(window->sdl, format, width, height, &shared);
    if (pixels == nullptr) return nullptr;
    SDL_SetSurfaceBlendMode(pixels, SDL_BLENDMODE_NONE);
    const std::lock_guard<std::recursive_mutex> lock(window->shownLock);
    // Known from the start, so that a first paint need not push all of it (WindowDamage::Finish).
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
            window.damage.Forget(pixels);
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
    owner_ = window_;
    if (owner_ == nullptr) {
        const PixelsRecord* record = RecordOf(pixels_);
        owner_ = record != nullptr ? record->window : nullptr;
    }
    if (owner_ == nullptr) return;  // pixels no window knows of: nothing to keep up to date
    lock_ = std::unique_lock<std::recursive_mutex>(owner_->shownLock);
    if (window_ != nullptr) {
        window_->damage.BeforeWindowDrawing();
        window_->damage.SetShown(Describe(pixels_));
    } else {
        owner_->damage.BeforeDrawing(pixels_);
    }
}

void DrawingScope::Drew(const SDL_Rect& rect) {
    if (!lock_.owns_lock()) return;
    if (window_ != nullptr) {
        window_->damage.WindowDrew(FromSdl(rect));
    } else {
        owner_->damage.Drew(pixels_, FromSdl(rect));
    }
}

bool CopyBitmapToWindow(Window* window, SDL_Surface* framebuffer, SDL_Surface* from, const SDL_Rect& target) {
    // Held through the copy and the push: a drawing cannot slip between a comparison and its record.
    const std::lock_guard<std::recursive_mutex> lock(window->shownLock);
    damage::WindowDamage& damage = window->damage;
    damage.Finish();
    damage.SetShown(Describe(framebuffer));
    PixelsRecord* record = Attach(*window, from, nullptr);
    if (record == nullptr) return false;
    const Rect whole = damage.Whole();
    const Rect wanted =
        damage::Intersection(damage::Intersection(FromSdl(target), whole), Rect{0, 0, from->w, from->h});
    const Rect area = damage.TakeStale(from, wanted);
    const bool same = from->format->format == framebuffer->format->format;
    if (record->shared != nullptr && same && (!damage.IsLost() || damage::Covers(wanted, whole))) {
        // Straight from the back buffer to the X server, only what differs; the framebuffer follows
        // after the paint.
        const Rect pushed = damage.Defer(from, damage.Narrow(from, area));
        return damage::IsEmpty(pushed) || PutSharedPixels(window, record->shared, ToSdl(pushed));
    }
    Rect changed = damage::kNothing;
    if (same) {
        changed = damage.CompareNow(from, area);
    } else {
        Rect written = damage::kNothing;
        if (!damage::IsEmpty(area)) {
            SDL_Rect source = ToSdl(area);
            SDL_Rect into = source;
            SDL_SetSurfaceBlendMode(from, SDL_BLENDMODE_NONE);
            SDL_BlitSurface(from, &source, framebuffer, &into);
            written = FromSdl(into);
        }
        changed = damage.Converted(from, written);
    }
    const SDL_Rect push = ToSdl(changed);
    return damage::IsEmpty(changed) || SDL_UpdateWindowSurfaceRects(window->sdl, &push, 1) == 0;
}

void FinishWindowCopies(Window* window) {
    const std::lock_guard<std::recursive_mutex> lock(window->shownLock);
    window->damage.Finish();
}

void WindowContentsLost(Window* window) {
    const std::lock_guard<std::recursive_mutex> lock(window->shownLock);
    window->damage.Lost();
}

void ForgetWindowPixels(Window* window) {
    // The framebuffer goes with the window: nothing is left to bring up to date.
    const std::lock_guard<std::recursive_mutex> lock(window->shownLock);
    window->damage.ForgetShown();
}

void DetachWindowPixels(Window* window) {
    const std::lock_guard<std::recursive_mutex> lock(window->shownLock);
    for (const void* pixels : window->damage.Keys()) {
        RecordOf(static_cast<const SDL_Surface*>(pixels))->window = nullptr;
    }
    window->damage = damage::WindowDamage{};
}

}  // namespace plat::sdl
