// Rectangle algebra, the pixel comparison and one window's stale rectangles (see damage.h).
#include "platform/damage.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace plat::damage {

bool IsEmpty(const Rect& rect) { return rect.right <= rect.left || rect.bottom <= rect.top; }

Rect Union(const Rect& a, const Rect& b) {
    if (IsEmpty(a)) return IsEmpty(b) ? kNothing : b;
    if (IsEmpty(b)) return a;
    return Rect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

Rect Intersection(const Rect& a, const Rect& b) {
    const Rect both{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                    std::min(a.bottom, b.bottom)};
    return IsEmpty(both) ? kNothing : both;
}

bool Covers(const Rect& outer, const Rect& inner) {
    return IsEmpty(inner) || (inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
                              inner.bottom <= outer.bottom);
}

Rect Differences(const Pixels& from, const Pixels& to, const Rect& wanted, bool copy) {
    const Rect area = Intersection(Intersection(wanted, Rect{0, 0, from.width, from.height}),
                                   Rect{0, 0, to.width, to.height});
    if (IsEmpty(area) || from.data == nullptr || to.data == nullptr) return kNothing;
    // Pixels of different layouts cannot be told equal: all of the area counts as changed.
    if (from.format != to.format || from.bytesPerPixel != to.bytesPerPixel || from.bytesPerPixel <= 0) return area;
    const size_t bytes = static_cast<size_t>(from.bytesPerPixel);
    const size_t width = static_cast<size_t>(area.right - area.left);
    int32_t left = INT32_MAX, right = -1, top = -1, bottom = -1;
    for (int32_t y = area.top; y < area.bottom; ++y) {
        const uint8_t* source = from.data + static_cast<ptrdiff_t>(y) * from.pitch +
                                static_cast<ptrdiff_t>(area.left) * from.bytesPerPixel;
        uint8_t* target = to.data + static_cast<ptrdiff_t>(y) * to.pitch +
                          static_cast<ptrdiff_t>(area.left) * to.bytesPerPixel;
        if (std::memcmp(source, target, width * bytes) == 0) continue;
        size_t first = 0;
        while (std::memcmp(source + first * bytes, target + first * bytes, bytes) == 0) ++first;
        size_t last = width - 1;
        while (std::memcmp(source + last * bytes, target + last * bytes, bytes) == 0) --last;
        if (copy) std::memcpy(target + first * bytes, source + first * bytes, (last - first + 1) * bytes);
        left = std::min(left, area.left + static_cast<int32_t>(first));
        right = std::max(right, area.left + static_cast<int32_t>(last) + 1);
        if (top < 0) top = y;
        bottom = y + 1;
    }
    return top < 0 ? kNothing : Rect{left, top, right, bottom};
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
    for (Tracked& tracked : tracked_)
        if (tracked.key != except) tracked.stale = Union(tracked.stale, rect);
}

void WindowDamage::SetShown(const Pixels& shown) {
    if (shown.data == shown_.data && shown.pitch == shown_.pitch && shown.width == shown_.width &&
        shown.height == shown_.height && shown.format == shown_.format) {
        return;
    }
    // A copy still due goes into the pixels it was pushed beside, which the backend keeps till now.
    Finish();
    shown_ = shown;
    lost_ = true;
    WindowChanged(kEverything, nullptr);
}

void WindowDamage::ForgetShown() {
    pendingFrom_ = nullptr;
    pendingArea_ = kNothing;
    shown_ = Pixels{};
    lost_ = true;
}

void WindowDamage::Track(const void* key, const Pixels& pixels) {
    if (Find(key) != nullptr) return;
    tracked_.push_back(Tracked{key, pixels, kEverything});
}

bool WindowDamage::Tracks(const void* key) const { return Find(key) != nullptr; }

void WindowDamage::Forget(const void* key) {
    BeforeDrawing(key);
    std::erase_if(tracked_, [key](const Tracked& tracked) { return tracked.key == key; });
}

void WindowDamage::BeforeDrawing(const void* key) {
    if (pendingFrom_ != nullptr && pendingFrom_ == key) Finish();
}

void WindowDamage::Drew(const void* key, const Rect& rect) {
    if (Tracked* tracked = Find(key)) tracked->stale = Union(tracked->stale, rect);
}

Rect WindowDamage::TakeStale(const void* key, const Rect& wanted) {
    Finish();
    Tracked* tracked = Find(key);
    if (tracked == nullptr) return kNothing;
    // Pixels beyond the window never differ from it.
    const Rect stale = Intersection(tracked->stale, Whole());
    // Rectangles cannot express "all but `wanted`": only a copy that covered every stale pixel
    // leaves none.
    tracked->stale = Covers(wanted, stale) ? kNothing : stale;
    return Intersection(stale, wanted);
}

Rect WindowDamage::Pushed(const Rect& changed) {
    if (!lost_) return changed;
    // Everything goes, changed or not.
    lost_ = false;
    return Whole();
}

Rect WindowDamage::Defer(const void* key, const Rect& area) {
    const Rect pushed = Pushed(area);
    pendingFrom_ = Find(key) != nullptr ? key : nullptr;
    pendingArea_ = pushed;
    return pushed;
}

Rect WindowDamage::CompareNow(const void* key, const Rect& area) {
    const Tracked* tracked = Find(key);
    const Rect changed = tracked != nullptr ? Differences(tracked->pixels, shown_, area, true) : kNothing;
    WindowChanged(changed, key);
    return Pushed(changed);
}

Rect WindowDamage::Converted(const void* key, const Rect& area) {
    WindowChanged(area, key);
    return Pushed(IsEmpty(area) ? kNothing : area);
}

void WindowDamage::Finish() {
    if (pendingFrom_ == nullptr) return;
    const void* from = pendingFrom_;
    pendingFrom_ = nullptr;
    const Tracked* tracked = Find(from);
    if (tracked != nullptr) WindowChanged(Differences(tracked->pixels, shown_, pendingArea_, true), from);
    pendingArea_ = kNothing;
    // A back buffer never shown yet would go whole with its first copy: now, with the shown pixels
    // equal to the window, a comparison tells what it really changes.
    for (Tracked& other : tracked_) {
        if (other.stale.right != kEverything.right || other.pixels.width != shown_.width ||
            other.pixels.height != shown_.height || other.pixels.format != shown_.format) {
            continue;
        }
        other.stale = Differences(other.pixels, shown_, Whole(), false);
    }
}

}  // namespace plat::damage
