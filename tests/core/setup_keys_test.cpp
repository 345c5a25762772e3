// The setup keys: token counts, bottom-to-top order, number conversion and the stimulus rectangle.
#include <gtest/gtest.h>

#include <climits>

#include "setup/setup_keys.h"
#include "support/test_support.h"

namespace {

// Turns setup text into token lines through AppendSetupLines, the same splitting the file reader
// uses. Each test can then hand the lines straight to ApplySetupLines without touching the disk.
std::vector<TokenLine> Read(const std::string& text) {
    std::vector<TokenLine> lines;
    AppendSetupLines(text.data(), text.size(), lines);
    return lines;
}

// A Presenter as start-up leaves it before the setup: client area, defaults.
struct Fresh {
    Presenter p;
    // The width and height also serve as the image size, and stimulusRect starts as the whole
    // client area. Tests that expect no recomputation check that this starting rectangle is still
    // there afterwards.
    explicit Fresh(int32_t width = 1920, int32_t height = 1080) {
        p.clientRect = plat::Rect{0, 0, width, height};
        p.imageWidth = width;
        p.imageHeight = height;
        p.stimulusRect = p.clientRect;
    }
};

// A six-token imageGroup line. ApplySetupLines refuses any setup without an accepted group, so
// tests of other keys append this line to get a true result.
const char* kGroup = "imageGroup g p%d.png 1 2 L\n";

// Each case traces one conversion rule: an optional single sign, digits up to the first non-digit,
// 0 when no digit follows the sign, and saturation at the int32 limits instead of wrapping. So
// "2147483648" and twenty nines both give INT32_MAX. Leading zeros are plain digits ("007" is 7),
// and "+-3" is 0 because only one sign is read.
TEST(ParseSetupNumber, ConvertsLikeTheSetupFormatSays) {
    const std::pair<std::string, int32_t> cases[] = {
        {"500", 500},         {"-5", -5},          {"+7", 7},
        {"500ms", 500},       {"word", 0},         {"", 0},
        {"-", 0},             {"+-3", 0},          {"007", 7},
        {"2147483647", INT32_MAX}, {"2147483648", INT32_MAX}, {"99999999999999999999", INT32_MAX},
        {"-2147483648", INT32_MIN}, {"-2147483649", INT32_MIN}, {"-99999999999999999999", INT32_MIN},
        {"12a34", 12},        {"\x82\x4F", 0},
    };
    // Streaming the token into the failure message shows which case broke, since all cases share
    // one assertion.
    for (const auto& [token, expected] : cases) EXPECT_EQ(ParseSetupNumber(token), expected) << "token " << token;
}

// Checks the constructor's values alone, with no lines applied. These are the baseline that the
// tests of ignored lines compare against.
TEST(ApplySetup, FreshSetupHasTheDocumentedDefaults) {
    ::Setup setup;
    EXPECT_TRUE(setup.titleImagePath.empty() && setup.blankImagePath.empty() && setup.fixImagePath.empty());
    EXPECT_TRUE(setup.label.empty() && setup.groups.empty() && setup.fixMs.empty());
    EXPECT_EQ(setup.shuffle, 1);
    EXPECT_EQ(setup.repeat, 1);
    EXPECT_EQ(setup.blankMs, 1000);
    EXPECT_EQ(setup.limitMs, 0);
    EXPECT_EQ(setup.timingLog, 0);
    EXPECT_EQ(setup.syncToRefresh, 0);
    EXPECT_EQ(setup.saveOnEscape, 0);
    EXPECT_EQ(setup.imageDC, nullptr);
    EXPECT_EQ(setup.titleBitmap, nullptr);
    // The session's keys are all off.
    EXPECT_EQ(setup.askParticipant, 0);
    EXPECT_TRUE(setup.practiceGroups.empty());
    EXPECT_EQ(setup.practiceCriterion, 0);
    EXPECT_EQ(setup.feedback, 0);
    EXPECT_EQ(setup.breakEvery, 0);
    EXPECT_TRUE(setup.correctImagePath.empty() && setup.wrongImagePath.empty() && setup.slowImagePath.empty() &&
                setup.breakImagePath.empty());
}

// textColor applies the byte rule to a colour: 256 keeps its low byte 0 and -1 becomes 255, giving
// {255, 0, 255}. The key also sets textColorSet.
TEST(ApplySetup, TheSessionsKeysFillTheirFields) {
    Fresh f;
    ASSERT_TRUE(ApplySetupLines(f.p, Read(std::string("askParticipant 1\npracticeGroup p P%d.bmp 1 4 R easy\n"
                                                      "practiceGroup q Q%d.bmp 0 -1 L\npracticeRepeat 2\n"
                                                      "practiceCriterion 80\npracticeMaxRounds 5\nfeedback 1\n"
                                                      "feedbackms 750\ncorrectImage ok.png\nwrongImage no.png\n"
                                                      "slowImage late.png\nbreakEvery 40\nbreakImage rest.png\n"
                                                      "textColor 255 256 -1\n") + kGroup)));
    const ::Setup& s = f.p.setup;
    EXPECT_EQ(s.askParticipant, 1);
    ASSERT_EQ(s.practiceGroups.size(), 2u);
    // Kept bottom line first, as imageGroup lines are; the main groups are not touched.
    EXPECT_EQ(s.practiceGroups[0].name, "q");
    EXPECT_EQ(s.practiceGroups[1].pattern, "P%d.bmp");
    // The practice line's side "R" gives 1, and its sixth token "easy" becomes the condition, as
    // for imageGroup.
    EXPECT_EQ(s.practiceGroups[1].side, 1);
    EXPECT_EQ(s.practiceGroups[1].condition, "easy");
    EXPECT_EQ(s.groups.size(), 1u);
    EXPECT_EQ(s.practiceRepeat, 2);
    EXPECT_EQ(s.practiceCriterion, 80);
    EXPECT_EQ(s.practiceMaxRounds, 5);
    EXPECT_EQ(s.feedback, 1);
    EXPECT_EQ(s.feedbackMs, 750);
    EXPECT_EQ(s.correctImagePath, "ok.png");
    EXPECT_EQ(s.wrongImagePath, "no.png");
    EXPECT_EQ(s.slowImagePath, "late.png");
    EXPECT_EQ(s.breakEvery, 40);
    EXPECT_EQ(s.breakImagePath, "rest.png");
    EXPECT_TRUE(f.p.textColorSet);
    EXPECT_EQ(f.p.textColor, (plat::Color{255, 0, 255}));
}

TEST(ApplySetup, EveryKeyFillsItsField) {
    Fresh f;
    // The pairs timingLog 1/0, syncToRefresh 1/0 and saveOnEscape 1/0 each put 1 on the higher
    // line, so the checks for 1 below show that the topmost line wins. The imageGroup line's words
    // after its condition are disregarded.
    ASSERT_TRUE(ApplySetupLines(f.p, Read("topImage title.png\nblankImage blank.png\nfixImage fix.png\n"
                                          "label cond\nimageGroup left L%02d.bmp 3 5 L easy extra words\n"
                                          "shuffle 0\nrepeat 4\nblankms 800\nfixms 400 600\nlimitms 1500\n"
                                          "bgColor 10 20 30\nimageSize 400 300\ntimingLog 1\ntimingLog 0\n"
                                          "syncToRefresh 1\nsyncToRefresh 0\nsaveOnEscape 1\nsaveOnEscape 0\n")));
    const ::Setup& s = f.p.setup;
    EXPECT_EQ(s.titleImagePath, "title.png");
    EXPECT_EQ(s.blankImagePath, "blank.png");
    EXPECT_EQ(s.fixImagePath, "fix.png");
    EXPECT_EQ(s.label, "cond");
    ASSERT_EQ(s.groups.size(), 1u);
    EXPECT_EQ(s.groups[0].name, "left");
    EXPECT_EQ(s.groups[0].pattern, "L%02d.bmp");
    EXPECT_EQ(s.groups[0].first, 3);
    EXPECT_EQ(s.groups[0].last, 5);
    // Side "L" gives 0.
    EXPECT_EQ(s.groups[0].side, 0);
    EXPECT_EQ(s.groups[0].condition, "easy");
    EXPECT_EQ(s.groups[0].images, nullptr);
    EXPECT_EQ(s.groups[0].imageCount, 0);
    EXPECT_EQ(s.shuffle, 0);
    EXPECT_EQ(s.repeat, 4);
    EXPECT_EQ(s.blankMs, 800);
    // fixms keeps every value of its line, in line order.
    EXPECT_EQ(s.fixMs, (std::vector<int32_t>{400, 600}));
    EXPECT_EQ(s.limitMs, 1500);
    EXPECT_EQ(s.timingLog, 1);  // the topmost of its lines
    EXPECT_EQ(s.syncToRefresh, 1);
    EXPECT_EQ(s.saveOnEscape, 1);
    EXPECT_EQ(f.p.bgColor, (plat::Color{10, 20, 30}));
    EXPECT_EQ(f.p.imageWidth, 400);
    EXPECT_EQ(f.p.imageHeight, 300);
    // With a 1920 by 1080 client and imageSize 400 300 the rectangle is centred: left (1920-400)/2
    // = 760, right (1920+400)/2 = 1160, top (1080-300)/2 = 390, bottom (1080+300)/2 = 690.
    EXPECT_EQ(f.p.stimulusRect.left, 760);
    EXPECT_EQ(f.p.stimulusRect.top, 390);
    EXPECT_EQ(f.p.stimulusRect.right, 1160);
    EXPECT_EQ(f.p.stimulusRect.bottom, 690);
}

TEST(ApplySetup, LinesWithWrongCountsOrUnknownKeysChangeNothing) {
    // Each entry has either a wrong token count or a key spelt differently from the table. Lookup
    // is case-sensitive, a trailing colon makes a different key, and a line of only blanks has no
    // key at all.
    const char* ignored[] = {
        "imageGroup g p%d.png 1 2\n",   // five tokens
        "topImage my title.png\n",      // a path with a blank
        "label two words\n",
        "bgColor 1 2\n",
        "bgColor 1 2 3 4\n",
        "imageSize 400\n",
        "imageSize 1 2 3\n",
        "repeat\n",
        "repeat 2 3\n",
        "fixms\n",
        "TopImage t.png\n",
        "topimage t.png\n",
        "topImage: t.png\n",
        "   \t \n",
        "shuffle 0 0\n",
        "timingLog 1 1\n",
        "timinglog 1\n",
        "syncToRefresh 1 1\n",
        "synctorefresh 1\n",
        "saveOnEscape 1 1\n",
        "saveonescape 1\n",
    };
    // A new presenter per entry keeps one ignored line from masking another's effect. kGroup is
    // appended so the result is true and only the fields show whether the line did anything.
    for (const char* line : ignored) {
        Fresh f;
        const bool accepted = ApplySetupLines(f.p, Read(std::string(line) + kGroup));
        EXPECT_TRUE(accepted) << line;
        const ::Setup& s = f.p.setup;
        EXPECT_EQ(s.groups.size(), 1u) << line;
        EXPECT_TRUE(s.titleImagePath.empty() && s.label.empty() && s.fixMs.empty()) << line;
        EXPECT_EQ(s.repeat, 1) << line;
        EXPECT_EQ(s.shuffle, 1) << line;
        EXPECT_EQ(s.timingLog, 0) << line;
        EXPECT_EQ(s.syncToRefresh, 0) << line;
        EXPECT_EQ(s.saveOnEscape, 0) << line;
        EXPECT_EQ(f.p.bgColor, (plat::Color{0, 0, 0})) << line;
        EXPECT_EQ(f.p.imageWidth, 1920) << line;
    }
}

TEST(ApplySetup, WalksFromTheBottomLineToTheTop) {
    Fresh f;
    // repeat appears twice, and the top "repeat 3" is applied last, so it wins. imageGroup and
    // fixms append instead, so the groups come out G3, G2, G1, and fixMs gets the bottom line's
    // 700 before the top line's 500 600. The side "X" does not stop G3 from being accepted.
    ASSERT_TRUE(ApplySetupLines(f.p, Read("repeat 3\nimageGroup G1 a 1 1 L\nfixms 500 600\n"
                                          "imageGroup G2 b 1 1 R\nrepeat 5\nfixms 700\nimageGroup G3 c 1 1 X\n")));
    const ::Setup& s = f.p.setup;
    EXPECT_EQ(s.repeat, 3);
    ASSERT_EQ(s.groups.size(), 3u);
    EXPECT_EQ(s.groups[0].name, "G3");
    EXPECT_EQ(s.groups[1].name, "G2");
    EXPECT_EQ(s.groups[2].name, "G1");
    EXPECT_EQ(s.fixMs, (std::vector<int32_t>{700, 500, 600}));
}

TEST(ApplySetup, ImageGroupFieldsFromTheLineAlone) {
    Fresh f;
    // The side comes from the sixth token: "R" gives 1, "Left" gives 0 like "L", and "right" gives
    // -1, so case matters. first and last are read as numbers with no range check between them, so
    // "x" and "y" become 0. A group line with exactly six tokens gets an empty condition.
    ASSERT_TRUE(ApplySetupLines(f.p, Read("imageGroup a p 1 0 Left\nimageGroup b p 5 2 R c1 c2\n"
                                          "imageGroup c p x y right\n")));
    const auto& g = f.p.setup.groups;  // bottom line first
    EXPECT_EQ(g[0].side, -1);  // lower-case r
    EXPECT_EQ(g[0].first, 0);
    EXPECT_EQ(g[0].last, 0);
    EXPECT_EQ(g[1].side, 1);
    EXPECT_EQ(g[1].first, 5);  // first above last is accepted here
    EXPECT_EQ(g[1].condition, "c1");
    EXPECT_EQ(g[2].side, 0);
    EXPECT_EQ(g[2].condition, "");
}

TEST(ApplySetup, EightBitFieldsKeepTheLowByte) {
    Fresh f;
    // The bytes are 256 to 0, -1 to 255, and 300 to 44 (300 - 256). shuffle 257 keeps its low byte
    // 1.
    ASSERT_TRUE(ApplySetupLines(f.p, Read(std::string("bgColor 256 -1 300\nshuffle 257\n") + kGroup)));
    EXPECT_EQ(f.p.bgColor, (plat::Color{0, 255, 44}));
    EXPECT_EQ(f.p.setup.shuffle, 1);
    Fresh g;
    ApplySetupLines(g.p, Read(std::string("shuffle 2\n") + kGroup));
    // shuffle 2 stays 2, so the field holds a byte rather than a yes/no flag.
    EXPECT_EQ(g.p.setup.shuffle, 2);
}

TEST(ApplySetup, WithoutAnAcceptedGroupTheSetupIsRefusedButOtherKeysStay) {
    Fresh f;
    f.p.stimulusRect = plat::Rect{1, 2, 3, 4};
    // The only imageGroup line has five tokens, so no group is accepted and the result is false.
    // blankms is still applied, but the imageSize rectangle is never computed, as the surviving
    // {1, 2, 3, 4} shows.
    EXPECT_FALSE(ApplySetupLines(f.p, Read("blankms 300\nimageSize 10 10\nimageGroup g p 1 2\n")));
    EXPECT_EQ(f.p.setup.blankMs, 300);
    EXPECT_EQ(f.p.stimulusRect.left, 1);  // not computed
    EXPECT_EQ(f.p.stimulusRect.bottom, 4);
}

TEST(ApplySetup, MissingFileIsRefused) {
    testing_support::ScratchDirectory scratch;
    Fresh f;
    // The scratch directory holds no setup.txt, so ApplySetup has nothing to read and returns
    // false.
    EXPECT_FALSE(ApplySetup(f.p));
}

TEST(ApplySetup, ReadsSetupTxtFromTheWorkingDirectory) {
    testing_support::ScratchDirectory scratch;
    // CRLF line endings still give an accepted group and blankms 250.
    testing_support::WriteBytes("setup.txt", "imageGroup g p%d.png 1 2 L\r\nblankms 250\r\n");
    Fresh f;
    ASSERT_TRUE(ApplySetup(f.p));
    EXPECT_EQ(f.p.setup.blankMs, 250);
    // Without imageSize the image area is the whole client area.
    EXPECT_EQ(f.p.stimulusRect.left, 0);
    EXPECT_EQ(f.p.stimulusRect.right, 1920);
    EXPECT_EQ(f.p.stimulusRect.bottom, 1080);
}

TEST(ApplySetup, StimulusRectIsCentredWithDivisionTowardZero) {
    struct Case {
        // left is (clientWidth - imageWidth) / 2 and right is (clientWidth + imageWidth) / 2, each
        // truncated toward zero, so an odd difference makes the width one less than imageSize. For
        // example, 100 and 103 give -1 and 101. Zero and negative sizes are not rejected: -20
        // gives left 60, which is greater than right 40.
        int32_t clientWidth, imageWidth, left, right;
    } cases[] = {
        {1920, 400, 760, 1160},
        {1023, 100, 461, 561},
        {100, 103, -1, 101},  // -3 / 2 is -1
        {100, 0, 50, 50},
        {0, 5, -2, 2},
        {100, -20, 60, 40},
    };
    for (const Case& c : cases) {
        // Client height 600 with image height 100 gives top (600-100)/2 = 250 and bottom
        // (600+100)/2 = 350 in every case.
        Fresh f(c.clientWidth, 600);
        ApplySetupLines(f.p, Read("imageSize " + std::to_string(c.imageWidth) + " 100\n" + kGroup));
        EXPECT_EQ(f.p.stimulusRect.left, c.left) << c.clientWidth << " " << c.imageWidth;
        EXPECT_EQ(f.p.stimulusRect.right, c.right) << c.clientWidth << " " << c.imageWidth;
        EXPECT_EQ(f.p.stimulusRect.top, 250);
        EXPECT_EQ(f.p.stimulusRect.bottom, 350);
    }
}

TEST(ApplySetup, HugeImageSizesDoNotOverflow) {
    Fresh f;
    // The values sit at the int32 limits, so 1920 + 2147483647 for the right edge and 1080 -
    // (-2147483648) for the top both leave the int32 range. The expected left is built with
    // unsigned arithmetic, which wraps by definition.
    ASSERT_TRUE(ApplySetupLines(f.p, Read(std::string("imageSize 2147483647 -2147483648\n") + kGroup)));
    // The 32-bit sums wrap; the point is a defined result, not a crash.
    EXPECT_EQ(f.p.stimulusRect.left, static_cast<int32_t>(1920u - 2147483647u) / 2);
}

// ReadSetupNumber gives the same value as ParseSetupNumber plus three flags. notANumber is set
// when no digit follows the optional sign, trailingText when characters follow the digits, and
// clamped when the digits exceed the int32 range. "99999999999ms" sets both of the last two.
TEST(ReadSetupNumber, SaysWhatTheReadingMadeOfTheToken) {
    struct Case {
        const char* token;
        int32_t value;
        bool notANumber, trailingText, clamped;
    } cases[] = {
        {"500", 500, false, false, false},          {"-2147483648", INT32_MIN, false, false, false},
        {"word", 0, true, false, false},            {"-", 0, true, false, false},
        {"500ms", 500, false, true, false},         {"12a34", 12, false, true, false},
        {"2147483648", INT32_MAX, false, false, true}, {"-2147483649", INT32_MIN, false, false, true},
        {"99999999999ms", INT32_MAX, false, true, true},
    };
    for (const Case& c : cases) {
        const SetupNumber number = ReadSetupNumber(c.token);
        EXPECT_EQ(number.value, c.value) << c.token;
        // Ties the two readers together: each case must agree with ParseSetupNumber's value.
        EXPECT_EQ(number.value, ParseSetupNumber(c.token)) << c.token;
        EXPECT_EQ(number.notANumber, c.notANumber) << c.token;
        EXPECT_EQ(number.trailingText, c.trailingText) << c.token;
        EXPECT_EQ(number.clamped, c.clamped) << c.token;
    }
}

TEST(ApplySetup, OutcomesNameTheKeyAndTheLineWhoseValueWon) {
    Fresh f;
    const std::vector<TokenLine> lines = Read("repeat 3\nblankMs 5\nrepeat 4\nfixms 1\nrepeat 5\nrepeat 6 7\n"
                                              "   \nfixms 2\nimageGroup g p 1 2 L\nimageGroup h p 1 2\n");
    std::vector<SetupLineOutcome> outcomes;
    ASSERT_TRUE(ApplySetupLines(f.p, lines, &outcomes));
    ASSERT_EQ(outcomes.size(), lines.size());
    const SetupKey* repeat = FindSetupKey("repeat");
    ASSERT_NE(repeat, nullptr);
    // The top-most repeat wins; both lower ones name it, not their neighbour.
    EXPECT_TRUE(outcomes[0].applied);
    // SIZE_MAX in replacedBy marks a line whose value is not overwritten; a replaced line holds
    // the index of the winning line.
    EXPECT_EQ(outcomes[0].replacedBy, SIZE_MAX);
    EXPECT_EQ(outcomes[2].replacedBy, 0u);
    EXPECT_EQ(outcomes[4].replacedBy, 0u);
    EXPECT_EQ(outcomes[0].key, repeat);
    // Unknown key, wrong count, no tokens.
    EXPECT_EQ(outcomes[1].key, nullptr);
    // A known key with a wrong token count still names its key, but the line is not applied.
    EXPECT_EQ(outcomes[5].key, repeat);
    EXPECT_FALSE(outcomes[5].applied);
    EXPECT_EQ(outcomes[6].key, nullptr);
    // Appending keys: every accepted line counts.
    for (size_t i : {3u, 7u, 8u}) {
        EXPECT_TRUE(outcomes[i].applied) << i;
        EXPECT_EQ(outcomes[i].replacedBy, SIZE_MAX) << i;
    }
    EXPECT_FALSE(outcomes[9].applied);
    EXPECT_EQ(f.p.setup.repeat, 3);
}

TEST(SetupKeys, TableGivesTheCountsAndValueKindsOfEachKey) {
    struct Case {
        const char* name;
        // Counts include the key token itself, and tooFew is one below least. Value kinds are
        // indexed the same way, so position 1 is the first value after the key.
        size_t tooFew, least, most;  // most 0: no upper limit
        SetupValueKind first, sixth;
    } cases[] = {
        {"topImage", 1, 2, 2, SetupValueKind::Text, SetupValueKind::Disregarded},
        {"imageGroup", 5, 6, 0, SetupValueKind::Text, SetupValueKind::Text},
        {"shuffle", 1, 2, 2, SetupValueKind::Byte, SetupValueKind::Disregarded},
        {"fixms", 1, 2, 0, SetupValueKind::Number, SetupValueKind::Number},
        {"bgColor", 3, 4, 4, SetupValueKind::Byte, SetupValueKind::Disregarded},
        {"imageSize", 2, 3, 3, SetupValueKind::Number, SetupValueKind::Disregarded},
        {"timingLog", 1, 2, 2, SetupValueKind::Number, SetupValueKind::Disregarded},
        {"syncToRefresh", 1, 2, 2, SetupValueKind::Number, SetupValueKind::Disregarded},
        {"markerPort", 1, 2, 2, SetupValueKind::Text, SetupValueKind::Disregarded},
        {"markerBaud", 1, 2, 2, SetupValueKind::Number, SetupValueKind::Disregarded},
        {"markerPulsems", 1, 2, 2, SetupValueKind::Number, SetupValueKind::Disregarded},
        {"markerCode", 2, 3, 3, SetupValueKind::Text, SetupValueKind::Disregarded},
        {"markerGroup", 2, 3, 3, SetupValueKind::Text, SetupValueKind::Disregarded},
        {"saveOnEscape", 1, 2, 2, SetupValueKind::Number, SetupValueKind::Disregarded},
        {"askParticipant", 1, 2, 2, SetupValueKind::Number, SetupValueKind::Disregarded},
        {"practiceGroup", 5, 6, 0, SetupValueKind::Text, SetupValueKind::Text},
        {"practiceCriterion", 1, 2, 2, SetupValueKind::Number, SetupValueKind::Disregarded},
        {"feedbackms", 1, 2, 2, SetupValueKind::Number, SetupValueKind::Disregarded},
        {"slowImage", 1, 2, 2, SetupValueKind::Text, SetupValueKind::Disregarded},
        {"textColor", 3, 4, 4, SetupValueKind::Byte, SetupValueKind::Disregarded},
    };
    // The twelve of every setup, timingLog, syncToRefresh, saveOnEscape, the session's thirteen and the five of the markers.
    EXPECT_EQ(SetupKeys().size(), 33u);
    // Key lookup is case-sensitive, so the lower-case spelling finds nothing.
    EXPECT_EQ(FindSetupKey("imagegroup"), nullptr);
    for (const Case& c : cases) {
        const SetupKey* key = FindSetupKey(c.name);
        ASSERT_NE(key, nullptr) << c.name;
        EXPECT_FALSE(AcceptsTokenCount(*key, c.tooFew)) << c.name;
        EXPECT_TRUE(AcceptsTokenCount(*key, c.least)) << c.name;
        // A key without an upper limit must still accept 40 tokens; any other key must refuse most
        // + 1.
        EXPECT_EQ(AcceptsTokenCount(*key, c.most == 0 ? 40 : c.most + 1), c.most == 0) << c.name;
        EXPECT_EQ(SetupValueKindAt(*key, 1), c.first) << c.name;
        EXPECT_EQ(SetupValueKindAt(*key, 6), c.sixth) << c.name;
    }
    // Position 5 of both group keys is the side letter, read as Side rather than Text.
    EXPECT_EQ(SetupValueKindAt(*FindSetupKey("imageGroup"), 5), SetupValueKind::Side);
    EXPECT_EQ(SetupValueKindAt(*FindSetupKey("practiceGroup"), 5), SetupValueKind::Side);
    EXPECT_EQ(SetupValueKindAt(*FindSetupKey("imageGroup"), 7), SetupValueKind::Disregarded);
    // markerCode's first value is the event name, read as Text, and its second is the code, read
    // as a Number.
    EXPECT_EQ(SetupValueKindAt(*FindSetupKey("markerCode"), 2), SetupValueKind::Number);
}

// markerCode and markerGroup stand on several lines, one setting per first value: of two lines for
// the same event or group the one nearer the top wins and the other is replaced; lines for others
// all count. An event the program does not have changes nothing.
TEST(ApplySetup, MarkerCodesAreOneSettingPerEventOrGroup) {
    Fresh f;
    // kGroup comes first, so the marker lines start at index 1, and the remaining indices follow
    // the line order.
    const std::vector<TokenLine> lines = Read(std::string(kGroup) +
                                              "markerCode stimulus 5\nmarkerGroup faces 11\nmarkerCode title 1\n"
                                              "markerCode stimulus 6\nmarkerGroup faces 12\nmarkerGroup cars 13\n"
                                              "markerCode blink 9\nmarkerCode end\nmarkerPort /dev/ttyUSB0\n"
                                              "markerBaud 9600\nmarkerPulsems 0\n");
    std::vector<SetupLineOutcome> outcomes;
    ASSERT_TRUE(ApplySetupLines(f.p, lines, &outcomes));
    const ::Setup& setup = f.p.setup;
    EXPECT_EQ(setup.markerCodes[static_cast<int32_t>(MarkerEvent::Stimulus)], 5);
    EXPECT_EQ(setup.markerCodes[static_cast<int32_t>(MarkerEvent::Title)], 1);
    EXPECT_EQ(setup.markerCodes[static_cast<int32_t>(MarkerEvent::End)], 0);  // two values are needed
    const size_t replacedBy[] = {SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX, 1, 2, SIZE_MAX, SIZE_MAX};
    for (size_t i = 1; i <= 7; ++i) {
        EXPECT_TRUE(outcomes[i].applied) << i;
        EXPECT_EQ(outcomes[i].replacedBy, replacedBy[i]) << i;
    }
    EXPECT_FALSE(outcomes[8].applied);
    ASSERT_EQ(setup.markerGroups.size(), 3u);  // bottom line first: the top one is applied last
    // The replaced faces 12 line still adds an entry; the top faces line sits last, with code 11.
    EXPECT_EQ(setup.markerGroups.back().name, "faces");
    EXPECT_EQ(setup.markerGroups.back().code, 11);
    EXPECT_EQ(setup.markerPort, "/dev/ttyUSB0");
    EXPECT_EQ(setup.markerBaud, 9600);
    // markerPulsems 0 is kept as given rather than replaced by the default 10.
    EXPECT_EQ(setup.markerPulseMs, 0);
    // Off by default.
    Fresh plain;
    ASSERT_TRUE(ApplySetupLines(plain.p, Read(kGroup)));
    EXPECT_EQ(plain.p.setup.markerPort, "");
    // With no marker lines the port is empty, the baud rate is 115200, the pulse is 10, and every
    // event code is 0.
    EXPECT_EQ(plain.p.setup.markerBaud, 115200);
    EXPECT_EQ(plain.p.setup.markerPulseMs, 10);
    for (int32_t code : plain.p.setup.markerCodes) EXPECT_EQ(code, 0);
}

}  // namespace
