// What a window shows against its back buffers: which pixels a copy to the window must move.
// Portable (no system headers): each backend hands in its pixels in memory and does the copies.
//
// For every bitmap copied to a window the record keeps a rectangle outside of which the bitmap's
// pixels equal the window's ("stale"): a drawing into the bitmap grows it, a change of the window
// grows it by what changed there, and a copy of the bitmap to the window clears it. Taken from the
// drawings rather than from the repaint requests, the records stay right whatever a screen draws.
//
// Within the stale rectangle a comparison of the bitmap with the window's pixels in memory (the
// "shown" pixels, kept equal to what the window shows) tells what really changed; without it the
// two buffers of a double buffer would keep each other's rectangles at the whole window for ever
// after the first screen. The comparison may wait until after the paint is stamped (Defer, then
// Finish): the stale rectangle is pushed as it is, and the shown pixels follow afterwards.
//
// Not thread-safe: the backend holds its window's lock around every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace plat::damage {

inline constexpr Rect kNothing{0, 0, 0, 0};
// Larger than any window: what is not known to be equal.
inline constexpr Rect kEverything{0, 0, INT32_MAX / 2, INT32_MAX / 2};

bool IsEmpty(const Rect& rect);
// The rectangle around both; an empty one counts as none.
Rect Union(const Rect& a, const Rect& b);
// kNothing when they do not meet.
Rect Intersection(const Rect& a, const Rect& b);
// Whether `inner` lies within `outer`; an empty `inner` always does.
bool Covers(const Rect& outer, const Rect& inner);

// Pixels in memory: `height` rows `pitch` bytes apart, `bytesPerPixel` bytes per pixel. Only pixels
// of the same `format` (the backend's own name for a layout) are compared.
struct Pixels {
    uint8_t* data = nullptr;
    ptrdiff_t pitch = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerPixel = 0;
    uint32_t format = 0;
};

// The rectangle around the pixels of `area` (within both) where `from` and `to` differ at the same
// place; with `copy`, those pixels are copied into `to` as well.
Rect Differences(const Pixels& from, const Pixels& to, const Rect& area, bool copy);

// One window's record. Bitmaps are named by a key of the backend's choosing (its pixels' record).
class WindowDamage {
public:
    // The pixels that stand for what the window shows. Other pixels than before (the first, or a
    // new size) hold nothing known: every bitmap is stale everywhere and the next copy pushes all.
    void SetShown(const Pixels& shown);
    bool HasShown() const { return shown_.data != nullptr; }
    const Pixels& Shown() const { return shown_; }
    Rect Whole() const { return Rect{0, 0, shown_.width, shown_.height}; }
    // The shown pixels are gone with the native window: a copy still due is dropped, not done.
    void ForgetShown();
    // The window lost what it showed (uncovered, display change): the next copy pushes all of it.
    void Lost() { lost_ = true; }
    bool IsLost() const { return lost_; }

    // From now on `key` names pixels that may be copied to the window, stale everywhere; nothing
    // changes for a key already tracked. The pixels must stay where they are until Forget.
    void Track(const void* key, const Pixels& pixels);
    bool Tracks(const void* key) const;
    // The keys tracked, in the order they were first tracked (for a backend whose bitmaps must
    // learn that the window goes).
    std::vector<const void*> Keys() const;
    // The bitmap goes: what a copy from it left to do is done first.
    void Forget(const void* key);

    // Before drawing into a bitmap: the comparison a copy from it left for later is done first.
    void BeforeDrawing(const void* key);
    // A drawing wrote `rect` of the bitmap (part of it even when it failed).
    void Drew(const void* key, const Rect& rect);
    // Before drawing into the window itself (and its shown pixels): finishes the pending copy.
    void BeforeWindowDrawing() { Finish(); }
    // The window and its shown pixels changed within `rect`: every bitmap may differ there now.
    void WindowDrew(const Rect& rect) { WindowChanged(rect, nullptr); }

    // A copy of a tracked bitmap to the same place on the window, within `wanted`: the stale part
    // of `wanted`, which is no longer stale afterwards. Then exactly one of Defer, CompareNow or
    // Converted says how the copy is made, and returns the area to push to the window.
    Rect TakeStale(const void* key, const Rect& wanted);
    // Within `area`, the rectangle around what differs from the shown pixels, compared without
    // copying (`area` itself when the window was lost). A bitmap filled whole again with what the
    // window mostly shows already (the title after the start-up screen) is stale everywhere; pushed
    // as it is, the copy of the whole window would put the stamp a millisecond or more after the
    // pixels that changed. Each row stops at its first and last difference, so a bitmap that
    // differs everywhere costs a few pixels a row.
    Rect Narrow(const void* key, const Rect& area) const;
    // Pushed straight from the bitmap (same format): the shown pixels follow in Finish. The area is
    // the whole window when it was lost.
    Rect Defer(const void* key, const Rect& area);
    // Compared now (same format): only what differs is copied into the shown pixels and pushed;
    // all of the window when it was lost.
    Rect CompareNow(const void* key, const Rect& area);
    // The backend wrote `area` of the shown pixels from the bitmap in another format itself.
    Rect Converted(const void* key, const Rect& area);
    // After the paint's stamp: what a deferred copy left to do. Bitmaps not compared yet (stale
    // everywhere) are compared with the window once, so the first copy of each need not push all.
    void Finish();

private:
    struct Tracked {
        const void* key;
        Pixels pixels;
        Rect stale;
    };
    Tracked* Find(const void* key);
    const Tracked* Find(const void* key) const;
    // The window changed within `rect`: every bitmap but `except` may now differ there.
    void WindowChanged(const Rect& rect, const void* except);
    // Marks the copy done; the whole window when it was lost.
    Rect Pushed(const Rect& changed);

    Pixels shown_;
    bool lost_ = true;
    std::vector<Tracked> tracked_;
    const void* pendingFrom_ = nullptr;  // a deferred copy whose comparison is due
    Rect pendingArea_ = kNothing;
};

}  // namespace plat::damage
