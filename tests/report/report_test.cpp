// rtpresenter-report's parts: it reads what the program writes, Shift-JIS through its table, and
// numbers formatted the same on every system.
#include <gtest/gtest.h>

#include "report/report.h"
#include "report/result_file.h"
#include "report/statistics.h"
#include "report/text_encoding.h"
#include "results/results.h"
#include "results/timing_log.h"
#include "run/clock.h"
#include "support/test_support.h"

namespace {

// A run as the program holds it, written by the program's own writers and read back.
struct WrittenRun {
    std::string conditions[3] = {"left", "a,b", "\x8F\xF0\x8C\x8F"};  // the last is 条件 in Shift-JIS
    StimulusImage images[3];
    Trial trials[4];
    Presenter p;
    WrittenRun() {
        for (int i = 0; i < 3; ++i) images[i].condition = &conditions[i];
        trials[0] = Trial{&images[0], 0, 431};
        trials[1] = Trial{&images[1], -1, 1500};
        trials[2] = Trial{&images[2], 1, 4294967295u};
        trials[3] = Trial{&images[1], 1, 0};
        p.trials = trials;
        p.trialCount = 4;
        p.setup.label = "x,y";
    }
    ~WrittenRun() { p.trials = nullptr; }
};

TEST(ReportReadsTheProgramsFiles, ResultFileRoundTrip) {
    WrittenRun run;
    std::string written;
    LineWriter out(&written);
    ASSERT_TRUE(WriteResultLines(run.p, out, run.p.trialCount));

    report::ResultFile read;
    std::string error;
    ASSERT_TRUE(report::ReadResultFile(written, &read, &error)) << error;
    EXPECT_EQ(read.label, "x,y");
    ASSERT_EQ(read.trials.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(read.trials[i].number, i + 1);
        EXPECT_EQ(read.trials[i].condition, *run.trials[i].stimulus->condition);
        EXPECT_EQ(read.trials[i].answer, run.trials[i].answer);
        EXPECT_EQ(read.trials[i].rtMs, run.trials[i].rtMs);
    }
    EXPECT_EQ(read.commaTrials, 2u);
    EXPECT_FALSE(read.cutShort);
}

TEST(ReportReadsTheProgramsFiles, TimingLogRoundTrip) {
    WrittenRun run;
    run.p.trialCount = 1;
    ASSERT_TRUE(MakeTimingLog(run.p.timing, 1));
    // A counter in microseconds: title, blank (500 ms asked), fixation (400 ms), stimulus, end.
    g_qpcFrequency = 1000000;
    const int64_t second = 1000000;
    const int64_t onsets[] = {second, 2 * second, 2 * second + second / 2 + second / 1000, 3 * second, 4 * second};
    const int32_t asked[] = {0, 500, 400, 0, 0};
    for (int s = 0; s < 5; ++s) {
        run.p.timing.screens[s].onset = onsets[s];
        run.p.timing.screens[s].requested = onsets[s] - second / 1000;
        run.p.timing.screens[s].askedMs = asked[s];
    }
    std::string text;
    LineWriter out(&text);
    const bool written = WriteTimingLogLines(run.p, out, 1);
    ReleaseTimingLog(run.p.timing);
    InitClock();
    ASSERT_TRUE(written);

    report::TimingFile log;
    std::string error;
    ASSERT_TRUE(report::ReadTimingFile(text, &log, &error)) << error;
    ASSERT_EQ(log.screens.size(), 5u);
    EXPECT_EQ(log.screens[1].kind, report::ScreenKind::Blank);
    EXPECT_EQ(log.screens[1].errorUs, 1000);  // stood 501 ms for 500
    EXPECT_EQ(log.screens[2].kind, report::ScreenKind::Fixation);
    EXPECT_EQ(log.screens[2].errorUs, 99000);  // stood 499 ms for 400
    EXPECT_EQ(log.screens[3].trial, 1);
    EXPECT_EQ(log.screens[3].requestUs, 1000);
    EXPECT_FALSE(log.hasMissed);
    const report::TimingStats stats = report::TimingTable(log);
    EXPECT_EQ(stats.both.screens, 2u);
    EXPECT_EQ(stats.both.within1, 1u);
}

TEST(ShiftJis, TableOfCodePage932) {
    struct Case {
        std::string bytes;
        const char* utf8;
    } cases[] = {
        {"\x82\xA0", "あ"},            // hiragana
        {"\x8F\xF0\x8C\x8F", "条件"},  // kanji
        {"\xB1\xDF", "ｱﾟ"},            // half-width katakana, single bytes
        {"\x81\x5F", "＼"},            // a trail byte below 0x80 that is ASCII's backslash
        {"\x81\x60", "～"},            // Windows' wave dash, U+FF5E
        {"\x87\x40", "①"},            // NEC special characters
        {"\xFA\x40", "ⅰ"},            // IBM extensions
        {"\xF0\x40", "\xEE\x80\x80"},  // user-defined area: U+E000
        {"\xEA\xA4", "熙"},            // the last character of JIS X 0208
        {"a\x82\xA0z", "aあz"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(report::IsValidShiftJis(c.bytes)) << c.utf8;
        EXPECT_EQ(report::ShiftJisToUtf8(c.bytes), c.utf8);
    }
    // Not Shift-JIS: a lone lead byte, a trail byte out of range, a pair without a character,
    // the single bytes Windows maps to private characters.
    for (const std::string bytes : {"\x82", "\x82\x20", "\x85\x40", "\x80", "\xA0", "\xFD"}) {
        EXPECT_FALSE(report::IsValidShiftJis(bytes)) << report::ToDisplay(bytes, report::TextEncoding::Utf8);
    }
}

TEST(ShiftJis, OneReadingForTheRun) {
    const std::string sjis = "\x8F\xF0\x8C\x8F", both = "\xC3\xBD";  // 条件; ﾃｽ in Shift-JIS, ý in UTF-8
    EXPECT_EQ(report::ChooseEncoding(false, true), report::TextEncoding::ShiftJis);
    EXPECT_EQ(report::ChooseEncoding(true, true), report::TextEncoding::Utf8);
    EXPECT_EQ(report::ToDisplay(both, report::TextEncoding::Utf8), "ý");
    EXPECT_EQ(report::ToDisplay(both, report::TextEncoding::ShiftJis), "ﾃｽ");
    EXPECT_EQ(report::ToDisplay(sjis, report::TextEncoding::Utf8), "条件");  // not UTF-8: read as Shift-JIS anyway
    EXPECT_EQ(report::ToDisplay("a\xFF\xFE", report::TextEncoding::Utf8), "a\\xFF\\xFE");
    EXPECT_FALSE(report::IsValidUtf8("\xC0\xAF"));      // overlong
    EXPECT_FALSE(report::IsValidUtf8("\xED\xA0\x80"));  // a surrogate
    EXPECT_EQ(report::DisplayWidth("a条件ｱ"), 6u);
    EXPECT_EQ(report::Shorten("条件条件", 5), "条件…");
}

TEST(Numbers, SummariesAndFormatting) {
    const report::Summary even = report::Summarise({4, 1, 3, 2});
    EXPECT_EQ(even.n, 4u);
    EXPECT_DOUBLE_EQ(even.mean, 2.5);
    EXPECT_DOUBLE_EQ(even.median, 2.5);
    EXPECT_NEAR(even.sd, 1.2909944, 1e-6);  // n - 1
    EXPECT_DOUBLE_EQ(report::Summarise({7}).sd, 0);
    EXPECT_EQ(report::Summarise({}).n, 0u);
    EXPECT_DOUBLE_EQ(report::Quantile({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0.95), 10);
    EXPECT_DOUBLE_EQ(report::Quantile({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0.5), 5);
    const struct {
        double value;
        int decimals;
        const char* text;
    } fixed[] = {{466.66666, 1, "466.7"}, {0.125, 2, "0.13"}, {-0.004, 2, "0.00"}, {1e6, 0, "1000000"}, {-2.5, 1, "-2.5"}};
    for (const auto& f : fixed) EXPECT_EQ(report::Fixed(f.value, f.decimals), f.text);
    EXPECT_EQ(report::Percent(2, 3), "67%");
    EXPECT_EQ(report::Percent(199, 200), "99.5%");  // never rounded up to 100% while one is missing
    EXPECT_EQ(report::Percent(0, 0), "-");
}

TEST(ResultFileReader, LinesAndHeaders) {
    report::ResultFile read;
    std::string error;
    EXPECT_TRUE(report::ReadResultFile("\xEF\xBB\xBFnum,,ans(L:0 R:1),rt\n1,,0,5,\n\n2,,1,6,\n", &read, &error)) << error;
    EXPECT_TRUE(read.byteOrderMark);
    EXPECT_EQ(read.trials.size(), 2u);
    EXPECT_EQ(read.trials[0].condition, "");
    for (const char* bad : {"", "num,a,ans(L:0 R:1)\r\n", "trial,screen\r\n", "num,,ans(L:0 R:1),rt\r\n1,,0,5\r\n2,,0,5,\r\n",
                            "num,,ans(L:0 R:1),rt\r\n1,,0,4294967296,\r\n", "num,,ans(L:0 R:1),rt\r\n1,,+1,5,\r\n"}) {
        EXPECT_FALSE(report::ReadResultFile(bad, &read, &error)) << bad;
        EXPECT_FALSE(error.empty());
    }
    EXPECT_EQ(report::DateOfName("result20240315_0930_05_2.csv"), "2024-03-15 09:30:05");
    EXPECT_EQ(report::DateOfName("p07.csv"), "");
    EXPECT_EQ(report::TimingNameFor("result20240315_0930_05_2.csv"), "timing20240315_0930_05_2.csv");
}

}  // namespace
