// Image loading with its failures, the trial table's fill order and shuffle, the generator, file names.
#include <gtest/gtest.h>

#include <climits>
#include <thread>

#include "model/texts.h"
#include "stimuli/image_name.h"
#include "stimuli/random15.h"
#include "stimuli/stimuli.h"
#include "support/fake_backend.h"

namespace {

// The fixture is a Presenter whose three fixed images exist in the fake backend, with shuffle off
// and no groups yet. Tests add groups and then call PrepareStimuli or its separate steps. The
// destructor frees everything and then checks the fake's counters for leaks and bad releases.
struct Prepared {
    Presenter p;
    Prepared() {
        fake::Reset();
        p.hwnd = fake::TheWindow();
        p.setup.titleImagePath = "title.png";
        p.setup.blankImagePath = "blank.png";
        p.setup.fixImagePath = "fix.png";
        // Shuffle 0 keeps the trial table in fill order, so Order() can be compared with a fixed
        // list.
        p.setup.shuffle = 0;
        for (const char* name : {"title.png", "blank.png", "fix.png"}) fake::AddImage(name, 4, 4, 0x111111);
    }
    ~Prepared() {
        // The trial table and the setup are both freed before the counters are checked, so any
        // bitmap or surface still live at that point was released by neither.
        delete[] p.trials;
        ReleaseSetup(p.setup);
        EXPECT_EQ(fake::LiveBitmaps(), 0);
        EXPECT_EQ(fake::LiveSurfaces(), 0);
        EXPECT_EQ(fake::BadReleases(), 0);
    }
    // The first..last range is inclusive and numbers the pattern: "a%d.png" with 1..2 names a1.png
    // and a2.png, while last equal to first - 1 gives no images.
    void Group(const std::string& name, const std::string& pattern, int32_t first, int32_t last, const std::string& cond) {
        ImageGroup g;
        g.name = name;
        g.pattern = pattern;
        g.first = first;
        g.last = last;
        g.side = 0;
        g.condition = cond;
        p.setup.groups.push_back(g);
    }
    // Group a (images a1, a2) and group b (image b1), every image twice.
    void TwoGroupsTwice(const std::string& condA, const std::string& condB) {
        Group("a", "a%d.png", 1, 2, condA);
        Group("b", "b%d.png", 1, 1, condB);
        for (const char* name : {"a1.png", "a2.png", "b1.png"}) fake::AddImage(name, 4, 4, 0x222222);
        p.setup.repeat = 2;
    }
    // Each stimulus pointer is mapped back to the group whose images array holds it, and named by
    // the group name plus first + index; for example, index 1 of group a with first 1 gives "a2".
    // A stimulus found in no group adds nothing.
    std::vector<std::string> Order() const {
        std::vector<std::string> names;
        for (int32_t i = 0; i < p.trialCount; ++i) {
            const StimulusImage* image = p.trials[i].stimulus;
            for (const ImageGroup& g : p.setup.groups) {
                if (image >= g.images && image < g.images + g.imageCount)
                    names.push_back(g.name + std::to_string(g.first + (image - g.images)));
            }
        }
        return names;
    }
};

TEST(Random15, KnownVectorAndOneStatePerThread) {
    std::vector<int32_t> values;
    std::thread([&] {
        for (int i = 0; i < 5; ++i) values.push_back(Random15());
    }).join();
    EXPECT_EQ(values, (std::vector<int32_t>{41, 18467, 6334, 26500, 19169}));

    SeedRandom15(1);
    EXPECT_EQ(Random15(), 41);
    SeedRandom15(99);  // this thread only
    std::thread([] { EXPECT_EQ(Random15(), 41); }).join();
}

// Six trials come from three images times repeat 2: each round walks the groups in order.
TEST(PrepareStimuli, FillsGroupByGroupRepeatTimesInFillOrder) {
    Prepared f;
    f.TwoGroupsTwice("condA", "condB");
    ASSERT_TRUE(PrepareStimuli(f.p));
    EXPECT_EQ(f.p.trialCount, 6);
    EXPECT_EQ(f.Order(), (std::vector<std::string>{"a1", "a2", "b1", "a1", "a2", "b1"}));
    EXPECT_EQ(*f.p.trials[2].stimulus->condition, "condB");
    // The condition points at the group's own string in the setup, not at a copy.
    EXPECT_EQ(f.p.trials[2].stimulus->condition, &f.p.setup.groups[1].condition);
    EXPECT_NE(f.p.setup.imageDC, nullptr);
    EXPECT_TRUE(fake::Boxes().empty());
    // Each file is decoded once per entry, in order.
    EXPECT_EQ(fake::DecodedPaths(),
              (std::vector<std::string>{"title.png", "blank.png", "fix.png", "a1.png", "a2.png", "b1.png"}));
}

// Loading, building and seeding are done as separate steps, and the seed is set just before
// ShuffleTrialTable, so the expected order follows only from seed 12345 and the fill order.
TEST(PrepareStimuli, ShuffleExchangesWithAnyPositionFromTheSeed) {
    Prepared f;
    f.TwoGroupsTwice("", "");
    for (ImageGroup& g : f.p.setup.groups) ASSERT_TRUE(LoadGroupImages(g, &g.condition, text::kTrialLoadFailed));
    ASSERT_TRUE(BuildTrialTable(f.p));
    SeedRandom15(12345);
    ShuffleTrialTable(f.p);
    EXPECT_EQ(f.Order(), (std::vector<std::string>{"a2", "a1", "a2", "b1", "b1", "a1"}));
}

// Group 5..4 holds no images, and repeat 0 makes zero trials from the one image. Shuffle 1 must
// then run over an empty table.
TEST(PrepareStimuli, EmptyGroupsAndZeroRepeatGiveAnEmptyTable) {
    Prepared f;
    f.Group("empty", "x%d.png", 5, 4, "");  // last = first - 1
    f.Group("one", "one.png", 7, 7, "");
    fake::AddImage("one.png", 2, 2, 0);
    f.p.setup.repeat = 0;
    f.p.setup.shuffle = 1;
    ASSERT_TRUE(PrepareStimuli(f.p));
    EXPECT_EQ(f.p.trialCount, 0);
    EXPECT_EQ(f.p.setup.groups[0].imageCount, 0);
    EXPECT_EQ(f.p.setup.groups[1].imageCount, 1);
}

// Zero images times 2147483647 rounds is 0 trials, so this is accepted, unlike the one-image case
// refused in the counts test.
TEST(PrepareStimuli, OnlyEmptyGroupsGiveAnEmptyTableAtOnceWhateverTheRepeat) {
    Prepared f;
    f.Group("empty", "x%d.png", 5, 4, "");
    f.Group("also empty", "y%d.png", 1, 0, "");
    f.p.setup.repeat = 2147483647;  // 2^31 rounds over nothing would freeze start-up
    ASSERT_TRUE(PrepareStimuli(f.p));
    EXPECT_EQ(f.p.trialCount, 0);
}

// The fixed images load in the order title, blank, fix. loadedBefore is how many of them loaded
// before the missing one, and those bitmaps stay live until the fixture releases the setup.
TEST(PrepareStimuli, EachFixedImageFailureStopsThereWithItsOwnedWarning) {
    struct Case {
        const char* missing;
        const char* text;
        int loadedBefore;
    } cases[] = {
        {"title.png", text::kTitleLoadFailed, 0},
        {"blank.png", text::kBlankLoadFailed, 1},
        {"fix.png", text::kFixLoadFailed, 2},
    };
    for (const Case& c : cases) {
        Prepared f;
        f.Group("a", "a.png", 1, 1, "");
        fake::AddImage("a.png", 1, 1, 0);
        fake::RemoveImage(c.missing);
        EXPECT_FALSE(PrepareStimuli(f.p));
        const auto boxes = fake::Boxes();
        ASSERT_EQ(boxes.size(), 1u) << c.missing;
        EXPECT_EQ(boxes[0].text, c.text);
        EXPECT_EQ(boxes[0].caption, text::kCaptionError);
        EXPECT_EQ(boxes[0].owner, f.p.hwnd);
        EXPECT_EQ(boxes[0].icon, plat::BoxIcon::Warning);
        EXPECT_EQ(fake::LiveBitmaps(), c.loadedBefore) << c.missing;
        // The decoded count includes the failed attempt itself, hence loadedBefore + 1.
        EXPECT_EQ(fake::DecodedPaths().size(), size_t(c.loadedBefore + 1)) << "nothing after the failure is read";
        EXPECT_EQ(f.p.setup.groups[0].images, nullptr);
        EXPECT_EQ(f.p.setup.imageDC, nullptr);
        EXPECT_EQ(f.p.trials, nullptr);
    }
}

// The path is 19 bytes with a NUL inside. Nothing is decoded, so the NUL makes the load fail
// instead of cutting the path short.
TEST(PrepareStimuli, APathWithANulByteNamesNoFile) {
    Prepared f;
    f.Group("a", "a.png", 1, 1, "");
    fake::AddImage("a.png", 1, 1, 0);
    // Cut at the NUL, the path would open title.png, which exists.
    f.p.setup.titleImagePath = std::string("title.png\0other.png", 19);
    EXPECT_FALSE(PrepareStimuli(f.p));
    const auto boxes = fake::Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, text::kTitleLoadFailed);
    EXPECT_TRUE(fake::DecodedPaths().empty());
}

// a3.png is missing. Group a's array is still sized for all four numbers, but loading stops at
// slot 2, so a4.png is never loaded and group b is never touched.
TEST(PrepareStimuli, AGroupImageFailureKeepsWhatLoadedAndStops) {
    Prepared f;
    f.Group("a", "a%d.png", 1, 4, "");
    f.Group("b", "b%d.png", 1, 1, "");
    fake::AddImage("a1.png", 1, 1, 0);
    fake::AddImage("a2.png", 1, 1, 0);
    fake::AddImage("a4.png", 1, 1, 0);
    fake::AddImage("b1.png", 1, 1, 0);
    EXPECT_FALSE(PrepareStimuli(f.p));
    const auto boxes = fake::Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, text::kTrialLoadFailed);
    // A group-image failure box has no owner, unlike the fixed-image boxes, which are owned by the
    // window.
    EXPECT_EQ(boxes[0].owner, nullptr);
    EXPECT_EQ(boxes[0].icon, plat::BoxIcon::Warning);
    const ImageGroup& a = f.p.setup.groups[0];
    ASSERT_EQ(a.imageCount, 4);
    EXPECT_NE(a.images[0].bitmap, nullptr);
    EXPECT_NE(a.images[1].bitmap, nullptr);
    EXPECT_EQ(a.images[2].bitmap, nullptr);
    EXPECT_EQ(a.images[3].bitmap, nullptr);
    EXPECT_EQ(f.p.setup.groups[1].images, nullptr);
    EXPECT_EQ(f.p.setup.imageDC, nullptr);
    EXPECT_EQ(f.p.trials, nullptr);
}

// Every case fails after the three fixed images, before any group file is decoded. For example,
// 5..3 gives a count of -1 (while 5..4, a count of 0, passes), INT32_MIN..INT32_MAX spans 2^32
// numbers, and kMaxTrials + 1 images is refused even with repeat 0.
TEST(PrepareStimuli, CountsThatCannotMakeATableAreRefusedBeforeLoading) {
    struct Case {
        const char* name;
        int32_t first, last, repeat;
    } cases[] = {
        {"last two below first", 5, 3, 1},
        {"negative repeat", 1, 1, -1},
        {"repeat times total beyond 32 bits", 1, 3, INT32_MAX},
        {"group count beyond 32 bits", INT32_MIN, INT32_MAX, 1},
        // Beyond the trial limit, even where the memory would be there, so every machine agrees.
        {"repeat 2147483647 of one image", 1, 1, INT32_MAX},
        {"one more trial than the limit", 1, 2, static_cast<int32_t>(kMaxTrials / 2) + 1},
        {"more group images than the limit, repeat 0", 1, static_cast<int32_t>(kMaxTrials) + 1, 0},
    };
    for (const Case& c : cases) {
        Prepared f;
        f.Group("a", "a.png", c.first, c.last, "");
        fake::AddImage("a.png", 1, 1, 0);
        f.p.setup.repeat = c.repeat;
        EXPECT_FALSE(PrepareStimuli(f.p)) << c.name;
        EXPECT_TRUE(fake::Boxes().empty()) << c.name;  // start-up shows the data-preparation error
        EXPECT_EQ(f.p.setup.groups[0].images, nullptr) << c.name;
        EXPECT_EQ(f.p.trials, nullptr) << c.name;
        EXPECT_EQ(fake::DecodedPaths().size(), 3u) << c.name;
    }
}

// The button-face colour set on the fake is what LoadImageFile passes as the decode background.
TEST(LoadImageFile, BlendsOverTheButtonFace) {
    Prepared f;
    fake::SetButtonFace({0x11, 0x22, 0x33});
    plat::BitmapHandle bitmap = LoadImageFile("title.png");
    EXPECT_NE(bitmap, nullptr);
    EXPECT_EQ(fake::LastDecodeBackground(), (plat::Color{0x11, 0x22, 0x33}));
    // The caller owns the returned bitmap and deletes it, so the fixture's live-bitmap check still
    // passes.
    plat::DeleteBitmap(bitmap);
    EXPECT_EQ(LoadImageFile("nothing.png"), nullptr);
}

// The single conversion follows printf rules. %hd narrows 65537 to 65537 mod 65536 = 1, %hhu
// narrows 257 to 1, and %u prints -1 as 4294967295.
TEST(FormatImageName, AcceptsTextPercentAndOneIntegerConversion) {
    const std::tuple<const char*, int32_t, const char*> good[] = {
        {"img%03d.bmp", 1, "img001.bmp"},   {"img%03d.bmp", 12, "img012.bmp"},
        {"same.png", 5, "same.png"},         {"%d", -7, "-7"},
        {"%i.png", 3, "3.png"},              {"%x", 255, "ff"},                   {"%X.png", 255, "FF.png"},
        {"100%%_%u", 4, "100%_4"},           {"%+05d", 42, "+0042"},
        {"%-4d|", 7, "7   |"},               {"%.3d", 5, "005"},
        {"%o", 8, "10"},                     {"%#x", 255, "0xff"},
        {"%ld", 9, "9"},                     {"%lld", 9, "9"},
        {"%hd", 65537, "1"},                 {"%hhu", 257, "1"},
        {"%zu", 3, "3"},                     {"\x8E\x8E\x8D\x73%d.png", 2, "\x8E\x8E\x8D\x73" "2.png"},
        {"%u", -1, "4294967295"},
        // '#' has no meaning for decimal conversions (C leaves it undefined): it changes nothing.
        {"%#d", 7, "7"},                     {"%#05u", 3, "00003"},
    };
    for (const auto& [pattern, number, expected] : good) {
        std::string name;
        ASSERT_TRUE(FormatImageName(pattern, number, &name)) << pattern;
        EXPECT_EQ(name, expected) << pattern;
    }
}

// Refused patterns are non-integer conversions, %n, star widths, a second conversion, an
// unfinished or lone length modifier, and width or precision 300. A refusal leaves the output
// string untouched.
TEST(FormatImageName, RefusesEverythingUnsafeOrTooLong) {
    const std::string refused[] = {
        "%s.png", "%n", "%d%d", "%*d", "%.*d", "%f", "%c", "%p", "%", "abc%", "%l", "%300d", "%.300d",
        std::string(256, 'a'), std::string(250, 'a') + "%06d", std::string("a\0%d", 4),
    };
    for (const std::string& pattern : refused) {
        std::string name = "untouched";
        EXPECT_FALSE(FormatImageName(pattern, 1, &name)) << pattern;
        EXPECT_EQ(name, "untouched");
    }
    std::string name;
    // 255 bytes is the longest name accepted: 256 'a' is refused, and 250 + "%06d" formats to 256
    // bytes and is refused too.
    EXPECT_TRUE(FormatImageName(std::string(255, 'a'), 1, &name));
}

// The unsafe pattern is refused before any formatting, so it shows up as the group's load failure
// with one box.
TEST(PrepareStimuli, AnUnsafePatternIsALoadFailureNotACrash) {
    Prepared f;
    f.Group("a", "%s%n%s.png", 1, 1, "");
    EXPECT_FALSE(PrepareStimuli(f.p));
    const auto boxes = fake::Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, text::kTrialLoadFailed);
}

TEST(FormatImageName, NamesTheRuleARefusedPatternBreaks) {
    const std::pair<std::string, ImageNameRule> cases[] = {
        {std::string("a\0%d", 4), ImageNameRule::NulByte},   {"%d%d", ImageNameRule::OneConversion},
        {"abc%", ImageNameRule::Unfinished},                  {"%l", ImageNameRule::Unfinished},
        {"%s.png", ImageNameRule::NotAnIntegerConversion},    {"%*d", ImageNameRule::NotAnIntegerConversion},
        {"%300d", ImageNameRule::WidthTooLarge},              {"%.300d", ImageNameRule::WidthTooLarge},
        {std::string(256, 'a'), ImageNameRule::NameTooLong},  {std::string(250, 'a') + "%06d", ImageNameRule::NameTooLong},
        {"img%03d.png", ImageNameRule::None},
    };
    for (const auto& [pattern, rule] : cases) {
        std::string name;
        // broken starts at a value other than None, so the "img%03d.png" row passes only if the
        // call writes None.
        ImageNameRule broken = ImageNameRule::OneConversion;
        EXPECT_EQ(FormatImageName(pattern, 1, &name, &broken), rule == ImageNameRule::None) << pattern;
        EXPECT_EQ(broken, rule) << pattern;
    }
}

// The walk reads the fixed images, then the counts step, then each group's names, then the
// practice groups, then only the session images that are set. A step returning false stops the
// walk at once.
TEST(WalkImageLoads, FollowsStartUpsOrderAndStopsWhereAStepSays) {
    Prepared f;
    f.Group("b", "b%d.png", 1, 2, "");
    f.Group("a", "%s", 1, 1, "");
    f.p.setup.practiceGroups.push_back(ImageGroup{"p%d.png", "p", 1, 1, 0, "", nullptr, 0});
    f.p.setup.wrongImagePath = "wrong.png";
    f.p.setup.breakImagePath = "rest.png";
    std::vector<std::string> seen;
    auto names = [&](ImageGroup& group) {
        return WalkGroupImageNames(group, [&](int32_t k, const std::string* name, ImageNameRule broken) {
            seen.push_back(name != nullptr ? *name : group.name + std::to_string(k) + " refused " +
                                                         std::to_string(static_cast<int>(broken)));
            return true;
        });
    };
    auto walk = [&](bool goOn) {
        seen.clear();
        return WalkImageLoads(f.p.setup, ImageLoadSteps{
            [&](const FixedImage& image) { seen.push_back(f.p.setup.*image.path); return true; },
            [&] { seen.push_back("counts refused"); return goOn; },
            names,
            [&](ImageGroup& group) { seen.push_back("practice"); return names(group); },
            [&](const FixedImage& image) { seen.push_back(f.p.setup.*image.path); return true; },
        });
    };
    // The session's images come after every group, only those the setup names.
    EXPECT_TRUE(walk(true));
    // The "%s" group yields no name, only its refusal rule. The walk still goes on to the practice
    // groups because the callback returned true.
    EXPECT_EQ(seen, (std::vector<std::string>{"title.png", "blank.png", "fix.png", "b1.png", "b2.png", "a0 refused 4",
                                              "practice", "p1.png", "wrong.png", "rest.png"}));
    f.p.setup.repeat = -1;
    // With repeat -1 the counts step is reached, and its false return stops the walk before any
    // group name.
    EXPECT_FALSE(walk(false));
    EXPECT_EQ(seen, (std::vector<std::string>{"title.png", "blank.png", "fix.png", "counts refused"}));
    // Practice counts that cannot make their tables are refused the same way.
    f.p.setup.repeat = 1;
    f.p.setup.practiceRepeat = -1;
    EXPECT_FALSE(walk(false));
    EXPECT_EQ(seen.back(), "counts refused");
    // Index 2 is the fix image, third in load order, which ties the table to its warning text.
    EXPECT_EQ(FixedImages()[2].failureText, std::string(text::kFixLoadFailed));
}

}  // namespace
