// The result file: its name, its exact bytes, written whole, and never over an existing file; the timing log beside it.
#include <gtest/gtest.h>

#include "results/results.h"
#include "results/run_files.h"
#include "results/timing_log.h"
#include "results/whole_file.h"
#include "run/clock.h"
#include "support/test_support.h"

namespace {

// Three trials over two images whose conditions are this struct's own strings; the second
// condition is empty, so its field in the result line stays empty. The images and the Presenter
// hold pointers into this object, so a copy would still point at the original's members.
struct Table {
    std::string left = "easy";
    std::string right = "";
    StimulusImage images[2];
    Trial trials[3];
    Presenter p;
    Table() {
        images[0].condition = &left;
        images[1].condition = &right;
        trials[0] = Trial{&images[0], 0, 431};
        trials[1] = Trial{&images[1], -1, 1500};
        // 4294967295 is the largest uint32_t, so the reaction time must be written unsigned and in
        // full.
        trials[2] = Trial{&images[0], 1, 4294967295u};
        p.trials = trials;
        p.trialCount = 3;
        p.setup.label = "cond";
    }
    // The trials array belongs to the Table, so p is left pointing at nothing when the fixture
    // goes.
    ~Table() { p.trials = nullptr; }
};

// Month, day, hour, minute and second are zero-padded to two digits; the year is written in full,
// so year 12345 gives nine date digits.
TEST(ResultFileName, PadsEverythingButTheYear) {
    const std::pair<plat::LocalDateTime, const char*> cases[] = {
        {{2024, 3, 15, 9, 30, 5}, "result20240315_0930_05.csv"},
        {{2025, 1, 1, 0, 0, 0}, "result20250101_0000_00.csv"},
        {{1999, 12, 31, 23, 59, 59}, "result19991231_2359_59.csv"},
        {{12345, 6, 7, 8, 9, 10}, "result123450607_0809_10.csv"},
    };
    for (const auto& [time, expected] : cases) EXPECT_EQ(ResultFileName(time), expected);
}

const std::vector<SavePlace> kHere{SavePlace{"", ""}};
constexpr const char* kName = "result20240315_0930_05.csv";

TEST(SaveResultFiles, WritesTheHeaderAndOneCrLfLinePerTrialByteForByte) {
    testing_support::ScratchDirectory scratch;
    Table t;
    // Saves the first trialCount trials under kName in the single place of kHere; the SavedRun
    // reports which files were written and under what names.
    const SavedRun saved = SaveResultFiles(t.p, kName, t.p.trialCount, kHere);
    ASSERT_TRUE(saved.AllSaved());
    EXPECT_TRUE(saved.elsewhere.empty());
    EXPECT_EQ(saved.resultName, kName);
    // Nothing else: the temporary file it was written under is gone.
    EXPECT_EQ(testing_support::FilesHere(), std::vector<std::string>{kName});
    // The header has no trailing comma, but every trial line ends with one before CRLF. For
    // example, trial 2 has an empty condition, answer -1 and 1500 ms, which gives "2,,-1,1500,".
    EXPECT_EQ(testing_support::ReadBytes(kName),
              "num,cond,ans(L:0 R:1),rt\r\n"
              "1,easy,0,431,\r\n"
              "2,,-1,1500,\r\n"
              "3,easy,1,4294967295,\r\n");
}

TEST(WriteResultLines, TextsPassThroughUnquotedAndAnEmptyTableIsTheHeaderAlone) {
    Table t;
    t.p.setup.label = "";
    // A comma and bytes outside ASCII in a condition are written as they are, with no quoting or
    // escaping.
    t.left = "a,b\x8E\x8E";
    std::string text;
    LineWriter out(&text);
    // A count of 1 writes only the first trial, even though three are loaded.
    ASSERT_TRUE(WriteResultLines(t.p, out, 1));
    EXPECT_EQ(text, "num,,ans(L:0 R:1),rt\r\n1,a,b\x8E\x8E,0,431,\r\n");

    // The LineWriter keeps writing into the same string, so clearing the string is enough to start
    // over.
    text.clear();
    ASSERT_TRUE(WriteResultLines(t.p, out, 0));
    EXPECT_EQ(text, "num,,ans(L:0 R:1),rt\r\n");
}

// The one writer and the one reader of a trial line agree, whatever the condition holds.
TEST(ReadResultLine, ReadsWhatResultLineWrites) {
    // Conditions may hold commas and bytes outside ASCII, and the number may be as large as
    // INT32_MAX; each case must read back field for field.
    const ResultLineFields cases[] = {{1, "easy", 0, 431}, {2, "", -1, 1500}, {12, "a,b,", 1, 4294967295u},
                                      {2147483647, "\x8E\x8E|x", 0, 0}};
    for (const ResultLineFields& c : cases) {
        ResultLineFields read;
        ASSERT_TRUE(ReadResultLine(ResultLine(c.number, c.condition, c.answer, c.rtMs), &read)) << c.condition;
        EXPECT_EQ(read.number, c.number);
        EXPECT_EQ(read.condition, c.condition);
        EXPECT_EQ(read.answer, c.answer);
        EXPECT_EQ(read.rtMs, c.rtMs);
    }
    // Each case is rejected: an empty line, a line without its trailing comma, an answer outside
    // -1..1, a number that is not a number, a reaction time one past UINT32_MAX, and a line one
    // field short.
    for (const char* bad : {"", "1,c,0,5", "1,c,2,5,", "x,c,0,5,", "1,c,0,4294967296,", "1,0,5,"}) {
        ResultLineFields read;
        EXPECT_FALSE(ReadResultLine(bad, &read)) << bad;
    }
}

TEST(SaveFileWhole, NeverOverwritesAndNumbersTheNextFreeName) {
    testing_support::ScratchDirectory scratch;
    testing_support::WriteBytes(kName, "earlier run");
    testing_support::WriteBytes("result20240315_0930_05_2.csv", "earlier run 2");
    Table t;
    // kName and its _2 are both taken, so the save numbers on to _3 and leaves both earlier files
    // as they were.
    const SavedRun saved = SaveResultFiles(t.p, kName, t.p.trialCount, kHere);
    ASSERT_TRUE(saved.resultSaved);
    EXPECT_EQ(saved.resultName, "result20240315_0930_05_3.csv");
    EXPECT_EQ(testing_support::ReadBytes(kName), "earlier run");
    EXPECT_EQ(testing_support::ReadBytes("result20240315_0930_05_2.csv"), "earlier run 2");
    // Exactly the two earlier files and the new one are present: no temporary file is left behind.
    EXPECT_EQ(testing_support::FilesHere().size(), 3u);
}

TEST(SaveFileWhole, TwoRunsEndingInTheSameSecondKeepBothFiles) {
    testing_support::ScratchDirectory scratch;
    Table t;
    ASSERT_TRUE(SaveResultFiles(t.p, kName, t.p.trialCount, kHere).resultSaved);
    t.p.setup.label = "second";
    // The second save in the same second finds kName taken and lands on _2; the label "second" in
    // its header tells the two files apart.
    ASSERT_TRUE(SaveResultFiles(t.p, kName, t.p.trialCount, kHere).resultSaved);
    EXPECT_NE(testing_support::ReadBytes(kName).find("num,cond,"), std::string::npos);
    EXPECT_NE(testing_support::ReadBytes("result20240315_0930_05_2.csv").find("num,second,"), std::string::npos);
}

TEST(SaveFileWhole, ADirectoryOfThatNameIsSteppedOver) {
    testing_support::ScratchDirectory scratch;
    std::filesystem::create_directory("r.csv");
    std::string name;
    // A directory already holding the name counts as taken, just as a file would, so the write
    // goes to r_2.csv.
    ASSERT_TRUE(SaveFileWhole(SavePlace{"", ""}, "r.csv", true, [](LineWriter& out) { return out.Write("x"); }, &name));
    EXPECT_EQ(name, "r_2.csv");
    EXPECT_EQ(testing_support::ReadBytes("r_2.csv"), "x");
}

TEST(SaveFileWhole, AFailedWriteLeavesNothingBehind) {
    testing_support::ScratchDirectory scratch;
    std::string name;
    // The callback writes part of the file and then returns false; the save fails and leaves no
    // file, not even the partial one.
    EXPECT_FALSE(SaveFileWhole(SavePlace{"", ""}, "r.csv", true, [](LineWriter& out) {
        out.Write("half");
        return false;
    }, &name));
    EXPECT_TRUE(testing_support::FilesHere().empty());
}

// A log of the Table's three trials, with counter readings in microseconds: the counter runs at
// 1 MHz while it is written.
struct Logged : Table {
    Logged() {
        // Room for 11 screens: the title, a blank, fixation and stimulus for each of the 3 trials,
        // and the end.
        EXPECT_TRUE(MakeTimingLog(p.timing, 3));
        // At 1 MHz one counter tick is one microsecond, so the onsets below read directly as
        // microseconds.
        p.timing.frequency = 1000000;
        // title, then blank, fixation, stimulus of each trial, then the end; onsets in us.
        const int64_t onsets[] = {1000000, 3000000, 4000250, 4500900, 6000000, 7000100, 7400000,
                                  9000000, 10000000, 10600000, 11000000};
        for (int32_t s = 0; s < 11; ++s) {
            p.timing.screens[s].onset = onsets[s];
            // Each screen is requested 1500 ticks before its onset, which is why
            // request_to_onset_us is 1500 on every line.
            p.timing.screens[s].requested = onsets[s] - 1500;
        }
        const int32_t fixMs[] = {500, 400, 600};
        for (int32_t i = 0; i < 3; ++i) {
            // Screens 1+3i, 2+3i and 3+3i are trial i's blank, fixation and stimulus.
            p.timing.screens[1 + 3 * i].askedMs = 1000;
            p.timing.screens[2 + 3 * i].askedMs = fixMs[i];
            p.timing.screens[3 + 3 * i].askedMs = 1500;
        }
        // 431700 us after the stimulus onset; the logged rt_ms of 431 comes from the trial, not
        // from this reading.
        p.timing.screens[3].key = 4500900 + 431700;  // trial 2 ran to the limit: no key
        // Trial 3's key falls 399999 us after its stimulus onset, yet its logged rt is the trial's
        // own 4294967295: the log copies rt and answer from the Trial.
        p.timing.screens[9].key = 10600000 + 399999;
    }
    // Runs before ~Table, and releases what MakeTimingLog allocated.
    ~Logged() { ReleaseTimingLog(p.timing); }
};

TEST(TimingLogName, TakesTheResultFilesDateTimeAndSuffix) {
    EXPECT_EQ(TimingLogName("result20240315_0930_05.csv"), "timing20240315_0930_05.csv");
    EXPECT_EQ(TimingLogName("result20240315_0930_05_2.csv"), "timing20240315_0930_05_2.csv");
    // The prefix "result" becomes "timing" and the rest of the name is kept, including any _N
    // suffix; an empty name gives an empty name.
    EXPECT_EQ(TimingLogName(""), "");
}

// The Logged run's log, as every run without markerPort writes it.
const char* const kLoggedRun =
    "trial,screen,asked_ms,onset_us,shown_us,error_us,request_to_onset_us,key_us,answer,rt_ms\r\n"
    "0,title,,-2000000,2000000,,1500,,,\r\n"
    "1,blank,1000,0,1000250,250,1500,,,\r\n"
    "1,fixation,500,1000250,500650,650,1500,,,\r\n"
    "1,stimulus,1500,1500900,1499100,,1500,431700,0,431\r\n"
    "2,blank,1000,3000000,1000100,100,1500,,,\r\n"
    "2,fixation,400,4000100,399900,-100,1500,,,\r\n"
    "2,stimulus,1500,4400000,1600000,,1500,,-1,1500\r\n"
    "3,blank,1000,6000000,1000000,0,1500,,,\r\n"
    "3,fixation,600,7000000,600000,0,1500,,,\r\n"
    "3,stimulus,1500,7600000,400000,,1500,399999,1,4294967295\r\n"
    "0,end,,8000000,,,1500,,,\r\n";

TEST(SaveResultFiles, WritesTheTimingLogBesideItsResultFileInMicrosecondsFromTheFirstBlank) {
    testing_support::ScratchDirectory scratch;
    Logged t;
    t.p.setup.timingLog = 1;
    // With kName taken the result goes to _2, and the timing log takes the same _2 from its result
    // file rather than looking for a free name of its own.
    testing_support::WriteBytes(kName, "earlier run");
    const SavedRun saved = SaveResultFiles(t.p, kName, t.p.trialCount, kHere);
    ASSERT_TRUE(saved.AllSaved());
    EXPECT_EQ(saved.timingName, "timing20240315_0930_05_2.csv");
    // Onsets count from trial 1's blank at 3000000, so the title's onset is -2000000. shown_us is
    // the next onset minus this one, e.g. 4000250 - 3000000 = 1000250. error_us is shown minus
    // asked, e.g. 1000250 - 1000000 = 250. A stimulus has no error because it ends on a key or the
    // limit.
    EXPECT_EQ(testing_support::ReadBytes("timing20240315_0930_05_2.csv"), kLoggedRun);
    // Never over an existing file: a log whose name is taken is not saved.
    testing_support::WriteBytes("timing20240315_0930_05_3.csv", "earlier log");
    // kName and _2 are now taken, so the result lands on _3; its log name, timing..._3, is
    // occupied, so the log is not saved and the existing file is left untouched.
    const SavedRun again = SaveResultFiles(t.p, kName, t.p.trialCount, kHere);
    EXPECT_TRUE(again.resultSaved);
    EXPECT_FALSE(again.timingSaved);
    EXPECT_EQ(testing_support::ReadBytes("timing20240315_0930_05_3.csv"), "earlier log");
}

TEST(WriteTimingLogLines, AReadingNotTakenLeavesItsFieldsEmpty) {
    Logged t;
    // An onset of 0 counts as a reading never taken. The end's onset and request_to_onset come out
    // empty, and so does the last stimulus's shown_us, which needs the end's onset.
    t.p.timing.screens[10].onset = 0;
    std::string log;
    LineWriter out(&log);
    ASSERT_TRUE(WriteTimingLogLines(t.p, out, 3));
    EXPECT_NE(log.find("3,stimulus,1500,7600000,,,1500,399999,1,4294967295\r\n0,end,,,,,,,,\r\n"),
              std::string::npos) << log;
}

// Markers add their columns at the end of every line only when markerPort names a port: codes set
// without it change nothing of the file. The marker's time counts from the first blank as the
// onsets do, the answer's from the stimulus's onset as key_us does.
TEST(WriteTimingLogLines, MarkerColumnsOnlyWithAMarkerPort) {
    Logged t;
    std::string log;
    LineWriter out(&log);
    // With no markerPort set, the code for Blank and the per-screen marker readings below must
    // leave the log byte-for-byte equal to kLoggedRun.
    t.p.setup.markerCodes[static_cast<int32_t>(MarkerEvent::Blank)] = 2;
    ScreenTiming* screens = t.p.timing.screens;
    for (int32_t s : {0, 1, 3, 4, 6, 10}) {
        // Each screen's marker goes out 60+s us after its onset with code s+1. For example, the
        // title gives 1000060 - 3000000 = -1999940, and screen 1 gives 61 with code 2.
        screens[s].markerSent = screens[s].onset + 60 + s;
        screens[s].markerCode = static_cast<uint8_t>(s + 1);
    }
    // An answer marker is timed from the stimulus onset, like key_us: 431700 + 45 gives 431745.
    screens[3].answerMarkerSent = screens[3].key + 45;
    screens[3].answerMarkerCode = 100;
    screens[6].answerMarkerSent = screens[6].onset + 1500000;
    screens[6].answerMarkerCode = 255;
    ASSERT_TRUE(WriteTimingLogLines(t.p, out, t.p.trialCount));
    EXPECT_EQ(log, kLoggedRun);
    log.clear();

    // A named port adds five columns to every line; screens without a marker leave them empty, and
    // marker_note stays empty here throughout.
    t.p.setup.markerPort = "/dev/ttyUSB0";
    ASSERT_TRUE(WriteTimingLogLines(t.p, out, t.p.trialCount));
    EXPECT_EQ(log,
              "trial,screen,asked_ms,onset_us,shown_us,error_us,request_to_onset_us,key_us,answer,rt_ms,"
              "marker,marker_us,answer_marker,answer_marker_us,marker_note\r\n"
              "0,title,,-2000000,2000000,,1500,,,,1,-1999940,,,\r\n"
              "1,blank,1000,0,1000250,250,1500,,,,2,61,,,\r\n"
              "1,fixation,500,1000250,500650,650,1500,,,,,,,,\r\n"
              "1,stimulus,1500,1500900,1499100,,1500,431700,0,431,4,1500963,100,431745,\r\n"
              "2,blank,1000,3000000,1000100,100,1500,,,,5,3000064,,,\r\n"
              "2,fixation,400,4000100,399900,-100,1500,,,,,,,,\r\n"
              "2,stimulus,1500,4400000,1600000,,1500,,-1,1500,7,4400066,255,1500000,\r\n"
              "3,blank,1000,6000000,1000000,0,1500,,,,,,,,\r\n"
              "3,fixation,600,7000000,600000,0,1500,,,,,,,,\r\n"
              "3,stimulus,1500,7600000,400000,,1500,399999,1,4294967295,,,,,\r\n"
              "0,end,,8000000,,,1500,,,,11,8000070,,,\r\n");
}

// A run that ended early: the screens of the trials that ended, the last one's duration up to the
// next screen when it came, and no end screen.
TEST(WriteTimingLogLines, ARunEndedEarlyHasTheScreensOfItsTrialsAndNoEnd) {
    Logged t;
    std::string log;
    LineWriter out(&log);
    // With two trials, trial 2's stimulus lasts until trial 3's blank: 6000000 - 4400000 =
    // 1600000. No end line is written.
    ASSERT_TRUE(WriteTimingLogLines(t.p, out, 2));
    EXPECT_EQ(log.substr(log.find("2,blank")), "2,blank,1000,3000000,1000100,100,1500,,,\r\n"
                                               "2,fixation,400,4000100,399900,-100,1500,,,\r\n"
                                               "2,stimulus,1500,4400000,1600000,,1500,,-1,1500\r\n");
    log.clear();
    // With no trials, only the header and the title remain; the title's duration still runs to the
    // first blank.
    ASSERT_TRUE(WriteTimingLogLines(t.p, out, 0));
    EXPECT_EQ(log.substr(log.find("\r\n") + 2), "0,title,,-2000000,2000000,,1500,,,\r\n");
}

}  // namespace

// A fixed run of three trials, as tests/data/golden was written from before the session's keys.
struct GoldenRun {
    std::string conditions[2] = {"condA", "condB"};
    StimulusImage images[2];
    Trial trials[3];
    Presenter p;
    // sessionScreens > 0: the log is made as a session's is, and its screens noted as the run goes.
    explicit GoldenRun(const std::string& kind, int64_t sessionScreens) {
        p.setup.label = "side";
        images[0].condition = &conditions[0];
        images[1].condition = &conditions[1];
        const int32_t answers[3] = {0, 1, -1};
        const uint32_t rts[3] = {312, 1045, 2000};
        for (int i = 0; i < 3; ++i) trials[i] = Trial{&images[i % 2], answers[i], rts[i]};
        p.trials = trials;
        p.trialCount = 3;
        EXPECT_TRUE(MakeTimingLog(p.timing, 3, sessionScreens));
        TimingLog& log = p.timing;
        log.frequency = 1000000;
        const int32_t screens = 11;
        const int32_t fix[3] = {400, 600, 400};
        // Onsets start at 5000000 us. Each screen is requested 100+7s us and shown 700+13s us
        // after its starting point, so no two gaps are alike.
        int64_t t = 5000000;
        for (int32_t s = 0; s < screens; ++s) {
            ScreenTiming& screen = log.screens[s];
            screen.requested = t + 100 + s * 7;
            screen.onset = t + 700 + s * 13;
            const bool inTrial = s > 0 && s < screens - 1;
            // k is the screen's place within its trial (0 blank, 1 fixation, 2 stimulus) and i is
            // the trial's index; both are used only for screens 1 to 9.
            const int32_t k = (s - 1) % 3, i = (s - 1) / 3;
            if (sessionScreens > 0) {
                // This relies on the fixation and stimulus kinds following Blank, in that order.
                screen.kind = !inTrial ? (s == 0 ? ScreenKind::Title : ScreenKind::End)
                                       : static_cast<ScreenKind>(static_cast<int>(ScreenKind::Blank) + k);
                screen.trial = inTrial ? i + 1 : 0;
            }
            if (inTrial) {
                screen.askedMs = k == 0 ? 500 : k == 1 ? fix[i] : 2000;
                // An answered trial's key comes rt ms plus 250 us after its stimulus onset; trial
                // 3, with answer -1, has no key.
                if (k == 2 && trials[i].answer >= 0) screen.key = screen.onset + trials[i].rtMs * 1000 + 250;
                // The next screen starts 90 us after this one ends: a stimulus ends after the
                // trial's rt, any other screen after its asked duration.
                t = screen.onset + (k == 2 ? trials[i].rtMs * 1000 : screen.askedMs * 1000) + 90;
            } else {
                t = screen.onset + 800000;
            }
            screen.vblank = 1000 + static_cast<uint64_t>(s) * 30;
            // At 60 frames per second, 500 ms asks for 30 frames and 400 ms for 24; a stimulus
            // asks for none, since it ends on a key.
            screen.framesAsked = screen.askedMs > 0 && k != 2 ? screen.askedMs * 60 / 1000 : 0;
            // Only screen 4, trial 2's blank, misses frames: two of them.
            screen.framesMissed = s == 4 ? 2 : 0;
        }
        log.flips = screens;
        if (kind != "plain") {
            p.setup.syncToRefresh = 1;
            log.periodUs = 16666.7;
            p.refreshSource = kind == "refresh-none" ? plat::RefreshSource::NoTiming : plat::RefreshSource::Present;
            if (kind == "refresh-lost") {
                log.unlockedFrom = 6;
                // The reason holds a comma and a line break, the very characters a CSV line is
                // split on.
                p.refreshWhy = "the display failed, badly\nreally";
            }
            if (kind == "refresh-none") p.refreshWhy = "no Present, here";
        }
    }
    ~GoldenRun() {
        p.trials = nullptr;
        ReleaseTimingLog(p.timing);
    }
};

// What a writer of the program makes of the whole run.
std::string Written(bool (*write)(const Presenter&, LineWriter&, int32_t), const Presenter& p) {
    std::string text;
    LineWriter out(&text);
    EXPECT_TRUE(write(p, out, p.trialCount));
    return text;
}

// A run without the session's keys writes the very bytes it wrote before them; so does the log of
// a session that showed only those screens, its entries noted during the run.
TEST(SameFilesAsBefore, TheResultFileAndTimingLogOfARunWithoutTheSessionsKeys) {
    for (const char* kind : {"plain", "refresh", "refresh-lost", "refresh-none"}) {
        const std::string golden = testing_support::ReadBytes(std::string("data/golden/timing-") + kind + ".csv");
        ASSERT_FALSE(golden.empty()) << kind;
        // With or without seven session screens, whose kinds and trials are noted as the run goes,
        // the log must equal the same golden file; the result file must equal one golden file for
        // every kind.
        for (const int64_t sessionScreens : {int64_t{0}, int64_t{7}}) {
            GoldenRun run(kind, sessionScreens);
            EXPECT_EQ(Written([](const Presenter& p, LineWriter& out, int32_t trials) {
                          return WriteTimingLogLines(p, out, trials);
                      }, run.p),
                      golden)
                << kind << ", session screens " << sessionScreens;
            EXPECT_EQ(Written(WriteResultLines, run.p), testing_support::ReadBytes("data/golden/result.csv")) << kind;
        }
    }
}
