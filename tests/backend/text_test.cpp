// Text drawn by the real backend: a font with Japanese glyphs found, the ink where the text belongs
// (centred, in its colour, clipped to its area), and Japanese characters drawn as themselves, not
// as the font's missing-glyph box.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/test_support.h"

namespace {

constexpr uint32_t kPaper = 0x204060;
constexpr uint32_t kInk = 0xF0E000;
constexpr int32_t kSize = 48;

// A canvas of the paper colour with what a text drew into it.
struct Sheet {
    Sheet(int32_t w, int32_t h) : width(w), height(h) {
        surface = plat::CreateCompatibleSurface(nullptr);
        bitmap = plat::CreateCompatibleBitmap(surface, w, h);
        plat::SelectBitmap(surface, bitmap);
        plat::BrushHandle brush = plat::CreateSolidBrush(testing_support::ColorOf(kPaper));
        plat::FillRect(surface, plat::Rect{0, 0, w, h}, brush);
        plat::DeleteBrush(brush);
    }
    ~Sheet() {
        plat::DeleteSurface(surface);
        plat::DeleteBitmap(bitmap);
    }
    Sheet(const Sheet&) = delete;
    Sheet& operator=(const Sheet&) = delete;

    uint32_t At(int32_t x, int32_t y) const {
        plat::Color color{};
        EXPECT_TRUE(plat::ReadPixel(surface, x, y, &color));
        return testing_support::RgbOf(color);
    }
    // Every pixel, row by row.
    std::vector<uint32_t> Pixels() const {
        std::vector<uint32_t> all;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) all.push_back(At(x, y));
        return all;
    }
    // The bounding box of the pixels that are not paper; empty (right <= left) when there are none.
    plat::Rect Ink() const {
        plat::Rect box{width, height, 0, 0};
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                if (At(x, y) == kPaper) continue;
                box.left = std::min(box.left, x);
                box.top = std::min(box.top, y);
                box.right = std::max(box.right, x + 1);
                box.bottom = std::max(box.bottom, y + 1);
            }
        }
        return box;
    }
    int32_t width, height;
    plat::SurfaceHandle surface = nullptr;
    plat::BitmapHandle bitmap = nullptr;
};

class Text : public ::testing::Test {
protected:
    plat::FontFacts facts;
    plat::FontHandle font = nullptr;
    void SetUp() override {
        font = plat::OpenTextFont(kSize, &facts);
        ASSERT_NE(font, nullptr) << "no font at all on this system";
    }
    void TearDown() override { plat::CloseTextFont(font); }

    // What `text` alone looks like, drawn into a sheet of its own.
    std::vector<uint32_t> Drawn(const char* text) {
        Sheet sheet(3 * kSize, 2 * kSize);
        EXPECT_TRUE(plat::DrawTextLines(sheet.surface, plat::Rect{0, 0, sheet.width, sheet.height}, font, text,
                                        testing_support::ColorOf(kInk)));
        return sheet.Pixels();
    }
};

TEST_F(Text, TheFontFoundHasJapaneseGlyphs) {
    std::printf("the system's font: %s\n", facts.name.c_str());
    EXPECT_FALSE(facts.name.empty());
    EXPECT_TRUE(facts.japanese) << "the system's font \"" << facts.name
                                << "\" has no kana or kanji (Linux: install fonts-ipaexfont-gothic)";
}

// A font without a character draws its missing-glyph box, the same for every such character: kana
// and kanji drawn as themselves differ from each other and from a character no font has.
TEST_F(Text, JapaneseCharactersAreDrawnAsThemselves) {
    const std::vector<uint32_t> a = Drawn("\xE3\x81\x82");        // あ
    const std::vector<uint32_t> i = Drawn("\xE3\x81\x84");        // い
    const std::vector<uint32_t> kan = Drawn("\xE6\xBC\xA2");      // 漢
    const std::vector<uint32_t> none = Drawn("\xF3\xB0\x80\x80");  // U+F0000, a private-use plane
    const std::vector<uint32_t> paper = Drawn("");
    EXPECT_NE(a, paper);
    EXPECT_NE(a, i);
    EXPECT_NE(a, kan);
    EXPECT_NE(a, none);
    EXPECT_NE(kan, none);
}

TEST_F(Text, LinesAreCentredInTheAreaInTheirColourAndNothingLeavesIt) {
    Sheet sheet(400, 300);
    const plat::Rect area{50, 40, 350, 260};
    const char* text = "\xE7\xB7\xB4\xE7\xBF\x92\nMM";  // 練習, then a shorter Latin line
    ASSERT_TRUE(plat::DrawTextLines(sheet.surface, area, font, text, testing_support::ColorOf(kInk)));
    const plat::Rect ink = sheet.Ink();
    ASSERT_LT(ink.left, ink.right) << "nothing drawn";
    // Inside the area, and centred in it within a few pixels (a glyph's side bearings).
    EXPECT_GE(ink.left, area.left);
    EXPECT_LE(ink.right, area.right);
    EXPECT_GE(ink.top, area.top);
    EXPECT_LE(ink.bottom, area.bottom);
    EXPECT_NEAR((ink.left + ink.right) / 2.0, (area.left + area.right) / 2.0, 6);
    EXPECT_NEAR((ink.top + ink.bottom) / 2.0, (area.top + area.bottom) / 2.0, kSize / 2);
    int32_t width = 0, height = 0;
    ASSERT_TRUE(plat::MeasureTextLines(font, text, &width, &height));
    EXPECT_NEAR(ink.right - ink.left, width, 8);
    // Two lines, a gap of paper between them; the first is the wider.
    std::vector<int32_t> inkRows;
    for (int32_t y = ink.top; y < ink.bottom; ++y) {
        int32_t count = 0;
        for (int32_t x = ink.left; x < ink.right; ++x) count += sheet.At(x, y) != kPaper;
        inkRows.push_back(count);
    }
    const auto gap = std::find(inkRows.begin(), inkRows.end(), 0);
    EXPECT_NE(gap, inkRows.end()) << "the two lines run into each other";
    // The strokes' insides are the text's own colour; the edges blend into the paper.
    int32_t full = 0;
    for (int32_t y = ink.top; y < ink.bottom; ++y)
        for (int32_t x = ink.left; x < ink.right; ++x) full += sheet.At(x, y) == kInk;
    EXPECT_GT(full, 50);
}

TEST_F(Text, ATextLargerThanItsAreaIsCutAtTheArea) {
    Sheet sheet(200, 120);
    const plat::Rect area{60, 40, 140, 80};
    const char* text = "\xE3\x81\x82\xE3\x81\x82\xE3\x81\x82\xE3\x81\x82\n\xE3\x81\x82\xE3\x81\x82";  // ああああ / ああ
    ASSERT_TRUE(plat::DrawTextLines(sheet.surface, area, font, text, testing_support::ColorOf(kInk)));
    const plat::Rect ink = sheet.Ink();
    ASSERT_LT(ink.left, ink.right);
    EXPECT_GE(ink.left, area.left);
    EXPECT_LE(ink.right, area.right);
    EXPECT_GE(ink.top, area.top);
    EXPECT_LE(ink.bottom, area.bottom);
}

TEST_F(Text, MeasuresTheWidestLineAndEveryLinesHeight) {
    int32_t one = 0, oneHigh = 0, two = 0, twoHigh = 0, lines = 0, linesHigh = 0, empty = -1, emptyHigh = -1;
    ASSERT_TRUE(plat::MeasureTextLines(font, "\xE3\x81\x82", &one, &oneHigh));
    ASSERT_TRUE(plat::MeasureTextLines(font, "\xE3\x81\x82\xE3\x81\x82", &two, &twoHigh));
    ASSERT_TRUE(plat::MeasureTextLines(font, "\xE3\x81\x82\n\xE3\x81\x82\xE3\x81\x82\n", &lines, &linesHigh));
    ASSERT_TRUE(plat::MeasureTextLines(font, "", &empty, &emptyHigh));
    // A full-width character is about the font's size square.
    EXPECT_NEAR(one, kSize, kSize / 4);
    EXPECT_NEAR(two, 2 * one, 2);
    EXPECT_EQ(twoHigh, oneHigh);
    EXPECT_EQ(lines, two);
    EXPECT_EQ(linesHigh, 2 * oneHigh);  // a '\n' at the end starts no line
    EXPECT_EQ(empty, 0);
    EXPECT_EQ(emptyHigh, 0);
}

}  // namespace
