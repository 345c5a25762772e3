// Rectangle algebra, the pixel comparison and one window's stale rectangles (see damage.h).
#include "platform/damage.h"

#include <algorithm>
#include <cstring>

namespace plat::damage {

// A zero or negative width or height is empty; {5, 0, 5, 10} holds no pixel.
bool IsEmpty(const Rect& rect) { return rect.right <= rect.left || rect.bottom <= rect.top; }

Rect Union(const Rect& a, const Rect& b) {
    // Empty rectangles are skipped so that kNothing's corner at (0, 0) is never pulled in:
    // Union(kNothing, {10, 10, 20, 20}) gives {10, 10, 20, 20}.
    if (IsEmpty(a)) return IsEmpty(b) ? kNothing : b;
    if (IsEmpty(b)) return a;
    return Rect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

Rect Intersection(const Rect& a, const Rect& b) {
    // The larger starts and smaller ends: {0, 0, 10, 10} and {5, 5, 20, 20} give {5, 5, 10, 10}.
    // Rectangles that do not meet come out as kNothing.
    const Rect both{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                    std::min(a.bottom, b.bottom)};
    return IsEmpty(both) ? kNothing : both;
}

bool Covers(const Rect& outer, const Rect& inner) {
    return IsEmpty(inner) || (inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
                              inner.bottom <= outer.bottom);
}

namespace {

// The first byte of pixel (x, y).
uint8_t* PixelAt(const Pixels& pixels, int32_t x, int32_t y) {
    // Offsets are computed in ptrdiff_t, so a large pitch times a row index does not overflow
    // int32_t.
    return pixels.data + static_cast<ptrdiff_t>(y) * pixels.pitch + static_cast<ptrdiff_t>(x) * pixels.bytesPerPixel;
}

}  // namespace

Rect Differences(const Pixels& from, const Pixels& to, const Rect& wanted, bool copy) {
    // The area is clipped to both buffers, so every row and pixel read below lies inside each of
    // them.
    const Rect area = Intersection(Intersection(wanted, Rect{0, 0, from.width, from.height}),
                                   Rect{0, 0, to.width, to.height});
    if (IsEmpty(area) || from.data == nullptr || to.data == nullptr) return kNothing;
    // Pixels of different layouts cannot be told equal: all of the area counts as changed.
    if (from.format != to.format || from.bytesPerPixel != to.bytesPerPixel || from.bytesPerPixel <= 0) return area;
    const size_t pixel = static_cast<size_t>(from.bytesPerPixel);
    const int32_t width = area.right - area.left;
    Rect found = kNothing;
    for (int32_t y = area.top; y < area.bottom; ++y) {
        const uint8_t* row = PixelAt(from, area.left, y);
        uint8_t* shown = PixelAt(to, area.left, y);
        // Most rows are equal throughout: one comparison tells.
        if (std::memcmp(row, shown, static_cast<size_t>(width) * pixel) == 0) continue;
        auto same = [&](int32_t x) {
            return std::memcmp(row + static_cast<size_t>(x) * pixel, shown + static_cast<size_t>(x) * pixel, pixel) == 0;
        };
        // The whole-row comparison failed, so at least one pixel differs. Both scans therefore
        // stop inside the row, with first < end.
        int32_t first = 0;
        int32_t end = width;
        while (same(first)) ++first;
        while (same(end - 1)) --end;
        // The whole span from the first to the last difference is copied, including any equal
        // pixels between them.
        if (copy) {
            std::memcpy(shown + static_cast<size_t>(first) * pixel, row + static_cast<size_t>(first) * pixel,
                        static_cast<size_t>(end - first) * pixel);
        }
        // With area.left 100, a difference at x 3 to 5 of row 7 adds {103, 7, 106, 8}.
        found = Union(found, Rect{area.left + first, y, area.left + end, y + 1});
    }
    return found;
}

// ---- One window ------------------------------------------------------------------------------

WindowDamage::Tracked* WindowDamage::Find(const void* key) {
    for (Tracked& tracked : tracked_)
        if (tracked.key == key) return &tracked;
    return nullptr;
}

const WindowDamage::Tracked* WindowDamage::Find(const void* key) const {
    for (const Tracked& tracked : tracked_)
        if (tracked.key == key) return &tracked;
    return nullptr;
}

void WindowDamage::WindowChanged(const Rect& rect, const void* except) {
    if (IsEmpty(rect)) return;
    // The bitmap named by `except` is skipped, because the window took its pixels there.
    for (Tracked& tracked : tracked_)
        if (tracked.key != except) tracked.stale = Union(tracked.stale, rect);
}

void WindowDamage::SetShown(const Pixels& shown) {
    // The same pixels again keep every stale rectangle as it is.
    if (shown.data == shown_.data && shown.pitch == shown_.pitch && shown.width == shown_.width &&
        shown.height == shown_.height && shown.format == shown_.format) {
        return;
    }
    // A copy still due goes into the pixels it was pushed beside, which the backend keeps till now.
    Finish();
    shown_ = shown;
    lost_ = true;
    // Nothing is known about the new pixels, so every bitmap becomes stale everywhere.
    WindowChanged(kEverything, nullptr);
}

void WindowDamage::ForgetShown() {
    // The pending comparison is dropped rather than done, because the shown pixels it would
    // compare with are gone.
    pendingFrom_ = nullptr;
    pendingArea_ = kNothing;
    shown_ = Pixels{};
    lost_ = true;
}

void WindowDamage::Track(const void* key, const Pixels& pixels) {
    if (Find(key) != nullptr) return;
    // A new bitmap starts at kEverything, the value Finish looks for to compare it with the window
    // once.
    tracked_.push_back(Tracked{key, pixels, kEverything});
}

bool WindowDamage::Tracks(const void* key) const { return Find(key) != nullptr; }

std::vector<const void*> WindowDamage::Keys() const {
    std::vector<const void*> keys;
    keys.reserve(tracked_.size());
    for (const Tracked& tracked : tracked_) keys.push_back(tracked.key);
    return keys;
}

void WindowDamage::Forget(const void* key) {
    // The pending comparison is finished while the key's pixels can still be found; after the
    // erase it would be lost.
    BeforeDrawing(key);
    std::erase_if(tracked_, [key](const Tracked& tracked) { return tracked.key == key; });
}

void WindowDamage::BeforeDrawing(const void* key) {
    // If this bitmap were drawn into first, the comparison would see the new drawing rather than
    // the pixels that were pushed.
    if (pendingFrom_ != nullptr && pendingFrom_ == key) Finish();
}

void WindowDamage::Drew(const void* key, const Rect& rect) {
    if (Tracked* tracked = Find(key)) tracked->stale = Union(tracked->stale, rect);
}

Rect WindowDamage::TakeStale(const void* key, const Rect& wanted) {
    // A pending copy is finished first, so its changes to the window reach this bitmap's stale
    // rectangle.
    Finish();
    Tracked* tracked = Find(key);
    if (tracked == nullptr) return kNothing;
    // Pixels beyond the window never differ from it.
    const Rect stale = Intersection(tracked->stale, Whole());
    // Rectangles cannot express "all but `wanted`": only a copy that covered every stale pixel
    // leaves none.
    tracked->stale = Covers(wanted, stale) ? kNothing : stale;
    // With stale {0, 0, 800, 600} and wanted {0, 0, 400, 600}, the stale rectangle stays whole and
    // {0, 0, 400, 600} is returned.
    return Intersection(stale, wanted);
}

Rect WindowDamage::Pushed(const Rect& changed) {
    if (!lost_) return changed;
    // Everything goes, changed or not.
    lost_ = false;
    return Whole();
}

Rect WindowDamage::Narrow(const void* key, const Rect& area) const {
    const Tracked* tracked = Find(key);
    // After a loss the shown pixels need not match the window, so nothing is narrowed.
    if (lost_ || tracked == nullptr) return area;
    return Differences(tracked->pixels, shown_, area, false);
}

Rect WindowDamage::Defer(const void* key, const Rect& area) {
    const Rect pushed = Pushed(area);
    // An untracked key leaves nothing pending, because Finish could not find its pixels.
    pendingFrom_ = Find(key) != nullptr ? key : nullptr;
    pendingArea_ = pushed;
    return pushed;
}

Rect WindowDamage::CompareNow(const void* key, const Rect& area) {
    const Tracked* tracked = Find(key);
    // Copying makes the shown pixels equal to the bitmap; every other bitmap becomes stale where
    // they changed.
    const Rect changed = tracked != nullptr ? Differences(tracked->pixels, shown_, area, true) : kNothing;
    WindowChanged(changed, key);
    return Pushed(changed);
}

Rect WindowDamage::Converted(const void* key, const Rect& area) {
    WindowChanged(area, key);
    // Nothing is compared, so all of the area counts as changed.
    return Pushed(IsEmpty(area) ? kNothing : area);
}

void WindowDamage::Finish() {
    if (pendingFrom_ == nullptr) return;
    const void* from = pendingFrom_;
    // The pending copy is cleared first, so it is finished once.
    pendingFrom_ = nullptr;
    const Tracked* tracked = Find(from);
    if (tracked != nullptr) WindowChanged(Differences(tracked->pixels, shown_, pendingArea_, true), from);
    pendingArea_ = kNothing;
    // A back buffer never shown yet would go whole with its first copy: now, with the shown pixels
    // equal to the window, a comparison tells what it really changes.
    for (Tracked& other : tracked_) {
        // Only bitmaps still stale everywhere (their right edge is kEverything's) and of the shown
        // pixels' size and format are compared.
        if (other.stale.right != kEverything.right || other.pixels.width != shown_.width ||
            other.pixels.height != shown_.height || other.pixels.format != shown_.format) {
            continue;
        }
        // The comparison runs without copying, so the stale rectangle becomes exactly what differs
        // from the window.
        other.stale = Differences(other.pixels, shown_, Whole(), false);
    }
}

}  // namespace plat::damage
