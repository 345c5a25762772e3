// The damage bookkeeping both backends share: rectangles, the pixel comparison, and a simulated
// window whose paints must always leave the screen equal to the buffer just copied.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/damage.h"

namespace plat {
// Printed as (left,top)-(right,bottom) when a comparison fails.
inline void PrintTo(const Rect& rect, std::ostream* out) {
    *out << "(" << rect.left << "," << rect.top << ")-(" << rect.right << "," << rect.bottom << ")";
}
inline bool operator==(const Rect& a, const Rect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
}  // namespace plat

namespace {

using plat::Rect;
namespace damage = plat::damage;

constexpr Rect kNone = damage::kNothing;

TEST(Damage, RectangleAlgebra) {
    struct Case {
        const char* what;
        Rect a, b;
        Rect together, both;
        bool aCoversB;
    };
    const std::vector<Case> cases = {
        {"apart", {0, 0, 2, 2}, {3, 3, 5, 6}, {0, 0, 5, 6}, kNone, false},
        {"overlapping", {0, 0, 4, 4}, {2, 1, 6, 3}, {0, 0, 6, 4}, {2, 1, 4, 3}, false},
        {"inside", {0, 0, 8, 8}, {2, 2, 4, 4}, {0, 0, 8, 8}, {2, 2, 4, 4}, true},
        {"touching edges share nothing", {0, 0, 2, 2}, {2, 0, 4, 2}, {0, 0, 4, 2}, kNone, false},
        {"empty b counts as none", {1, 1, 3, 3}, {5, 5, 5, 9}, {1, 1, 3, 3}, kNone, true},
        {"empty a counts as none", {7, 7, 6, 9}, {1, 1, 3, 3}, {1, 1, 3, 3}, kNone, false},
        {"both empty", {4, 4, 4, 4}, {9, 9, 2, 2}, kNone, kNone, true},
        {"everything", damage::kEverything, {5, 5, 9, 9}, damage::kEverything, {5, 5, 9, 9}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(damage::Union(c.a, c.b), c.together);
        EXPECT_EQ(damage::Union(c.b, c.a), c.together);
        EXPECT_EQ(damage::Intersection(c.a, c.b), c.both);
        EXPECT_EQ(damage::Intersection(c.b, c.a), c.both);
        EXPECT_EQ(damage::Covers(c.a, c.b), c.aCoversB);
    }
}

// Pixels with their own storage; `pad` bytes after each row show that the pitch is obeyed.
struct Buffer {
    Buffer(int32_t w, int32_t h, int32_t bytes = 4, int32_t pad = 0, uint32_t layout = 1)
        : width(w), height(h), bytesPerPixel(bytes), pitch(w * bytes + pad),
          data(static_cast<size_t>(pitch) * static_cast<size_t>(h), 0xEE), format(layout) {
        Fill({0, 0, w, h}, 0);
    }
    damage::Pixels View() {
        return damage::Pixels{data.data(), pitch, width, height, bytesPerPixel, format};
    }
    uint8_t* At(int32_t x, int32_t y) {
        return data.data() + static_cast<ptrdiff_t>(y) * pitch + static_cast<ptrdiff_t>(x) * bytesPerPixel;
    }
    void Fill(const Rect& rect, uint8_t value) {
        const Rect r = damage::Intersection(rect, Rect{0, 0, width, height});
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x)
                for (int32_t b = 0; b < bytesPerPixel; ++b) At(x, y)[b] = value;
    }
    // One byte per pixel (the first), row by row: shows the picture on failure.
    std::vector<std::string> Picture() {
        std::vector<std::string> rows;
        for (int32_t y = 0; y < height; ++y) {
            std::string row;
            for (int32_t x = 0; x < width; ++x) row += static_cast<char>('0' + At(x, y)[0] % 40);
            rows.push_back(row);
        }
        return rows;
    }
    // Copies `rect` of `from` (same size) to the same place.
    void CopyFrom(Buffer& from, const Rect& rect) {
        const Rect r = damage::Intersection(rect, Rect{0, 0, width, height});
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x)
                for (int32_t b = 0; b < bytesPerPixel; ++b) At(x, y)[b] = from.At(x, y)[b];
    }

    int32_t width;
    int32_t height;
    int32_t bytesPerPixel;
    int32_t pitch;
    std::vector<uint8_t> data;
    uint32_t format;
};

TEST(Damage, DifferencesFindTheBoundsOfWhatDiffersAndCopyOnlyWhenAsked) {
    struct Case {
        const char* what;
        std::vector<std::pair<int32_t, int32_t>> changed;  // pixels of `from` set to 7
        int32_t byteChanged;                               // which byte of those pixels
        Rect area;
        Rect expected;
    };
    const std::vector<Case> cases = {
        {"nothing differs", {}, 0, {0, 0, 9, 5}, kNone},
        {"one pixel", {{4, 2}}, 0, {0, 0, 9, 5}, {4, 2, 5, 3}},
        {"only the last byte of a pixel", {{8, 4}}, 3, {0, 0, 9, 5}, {8, 4, 9, 5}},
        {"two corners", {{0, 0}, {8, 4}}, 1, {0, 0, 9, 5}, {0, 0, 9, 5}},
        {"a scatter", {{2, 3}, {6, 1}, {3, 2}}, 2, {0, 0, 9, 5}, {2, 1, 7, 4}},
        {"outside the area is not looked at", {{1, 1}, {7, 3}}, 0, {2, 0, 9, 3}, kNone},
        {"the area is clipped to the pixels", {{8, 4}}, 0, {-5, -5, 50, 50}, {8, 4, 9, 5}},
        {"an empty area", {{4, 2}}, 0, {4, 2, 4, 9}, kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool copy : {false, true}) {
            Buffer from(9, 5, 4, 12);
            Buffer to(9, 5, 4, 4);
            for (const auto& [x, y] : c.changed) from.At(x, y)[c.byteChanged] = 7;
            const std::vector<std::string> before = to.Picture();
            std::vector<uint8_t> toBytes = to.data;
            EXPECT_EQ(damage::Differences(from.View(), to.View(), c.area, copy), c.expected);
            if (!copy) {
                EXPECT_EQ(to.data, toBytes) << "a comparison alone writes nothing";
                continue;
            }
            // Everything that differed within the area is equal now; nothing else was written.
            Buffer expected(9, 5, 4, 4);
            expected.CopyFrom(from, damage::Intersection(c.area, c.expected));
            EXPECT_EQ(to.data, expected.data);
        }
    }
}

TEST(Damage, DifferencesOfOtherLayoutsCountAsChangedEverywhere) {
    Buffer from(4, 3, 4, 0, 1);
    Buffer to(4, 3, 4, 0, 2);
    EXPECT_EQ(damage::Differences(from.View(), to.View(), {1, 1, 9, 9}, true), (Rect{1, 1, 4, 3}));
    EXPECT_EQ(to.Picture(), from.Picture()) << "nothing is copied between layouts";
}

// A window of W x H pixels: `screen` is what it really shows, `shown` the copy in memory the
// record compares with. Each step draws into one of two buffers or disturbs the window, then
// copies a buffer whole, as the programs' paints do; the screen must equal that buffer after
// every paint, and the area pushed must be what is expected.
constexpr int32_t W = 12;
constexpr int32_t H = 8;

struct SimulatedWindow {
    SimulatedWindow() : buffers{Buffer(W, H), Buffer(W, H)}, shown(W, H), screen(W, H) {
        damage.SetShown(shown.View());
        for (Buffer& buffer : buffers) damage.Track(&buffer, buffer.View());
        screen.Fill({0, 0, W, H}, 33);  // whatever the window showed before
    }
    void Draw(int32_t which, const Rect& rect, uint8_t value) {
        Buffer& buffer = buffers[which];
        damage.BeforeDrawing(&buffer);
        buffer.Fill(rect, value);
        damage.Drew(&buffer, rect);
    }
    // A drawing into the window itself, through the backend: the shown pixels get it too.
    void DrawOnWindow(const Rect& rect, uint8_t value) {
        damage.BeforeWindowDrawing();
        screen.Fill(rect, value);
        shown.Fill(rect, value);
        damage.WindowDrew(rect);
    }
    // The system lost what the window showed (uncovered): the screen holds rubbish until a paint.
    void Lose() {
        screen.Fill({0, 0, W, H}, 34);
        damage.Lost();
    }
    // How a paint copies: pushing all that is stale and comparing after the stamp, pushing only
    // what differs (found before the push) and copying it after the stamp, or comparing and copying
    // before the push.
    enum Way { Deferred, Narrowed, Compared };
    Rect Paint(int32_t which, Way way, const Rect& wanted = {0, 0, W, H}) {
        Buffer& buffer = buffers[which];
        const Rect area = damage.TakeStale(&buffer, wanted);
        Rect pushed;
        if (way != Compared) {
            pushed = damage.Defer(&buffer, way == Narrowed ? damage.Narrow(&buffer, area) : area);
            screen.CopyFrom(buffer, pushed);
        } else {
            pushed = damage.CompareNow(&buffer, area);
            screen.CopyFrom(shown, pushed);
        }
        // The stamp comes here; then the rest of the paint.
        damage.Finish();
        return pushed;
    }

    Buffer buffers[2];
    Buffer shown;
    Buffer screen;
    damage::WindowDamage damage;
};

TEST(Damage, PaintsOfADoubleBufferMoveOnlyWhatChanged) {
    enum Kind { DrawInto, DrawWindow, LoseWindow, PaintOf };
    struct Step {
        Kind kind;
        int32_t buffer;
        Rect rect;
        uint8_t value;
        Rect pushed;    // for a paint compared after the stamp: all that was stale
        Rect compared;  // for a paint compared before the push: only what differs
    };
    const Rect all{0, 0, W, H};
    // The programs' own course: a title over both buffers, then screens that change a middle area.
    const std::vector<Step> steps = {
        {DrawInto, 0, all, 1, {}, {}},
        {DrawInto, 1, all, 1, {}, {}},
        {DrawInto, 1, {4, 2, 8, 6}, 2, {}, {}},
        {PaintOf, 1, all, 0, all, all},  // the first paint shows everything
        {DrawInto, 0, {4, 2, 8, 6}, 1, {}, {}},
        {DrawInto, 0, {5, 3, 7, 5}, 3, {}, {}},
        // Buffer 0 was never shown; the first paint's comparison found its difference already.
        {PaintOf, 0, all, 0, {4, 2, 8, 6}, {4, 2, 8, 6}},
        {DrawInto, 1, {4, 2, 8, 6}, 1, {}, {}},
        // Stale from its own drawing and from what the window changed meanwhile.
        {PaintOf, 1, all, 0, {4, 2, 8, 6}, {5, 3, 7, 5}},
        // A drawing that writes what is there already: stale, but nothing differs afterwards.
        {DrawInto, 0, {4, 2, 8, 6}, 1, {}, {}},
        {PaintOf, 0, all, 0, {4, 2, 8, 6}, kNone},
        {PaintOf, 1, all, 0, kNone, kNone},  // equal everywhere by now
        {DrawInto, 1, {0, 0, 1, 1}, 5, {}, {}},
        {DrawInto, 1, {11, 7, 12, 8}, 6, {}, {}},
        {PaintOf, 1, all, 0, all, all},  // two corners: the rectangle around them
        {PaintOf, 0, all, 0, all, all},  // and back
        {DrawWindow, 0, {2, 2, 3, 3}, 9, {}, {}},
        // A drawing into the window itself is undone by the next paint.
        {PaintOf, 0, all, 0, {2, 2, 3, 3}, {2, 2, 3, 3}},
        {LoseWindow, 0, {}, 0, {}, {}},
        {PaintOf, 0, all, 0, all, all},  // lost: everything, though nothing is stale
        {DrawInto, 1, {3, 1, 4, 2}, 8, {}, {}},
        {PaintOf, 1, all, 0, all, all},  // its corners from before are still to undo as well
        {DrawInto, 1, all, 1, {}, {}},
        {PaintOf, 1, all, 0, all, all},
        // The start-up screen (a bar at the bottom), then the title: both buffers filled whole
        // again, the title drawn in the middle. Stale everywhere; what differs is the bar and it.
        {DrawInto, 0, all, 1, {}, {}},
        {DrawInto, 0, {5, 6, 7, 7}, 4, {}, {}},
        {PaintOf, 0, all, 0, all, {5, 6, 7, 7}},
        {DrawInto, 0, all, 1, {}, {}},
        {DrawInto, 1, all, 1, {}, {}},
        {DrawInto, 1, {4, 2, 8, 5}, 7, {}, {}},
        {PaintOf, 1, all, 0, all, {4, 2, 8, 7}},
    };
    for (const SimulatedWindow::Way way : {SimulatedWindow::Deferred, SimulatedWindow::Narrowed, SimulatedWindow::Compared}) {
        SCOPED_TRACE(way == SimulatedWindow::Deferred   ? "compared after the stamp"
                     : way == SimulatedWindow::Narrowed ? "narrowed before the push, copied after the stamp"
                                                        : "compared before the push");
        SimulatedWindow window;
        for (size_t i = 0; i < steps.size(); ++i) {
            const Step& step = steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            switch (step.kind) {
                case DrawInto: window.Draw(step.buffer, step.rect, step.value); break;
                case DrawWindow: window.DrawOnWindow(step.rect, step.value); break;
                case LoseWindow: window.Lose(); break;
                case PaintOf: {
                    const Rect pushed = window.Paint(step.buffer, way);
                    EXPECT_EQ(window.screen.Picture(), window.buffers[step.buffer].Picture());
                    EXPECT_EQ(window.shown.Picture(), window.screen.Picture());
                    EXPECT_EQ(pushed, way == SimulatedWindow::Deferred ? step.pushed : step.compared);
                    break;
                }
            }
        }
    }
}

TEST(Damage, APartialCopyKeepsTheRestStaleAndANewShownStartsOver) {
    SimulatedWindow window;
    window.Paint(0, SimulatedWindow::Deferred);
    window.Draw(0, {1, 1, 3, 3}, 4);
    window.Draw(0, {8, 5, 10, 7}, 5);
    // Only the left part is wanted: what is stale there goes, the second change waits.
    EXPECT_EQ(window.Paint(0, SimulatedWindow::Deferred, {0, 0, 6, H}), (Rect{1, 1, 6, 7}));
    EXPECT_EQ(window.screen.At(8, 5)[0], 0);
    EXPECT_EQ(window.Paint(0, SimulatedWindow::Deferred), (Rect{1, 1, 10, 7}));
    EXPECT_EQ(window.screen.Picture(), window.buffers[0].Picture());

    // Other shown pixels (a new window size): nothing is known, the next copy pushes all.
    Buffer other(W, H);
    window.damage.SetShown(other.View());
    EXPECT_TRUE(window.damage.IsLost());
    window.damage.SetShown(window.shown.View());
    EXPECT_EQ(window.Paint(0, SimulatedWindow::Deferred), (Rect{0, 0, W, H}));

    // Shown pixels that went with the native window take no copy still due; new ones start over.
    window.Draw(0, {2, 2, 3, 3}, 7);
    window.damage.Defer(&window.buffers[0], window.damage.TakeStale(&window.buffers[0], {0, 0, W, H}));
    window.damage.ForgetShown();
    window.damage.Finish();
    EXPECT_EQ(window.shown.At(2, 2)[0], 4) << "not 7: the dropped copy wrote nothing";
    window.damage.SetShown(window.shown.View());
    EXPECT_TRUE(window.damage.IsLost());
    EXPECT_EQ(window.Paint(0, SimulatedWindow::Deferred), (Rect{0, 0, W, H}));

    // A forgotten buffer is no longer tracked; its pending comparison was done first.
    window.Draw(1, {0, 0, 2, 2}, 6);
    window.damage.TakeStale(&window.buffers[1], {0, 0, W, H});
    window.damage.Defer(&window.buffers[1], {0, 0, W, H});
    window.damage.Forget(&window.buffers[1]);
    EXPECT_FALSE(window.damage.Tracks(&window.buffers[1]));
    EXPECT_EQ(window.shown.At(1, 1)[0], 6);
}

// The Linux backend tracks a bitmap again at every copy and tells its bitmaps when the window goes.
TEST(Damage, TrackingAKeyAgainKeepsItsRecordAndKeysNameEachOnce) {
    SimulatedWindow window;
    const void* first = &window.buffers[0];
    const void* second = &window.buffers[1];
    EXPECT_EQ(window.damage.Keys(), (std::vector<const void*>{first, second}));
    window.Paint(0, SimulatedWindow::Deferred);
    window.Paint(1, SimulatedWindow::Deferred);
    window.damage.Track(first, window.buffers[0].View());
    EXPECT_EQ(window.Paint(0, SimulatedWindow::Deferred), kNone) << "not stale everywhere again";
    EXPECT_EQ(window.damage.Keys(), (std::vector<const void*>{first, second}));
    window.damage.Forget(first);
    EXPECT_EQ(window.damage.Keys(), (std::vector<const void*>{second}));
    window.damage.Track(first, window.buffers[0].View());
    EXPECT_EQ(window.damage.Keys(), (std::vector<const void*>{second, first}));
    EXPECT_EQ(window.Paint(0, SimulatedWindow::Deferred), (Rect{0, 0, W, H})) << "tracked anew: stale everywhere";
}

}  // namespace
