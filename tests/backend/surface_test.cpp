// Fills and copies between memory surfaces, read back pixel by pixel, clipping included.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/test_support.h"

namespace {

// A memory surface with its own bitmap, released in the order the program uses.
struct Canvas {
    Canvas(int32_t w, int32_t h) : width(w), height(h) {
        // The surface is made from no existing surface, and drawing reaches the new bitmap only
        // once it is selected.
        surface = plat::CreateCompatibleSurface(nullptr);
        bitmap = plat::CreateCompatibleBitmap(surface, w, h);
        plat::SelectBitmap(surface, bitmap);
    }
    ~Canvas() {
        // The surface is released first, while the bitmap is still selected into it, and the
        // bitmap after.
        plat::DeleteSurface(surface);
        plat::DeleteBitmap(bitmap);
    }
    // A copy would release the same surface and bitmap a second time.
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    void Fill(const plat::Rect& rect, uint32_t rgb) const {
        // A new brush is made for each fill and deleted right after it; only FillRect's result is
        // checked.
        plat::BrushHandle brush = plat::CreateSolidBrush(testing_support::ColorOf(rgb));
        EXPECT_TRUE(plat::FillRect(surface, rect, brush));
        plat::DeleteBrush(brush);
    }
    uint32_t At(int32_t x, int32_t y) const {
        // The white start value is what a failed read returns, and the EXPECT names the
        // coordinates that failed.
        plat::Color color{255, 255, 255};
        EXPECT_TRUE(plat::ReadPixel(surface, x, y, &color)) << x << "," << y;
        return testing_support::RgbOf(color);
    }
    // Rows of pixels, for comparisons that show the whole picture on failure.
    std::vector<std::vector<uint32_t>> Rows() const {
        // One row per y, filled from left to right, so rows[y][x] is pixel (x, y).
        std::vector<std::vector<uint32_t>> rows(static_cast<size_t>(height));
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) rows[static_cast<size_t>(y)].push_back(At(x, y));
        return rows;
    }

    int32_t width;
    int32_t height;
    plat::SurfaceHandle surface = nullptr;
    plat::BitmapHandle bitmap = nullptr;
};

// Unequal to every source colour, which all lie between 0x40 and 0x2140.
constexpr uint32_t O = 0x102030;  // the background of the target canvases

// A 4 x 4 source whose pixel (x, y) is 0x0100 * (10 * y + x) + 0x40: every pixel distinct.
uint32_t SourceColour(int32_t x, int32_t y) {
    // For (3, 2), 10 * 2 + 3 = 23 gives 0x1740. The largest n, 33, keeps each colour below
    // 0x10000, so the blue byte is always 0x40.
    return 0x000100u * static_cast<uint32_t>(10 * y + x) + 0x40u;
}

void PaintSource(const Canvas& source) {
    // Each pixel gets a 1 x 1 fill, which relies on right and bottom being exclusive.
    for (int32_t y = 0; y < source.height; ++y)
        for (int32_t x = 0; x < source.width; ++x) source.Fill({x, y, x + 1, y + 1}, SourceColour(x, y));
}

TEST(Surfaces, BitmapsHaveTheirSizeAndFillsKeepRightAndBottomExclusive) {
    Canvas canvas(6, 4);
    ASSERT_NE(canvas.surface, nullptr);
    ASSERT_NE(canvas.bitmap, nullptr);
    int32_t width = 0;
    int32_t height = 0;
    ASSERT_TRUE(plat::BitmapSize(canvas.bitmap, &width, &height));
    EXPECT_EQ(width, 6);
    EXPECT_EQ(height, 4);

    const uint32_t A = 0xFFFFFF;
    const uint32_t B = 0x0A0B0C;
    const uint32_t C = 0xFE0001;
    canvas.Fill({0, 0, 6, 4}, A);
    canvas.Fill({1, 1, 3, 3}, B);
    canvas.Fill({4, 2, 100, 100}, C);  // runs off the bitmap: clipped
    canvas.Fill({3, 0, 3, 4}, C);      // empty: changes nothing
    // B ends before column 3 and row 3, so it covers two by two pixels. C is clipped to columns 4
    // and 5 in rows 2 and 3.
    const std::vector<std::vector<uint32_t>> expected = {
        {A, A, A, A, A, A},
        {A, B, B, A, A, A},
        {A, B, B, A, C, C},
        {A, A, A, A, C, C},
    };
    EXPECT_EQ(canvas.Rows(), expected);
    plat::Color ignored{};
    // Column 6 is one past the right edge, and row -1 is above the top; ReadPixel refuses both.
    EXPECT_FALSE(plat::ReadPixel(canvas.surface, 6, 0, &ignored));
    EXPECT_FALSE(plat::ReadPixel(canvas.surface, 0, -1, &ignored));
}

TEST(Surfaces, CopiesAreExactAndClippedToBothSurfaces) {
    Canvas source(4, 4);
    PaintSource(source);
    struct CopyCase {
        const char* what;
        // The target origin, the size, and the source origin.
        int32_t x, y, w, h, sx, sy;
        // Which target pixel gets which source pixel: (tx, ty) <- (sx, sy).
        std::vector<std::vector<int32_t>> moved;
    };
    // Case "past the target's right and bottom": the target is 6 x 5, so a 4 x 4 copy at (5, 3)
    // keeps only column 5, rows 3 and 4. Case "before the source's left and top": source origin
    // (-1, -2) leaves every target pixel whose source would be negative at O.
    const std::vector<CopyCase> cases = {
        {"inside", 1, 1, 2, 2, 1, 0, {{1, 1, 1, 0}, {2, 1, 2, 0}, {1, 2, 1, 1}, {2, 2, 2, 1}}},
        {"past the target's right and bottom", 5, 3, 4, 4, 0, 0, {{5, 3, 0, 0}, {5, 4, 0, 1}}},
        {"before the target's left and top", -3, -2, 4, 4, 0, 0, {{0, 0, 3, 2}, {0, 1, 3, 3}}},
        {"before the source's left and top", 0, 0, 3, 3, -1, -2, {{1, 2, 0, 0}, {2, 2, 1, 0}}},
        {"past the source's right", 2, 0, 4, 1, 2, 3, {{2, 0, 2, 3}, {3, 0, 3, 3}}},
        {"empty", 0, 0, 0, 3, 0, 0, {}},
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh target, so an earlier copy cannot show through.
        Canvas target(6, 5);
        target.Fill({0, 0, 6, 5}, O);
        // The copy reports success even when clipping leaves little or nothing, as in the "empty"
        // case.
        EXPECT_TRUE(plat::CopyRect(target.surface, c.x, c.y, c.w, c.h, source.surface, c.sx, c.sy));
        std::vector<std::vector<uint32_t>> expected(5, std::vector<uint32_t>(6, O));
        // Each entry is {tx, ty, sx, sy}, stored at row ty and column tx.
        for (const auto& m : c.moved) expected[static_cast<size_t>(m[1])][static_cast<size_t>(m[0])] = SourceColour(m[2], m[3]);
        EXPECT_EQ(target.Rows(), expected);
    }
}

TEST(Surfaces, FullCopyOfALargeFrameIsExact) {
    // The size and use of a back buffer: a whole frame copied at once.
    const int32_t w = 640;
    const int32_t h = 360;
    Canvas frame(w, h);
    Canvas screen(w, h);
    frame.Fill({0, 0, w, h}, 0x204060);
    frame.Fill({w / 4, h / 4, 3 * w / 4, 3 * h / 4}, 0xF0E0D0);
    // One odd pixel in the last corner checks that the bottom-right edge is copied.
    frame.Fill({w - 1, h - 1, w, h}, 0x010101);
    // White differs from every colour in the frame, so any pixel left uncopied fails the
    // comparison.
    screen.Fill({0, 0, w, h}, 0xFFFFFF);
    ASSERT_TRUE(plat::CopyRect(screen.surface, 0, 0, w, h, frame.surface, 0, 0));
    // Compares all 640 * 360 = 230400 pixels.
    EXPECT_EQ(screen.Rows(), frame.Rows());
}

TEST(Surfaces, SelectingAnotherBitmapKeepsEachBitmapsPixels) {
    // The run selects one prepared image after another into the same surface and copies from it.
    plat::SurfaceHandle images = plat::CreateCompatibleSurface(nullptr);
    ASSERT_NE(images, nullptr);
    plat::BitmapHandle first = plat::CreateCompatibleBitmap(images, 2, 2);
    plat::BitmapHandle second = plat::CreateCompatibleBitmap(images, 3, 1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    plat::BrushHandle red = plat::CreateSolidBrush({200, 0, 0});
    plat::BrushHandle blue = plat::CreateSolidBrush({0, 0, 200});
    // Each fill goes into whichever bitmap is selected at that moment.
    plat::SelectBitmap(images, first);
    EXPECT_TRUE(plat::FillRect(images, {0, 0, 2, 2}, red));
    plat::SelectBitmap(images, second);
    EXPECT_TRUE(plat::FillRect(images, {0, 0, 3, 1}, blue));

    Canvas target(3, 2);
    target.Fill({0, 0, 3, 2}, O);
    plat::SelectBitmap(images, first);
    // The first bitmap is 2 x 2, so the third target column lies past the source and stays O.
    EXPECT_TRUE(plat::CopyRect(target.surface, 0, 0, 3, 2, images, 0, 0));
    // 0xC80000 is the red brush {200, 0, 0} packed as RGB, since 200 is 0xC8.
    const std::vector<std::vector<uint32_t>> expected = {{0xC80000, 0xC80000, O}, {0xC80000, 0xC80000, O}};
    EXPECT_EQ(target.Rows(), expected);
    plat::SelectBitmap(images, second);
    plat::Color color{};
    // Selecting the second bitmap again shows that its blue survived the time the first bitmap was
    // selected.
    EXPECT_TRUE(plat::ReadPixel(images, 2, 0, &color));
    EXPECT_EQ(color, (plat::Color{0, 0, 200}));

    plat::DeleteBrush(red);
    plat::DeleteBrush(blue);
    // The surface is deleted before the bitmaps, in the same order as Canvas's destructor.
    plat::DeleteSurface(images);
    plat::DeleteBitmap(first);
    plat::DeleteBitmap(second);
}

}  // namespace
