// rtpresenter-report's parts: it reads what the program writes, Shift-JIS through its table, and
// numbers formatted the same on every system.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "report/report.h"
#include "report/result_file.h"
#include "report/run_setup.h"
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

// The run's timing log written by the program's writer into the working directory and read
// back by the report; the log's storage is released either way.
testing::AssertionResult WriteAndReadTimingLog(WrittenRun& run, report::TimingFile* log) {
    std::string text;
    LineWriter out(&text);
    const bool written = WriteTimingLogLines(run.p, out, run.p.trialCount);
    ReleaseTimingLog(run.p.timing);
    if (!written) return testing::AssertionFailure() << "the timing log not written";
    std::string error;
    if (!report::ReadTimingFile(text, log, &error)) {
        return testing::AssertionFailure() << "the report refused the log: " << error;
    }
    return testing::AssertionSuccess();
}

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
    run.p.timing.frequency = 1000000;
    const int64_t second = 1000000;
    const int64_t onsets[] = {second, 2 * second, 2 * second + second / 2 + second / 1000, 3 * second, 4 * second};
    const int32_t asked[] = {0, 500, 400, 0, 0};
    for (int s = 0; s < 5; ++s) {
        run.p.timing.screens[s].onset = onsets[s];
        run.p.timing.screens[s].requested = onsets[s] - second / 1000;
        run.p.timing.screens[s].askedMs = asked[s];
    }
    report::TimingFile log;
    ASSERT_TRUE(WriteAndReadTimingLog(run, &log));
    ASSERT_EQ(log.screens.size(), 5u);
    EXPECT_EQ(log.screens[1].kind, report::ScreenKind::Blank);
    EXPECT_EQ(log.screens[1].errorUs, 1000);  // stood 501 ms for 500
    EXPECT_EQ(log.screens[2].kind, report::ScreenKind::Fixation);
    EXPECT_EQ(log.screens[2].errorUs, 99000);  // stood 499 ms for 400
    EXPECT_EQ(log.screens[3].trial, 1);
    EXPECT_EQ(log.screens[3].requestUs, 1000);
    EXPECT_FALSE(log.hasMissed);
    EXPECT_FALSE(log.hasRefresh);
    const report::TimingStats stats = report::TimingTable(log);
    EXPECT_EQ(stats.both.screens, 2u);
    EXPECT_EQ(stats.both.within1, 1u);
}

// Runs with syncToRefresh 1 as the program writes their logs: the report finds the frame columns
// and the note by the names the program gives them, and judges each screen by its own line.
TEST(ReportReadsTheProgramsFiles, LockedTimingLogRoundTrip) {
    // Title, blank of 125 ms (8 frames, 133.3 ms), fixation of 250 ms (15 frames; it came one
    // frame late, so the blank stood 9), stimulus, end; onsets at their vblanks, at 60 Hz.
    const uint64_t vblanks[] = {1000, 1030, 1039, 1054, 1080};
    const int32_t asked[] = {0, 125, 250, 0, 0}, frames[] = {0, 8, 15, 0, 0};
    const uint64_t missed[] = {0, 0, 1, 0, 0};
    const struct Case {
        const char* what;
        plat::RefreshSource source;
        int32_t unlockedFrom;
        size_t lockedScreens, byFrames, exact;
        bool lost;
        const char* why;  // the note as the report reads it back
    } cases[] = {
        {"locked throughout", plat::RefreshSource::Present, -1, 5, 2, 1, false, ""},
        // The fixation's end was the stimulus's unlocked onset: it is judged by ms.
        {"lost at the stimulus", plat::RefreshSource::Present, 3, 3, 1, 0, true, "the display stopped; no vblanks"},
        {"never locked", plat::RefreshSource::NoTiming, -1, 0, 0, 0, false, "the display stopped; no vblanks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::ScratchDirectory scratch;
        WrittenRun run;
        run.p.trialCount = 1;
        run.p.setup.syncToRefresh = 1;
        run.p.refreshSource = c.source;
        run.p.refreshWhy = "the display stopped, no vblanks";  // the writer keeps the note one field
        ASSERT_TRUE(MakeTimingLog(run.p.timing, 1));
        run.p.timing.frequency = 1000000;
        run.p.timing.periodUs = 1e6 / 60;
        run.p.timing.unlockedFrom = c.unlockedFrom;
        for (int s = 0; s < 5; ++s) {
            ScreenTiming& screen = run.p.timing.screens[s];
            screen.onset = 5000000 + std::llround((vblanks[s] - 1000) * run.p.timing.periodUs);
            screen.requested = screen.onset - 2000;
            screen.askedMs = asked[s];
            screen.vblank = vblanks[s];
            screen.framesAsked = frames[s];
            screen.framesMissed = missed[s];
        }
        report::TimingFile log;
        ASSERT_TRUE(WriteAndReadTimingLog(run, &log));
        ASSERT_EQ(log.screens.size(), 5u);
        EXPECT_TRUE(log.hasRefresh);
        EXPECT_TRUE(log.hasMissed);
        const report::TimingStats stats = report::TimingTable(log);
        EXPECT_EQ(stats.lockedScreens, c.lockedScreens);
        EXPECT_EQ(stats.both.byFrames, c.byFrames);
        EXPECT_EQ(stats.both.exact, c.exact);
        EXPECT_EQ(stats.lostLock, c.lost);
        EXPECT_EQ(stats.unlockedWhy, c.why);
        EXPECT_EQ(stats.requestLeftOut, c.lockedScreens);
        EXPECT_EQ(stats.requestMs.n, 5 - c.lockedScreens);
        if (c.unlockedFrom < 0 && c.lockedScreens > 0) {
            EXPECT_EQ(log.screens[1].framesAsked, 8);
            EXPECT_EQ(log.screens[1].framesShown, 9);
            EXPECT_EQ(log.screens[2].framesMissed, 1);
            EXPECT_EQ(log.screens[2].periodNs, 16666667);
            EXPECT_EQ(stats.fixation.within1, 1u);  // 250 ms against 15 frames, not 8.3 ms off
            EXPECT_NEAR(stats.blank.errorMs.max, 1e3 / 60, 0.01);
            EXPECT_NEAR(stats.blank.askedErrorMs.max, 150 - 125, 0.01);
            EXPECT_EQ(stats.missedFrames, 1);
        }
        if (c.lost) {
            EXPECT_EQ(stats.lostAtTrial, 1);
            EXPECT_EQ(stats.lostAtScreen, report::ScreenKind::Stimulus);
        }
    }
}

// Each blank and fixation screen by its own line: the 125 ms at 60 Hz and 2000 ms at
// 59.94 Hz stand exactly their frames; a line that is not locked, or lacks a frame column, by ms.
TEST(LockedRuns, EachScreenJudgedByItsLine) {
    struct Case {
        const char* what;
        const char* line;  // after "trial,screen,asked_ms,onset_us,shown_us,error_us,request_to_onset_us,"
        bool byFrames, exact;
        double errorMs, askedErrorMs;
    } cases[] = {
        {"125 ms at 60 Hz: 8 frames", "1,blank,125,0,133333,8333,900,1030,8,8,0,16666667,present", true, true, 0, 8.333},
        {"2000 ms at 59.94 Hz: 120 frames", "1,fixation,2000,0,2002002,2002,900,1030,120,120,0,16683350,dwm", true, true, 0, 2.002},
        {"a frame more: the next screen came late", "1,blank,125,0,150000,25000,900,1030,8,9,0,16666667,present", true,
         false, 16.667, 25},
        {"not locked", "1,blank,125,0,125700,700,900,,,,,,none", false, false, 0.7, 0.7},
        {"its end was not at a vblank", "1,blank,125,0,125700,700,900,1030,8,,0,16666667,present", false, false, 0.7, 0.7},
        {"no frame period", "1,blank,125,0,133333,8333,900,1030,8,8,0,0,present", false, false, 8.333, 8.333},
    };
    const std::string header = "trial,screen,asked_ms,onset_us,shown_us,error_us,request_to_onset_us,"
                               "vblank,frames_asked,frames_shown,frames_missed,period_ns,source\r\n";
    for (const Case& c : cases) {
        report::TimingFile log;
        std::string error;
        ASSERT_TRUE(report::ReadTimingFile(header + c.line + "\r\n", &log, &error)) << c.what << ": " << error;
        ASSERT_EQ(log.screens.size(), 1u);
        const std::optional<report::DurationJudgement> judged = report::JudgeDuration(log.screens[0]);
        ASSERT_TRUE(judged.has_value()) << c.what;
        EXPECT_EQ(judged->byFrames, c.byFrames) << c.what;
        EXPECT_EQ(judged->exact, c.exact) << c.what;
        EXPECT_NEAR(judged->errorMs, c.errorMs, 0.001) << c.what;
        EXPECT_NEAR(judged->askedErrorMs, c.askedErrorMs, 0.001) << c.what;
    }
}

// A run that lost its lock: the screens before by frames, the ones after by ms, and the report
// says where and why (the note is the line's last column and may hold commas).
TEST(LockedRuns, LostLockSaysWhereAndWhy) {
    const std::string log =
        "trial,screen,asked_ms,onset_us,shown_us,error_us,request_to_onset_us,key_us,answer,rt_ms,"
        "vblank,frames_asked,frames_shown,frames_missed,period_ns,source,note\r\n"
        "0,title,,-500000,500000,,2500,,,,1000,,30,0,16666667,present,\r\n"
        "1,blank,125,0,133333,8333,499400,,,,1030,8,8,0,16666667,present,\r\n"
        "1,fixation,250,133333,250700,700,132733,,,,1038,15,,0,16666667,present,\r\n"
        "1,stimulus,0,384033,400000,,400,399000,0,399,,,,,,none,X Present failed, so the run went on unlocked\r\n"
        "0,end,,784033,,,400,,,,,,,,,none,\r\n";
    report::ReportInput input;
    input.resultName = "result20240315_0930_05.csv";
    input.resultBytes = "num,,ans(L:0 R:1),rt\r\n1,a,0,399,\r\n";
    input.timingName = "timing20240315_0930_05.csv";
    input.timingBytes = log;
    report::Report r;
    std::string error;
    ASSERT_TRUE(report::BuildReport(input, &r, &error)) << error;
    ASSERT_TRUE(r.hasTiming);
    const report::TimingStats& t = r.timingStats;
    EXPECT_TRUE(t.lostLock);
    EXPECT_EQ(t.lostAtTrial, 1);
    EXPECT_EQ(t.lostAtScreen, report::ScreenKind::Stimulus);
    EXPECT_EQ(t.unlockedWhy, "X Present failed, so the run went on unlocked");
    EXPECT_EQ(t.lockedScreens, 3u);
    EXPECT_EQ(t.both.byFrames, 1u);  // the fixation ended at a paint stamp: judged by ms
    EXPECT_EQ(t.both.within1, 2u);
    EXPECT_EQ(t.requestLeftOut, 3u);
    EXPECT_EQ(t.requestMs.n, 2u);
    ASSERT_FALSE(r.warnings.empty());
    EXPECT_NE(r.warnings.back().find("lost its lock to the refresh at trial 1 (its stimulus screen): X Present failed, "
                                     "so the run went on unlocked."),
              std::string::npos)
        << r.warnings.back();
    const std::string text = report::TextTables(r), page = report::HtmlPage(r);
    for (const std::string* out : {&text, &page}) EXPECT_NE(out->find("lost its lock"), std::string::npos);

    // A log from before the note column, and one of a run that never got refresh timing.
    report::TimingFile old, never;
    ASSERT_TRUE(report::ReadTimingFile("trial,screen,asked_ms,onset_us,shown_us,error_us,request_to_onset_us\r\n"
                                       "1,blank,500,0,500600,600,300\r\n",
                                       &old, &error));
    const report::TimingStats oldStats = report::TimingTable(old);
    EXPECT_FALSE(oldStats.hasRefresh);
    EXPECT_EQ(oldStats.requestMs.n, 1u);
    EXPECT_EQ(oldStats.both.byFrames, 0u);
    ASSERT_TRUE(report::ReadTimingFile("trial,screen,asked_ms,onset_us,shown_us,error_us,request_to_onset_us,"
                                       "vblank,frames_asked,frames_shown,frames_missed,period_ns,source\r\n"
                                       "1,blank,500,0,500600,600,300,,,,,,none\r\n",
                                       &never, &error));
    const report::TimingStats neverStats = report::TimingTable(never);
    EXPECT_TRUE(neverStats.hasRefresh);
    EXPECT_EQ(neverStats.lockedScreens, 0u);
    EXPECT_FALSE(neverStats.lostLock);
    EXPECT_EQ(neverStats.requestMs.n, 1u);
}

// Hostile counts: numbers no run can make are refused where they are read, so that nothing
// summed or multiplied from them can overflow.
TEST(HostileInput, CountsBeyondAnyRun) {
    // Two groups of 2^32 - 1 images each, repeated 2^31 - 1 times: the product is beyond 64 bits.
    // The program refuses such counts, so the setup makes no trials.
    const std::string head = "topImage t.png\nblankImage b.png\nfixImage f.png\n";
    const struct {
        const char* lines;
        int64_t trials;
    } setups[] = {
        {"imageGroup a a%d.png -2147483648 2147483646 L a\nimageGroup b b%d.png -2147483648 2147483646 R b\n"
         "repeat 2147483647\n", -1},
        {"imageGroup a a%d.png 1 3000000 L a\nimageGroup b b%d.png 1 3000000 R b\nrepeat 2\n", -1},  // 12 000 000
        {"imageGroup a a%d.png 1 3 L a\nimageGroup b b%d.png 1 2 R b\nrepeat 2\n", 10},
    };
    for (const auto& s : setups) EXPECT_EQ(report::RunSetupOf(head + s.lines).trials, s.trials) << s.lines;

    // Frame counts: at most 32 bits each, so that their sum over any log fits in 64.
    const std::string header = "trial,screen,asked_ms,onset_us,shown_us,error_us,request_to_onset_us,frames_missed\r\n";
    const struct {
        const char* missed;
        bool read;
    } frames[] = {{"4294967295", true}, {"4294967296", false}, {"900000000000000000", false}, {"-1", false}};
    for (const auto& f : frames) {
        std::string log = header;
        for (int line = 0; line < 11; ++line) log += "1,fixation,400,0,400000,0,300," + std::string(f.missed) + "\r\n";
        report::TimingFile read;
        std::string error;
        EXPECT_EQ(report::ReadTimingFile(log, &read, &error), f.read) << f.missed;
        if (f.read) {
            EXPECT_EQ(report::TimingTable(read).missedFrames, 11 * int64_t{4294967295});
        }
    }
}

// A log with markers (markerPort): each onset's marker against its onset and each answer's against
// its key; a log without them has none, also when a screen's marker fields hold something. Locked to
// the refresh, the marker columns follow the refresh columns' note, which the reader must not take
// for the rest of the line.
TEST(ReportReadsTheProgramsFiles, MarkerOffsetsFromTheLog) {
    const struct Case {
        const char* what;
        bool port, locked;
    } cases[] = {{"markers", true, false}, {"no port", false, false}, {"markers, locked", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::ScratchDirectory scratch;
        WrittenRun run;
        run.p.trialCount = 1;
        run.p.setup.markerPort = c.port ? "/dev/ttyUSB0" : "";
        if (c.locked) {
            run.p.setup.syncToRefresh = 1;
            run.p.refreshSource = plat::RefreshSource::NoTiming;
            run.p.refreshWhy = "the display stopped";
        }
        ASSERT_TRUE(MakeTimingLog(run.p.timing, 1));
        run.p.timing.frequency = 1000000;
        ScreenTiming* screens = run.p.timing.screens;
        for (int s = 0; s < 5; ++s) {
            screens[s].onset = (s + 1) * 1000000;
            screens[s].markerSent = screens[s].onset + 40 + 20 * s;  // 40 to 120 us after
            screens[s].markerCode = 7;
        }
        screens[3].key = screens[3].onset + 300000;
        screens[3].answerMarkerSent = screens[3].key + 55;
        screens[3].answerMarkerCode = 100;

        report::TimingFile log;
        ASSERT_TRUE(WriteAndReadTimingLog(run, &log));
        EXPECT_EQ(log.hasMarkers, c.port);
        if (c.locked) {
            EXPECT_EQ(log.screens[0].note, "the display stopped");
        }
        const report::TimingStats stats = report::TimingTable(log);
        EXPECT_EQ(stats.markerMs.n, c.port ? 5u : 0u);
        EXPECT_EQ(stats.answerMarkerMs.n, c.port ? 1u : 0u);
        if (c.port) {
            EXPECT_DOUBLE_EQ(stats.markerMs.median, 0.08);
            EXPECT_DOUBLE_EQ(stats.answerMarkerMs.median, 0.055);
            EXPECT_EQ(report::MarkerLine(stats), "5 onset markers, marker minus onset: median 0.080 ms, 0.040 to 0.120 ms; "
                                                 "1 answer markers, marker minus key: median 0.055 ms, 0.055 to 0.055 ms");
        }
    }

    // A note with commas before the marker columns (a log edited by hand): the commas are the note's.
    report::TimingFile edited;
    std::string error;
    ASSERT_TRUE(report::ReadTimingFile("trial,screen,asked_ms,onset_us,shown_us,error_us,request_to_onset_us,source,note,"
                                       "marker,marker_us\r\n0,title,,0,100,,5,none,a, b, c,7,40\r\n",
                                       &edited, &error))
        << error;
    ASSERT_EQ(edited.screens.size(), 1u);
    EXPECT_EQ(edited.screens[0].note, "a, b, c");
    EXPECT_EQ(edited.screens[0].markerUs, 40);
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
        std::string message;  // each refusal must give its own message
        EXPECT_FALSE(report::ReadResultFile(bad, &read, &message)) << bad;
        EXPECT_FALSE(message.empty()) << bad;
    }
    EXPECT_EQ(report::DateOfName("result20240315_0930_05_2.csv"), "2024-03-15 09:30:05");
    EXPECT_EQ(report::DateOfName("result_P07_20240315_0930_05_2.csv"), "2024-03-15 09:30:05");
    EXPECT_EQ(report::DateOfName("result_a_b_20240315_0930_05.csv"), "2024-03-15 09:30:05");
    EXPECT_EQ(report::DateOfName("p07.csv"), "");
}

// A session's run: the participant's id from the name, the practice file in rounds scored by the
// practice groups' sides, the timing log with the session's screens read (not left out), and the
// rests found where the log has them.
TEST(SessionRun, IdPracticeRoundsAndRestsOnThePage) {
    report::ReportInput input;
    input.resultName = "result_P07_20240315_0930_05.csv";
    input.resultBytes = "num,side,ans(L:0 R:1),rt\r\n1,l,0,400,\r\n2,r,1,500,\r\n3,l,1,450,\r\n";
    input.timingName = "timing_P07_20240315_0930_05.csv";
    input.timingBytes =
        "trial,screen,asked_ms,onset_us,shown_us,error_us,request_to_onset_us,key_us,answer,rt_ms\r\n"
        "0,prompt,,-9000000,4000000,,700,,,\r\n0,title,,-5000000,2000000,,700,,,\r\n"
        "0,instructions,,-3000000,3000000,,700,,,\r\n"
        "1,blank,500,0,500000,0,700,,,\r\n1,fixation,500,500000,500000,0,700,,,\r\n"
        "1,stimulus,0,1000000,400000,,700,400000,0,400\r\n1,feedback,300,1400000,300000,0,700,,,\r\n"
        "0,break,,1700000,1000000,,700,,,\r\n"
        "2,blank,500,2700000,500000,0,700,,,\r\n2,fixation,500,3200000,500000,0,700,,,\r\n"
        "2,stimulus,0,3700000,500000,,700,500000,1,500\r\n2,feedback,300,4200000,300000,0,700,,,\r\n"
        "3,blank,500,4500000,500000,0,700,,,\r\n3,fixation,500,5000000,500000,0,700,,,\r\n"
        "3,stimulus,0,5500000,450000,,700,450000,1,450\r\n3,feedback,300,5950000,300000,0,700,,,\r\n"
        "0,end,,6250000,,,700,,,\r\n";
    input.practiceName = "practice_P07_20240315_0930_05.csv";
    // Two rounds of two: one right of two, then both.
    input.practiceBytes = "num,side,ans(L:0 R:1),rt\r\n1,pl,1,600,\r\n2,pr,1,650,\r\n3,pl,0,550,\r\n4,pr,1,500,\r\n";
    input.setup.found = true;
    input.setup.accepted = true;
    input.setup.label = "side";
    input.setup.groups = {{"l", 0}, {"r", 1}};
    input.setup.trials = 3;
    input.setup.practiceGroups = {{"pl", 0}, {"pr", 1}};
    input.setup.practiceTrials = 2;
    input.setup.breakEvery = 2;  // the log's rest (after trial 1) wins over what the setup says now
    report::Report r;
    std::string error;
    ASSERT_TRUE(report::BuildReport(input, &r, &error)) << error;
    EXPECT_EQ(r.participant, "P07");
    EXPECT_EQ(r.when, "2024-03-15 09:30:05");
    EXPECT_TRUE(r.hasTiming) << ::testing::PrintToString(r.warnings);
    EXPECT_EQ(r.restsAfter, (std::vector<int32_t>{1}));
    ASSERT_EQ(r.practiceRounds.size(), 2u);
    EXPECT_EQ(r.practiceRounds[0].total.trials, 2u);
    EXPECT_EQ(r.practiceRounds[0].total.correct, 1u);
    EXPECT_EQ(r.practiceRounds[1].first, 3u);
    EXPECT_EQ(r.practiceRounds[1].total.correct, 2u);
    EXPECT_TRUE(r.warnings.empty()) << ::testing::PrintToString(r.warnings);
    const std::string page = report::HtmlPage(r);
    EXPECT_NE(page.find("Run report · P07 · 2024-03-15"), std::string::npos);
    EXPECT_NE(page.find("<h2>Practice</h2>"), std::string::npos);
    EXPECT_NE(page.find("1 (50%)"), std::string::npos);
    EXPECT_NE(page.find("2 (100%)"), std::string::npos);
    size_t rests = 0;
    for (size_t at = page.find("class=\"rest\""); at != std::string::npos; at = page.find("class=\"rest\"", at + 1)) ++rests;
    EXPECT_EQ(rests, 1u);
    const std::string text = report::TextTables(r);
    EXPECT_NE(text.find("participant"), std::string::npos);
    EXPECT_NE(text.find("after trials 1"), std::string::npos);

    // Without the log the setup says where the rests were; a practice file that is no result
    // file is left out with a warning.
    input.timingName.clear();
    input.practiceBytes = "trial,screen\r\n";
    ASSERT_TRUE(report::BuildReport(input, &r, &error)) << error;
    EXPECT_EQ(r.restsAfter, (std::vector<int32_t>{2}));
    EXPECT_TRUE(r.practiceRounds.empty());
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_NE(r.warnings[0].find("practice file"), std::string::npos);
}

}  // namespace
