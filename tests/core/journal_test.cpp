// The journal and the files of a run on a disk that misbehaves (support/fake_disk.h): records read
// back whole up to a torn end, the recovery's files equal to the program's, a writer that never
// holds up the worker and moves away from a failing place, files saved whole elsewhere, a power cut
// at any moment, and Escape with and without saveOnEscape.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <functional>
#include <thread>

#include "model/texts.h"
#include "results/journal.h"
#include "results/journal_writer.h"
#include "results/recovery.h"
#include "results/run_files.h"
#include "results/timing_log.h"
#include "run/clock.h"
#include "run/handoff.h"
#include "run/trial_sequence.h"
#include "support/fake_backend.h"
#include "support/fake_disk.h"
#include "support/run_fixture.h"

namespace {

using fake_disk::AfterCut;

constexpr const char* kFallback = "fb/rtpresenter/";
const plat::LocalDateTime kStart{2024, 3, 15, 9, 30, 5};
constexpr const char* kJournal = "rtpresenter-journal-20240315_0930_05.txt";

// A run of `count` trials as the program holds it once they ended, with the timing log's readings
// in counts of a 1 MHz counter. Conditions hold what a line must survive: commas, the journal's
// bar, Shift-JIS bytes.
struct Ended {
    std::vector<std::string> conditions;
    std::vector<StimulusImage> images;
    std::vector<Trial> trials;
    Presenter p;
    explicit Ended(int32_t count, bool timing = true) : conditions(count), images(count), trials(count) {
        const char* texts[] = {"easy", "a,b", "x|y", "\x8F\xF0\x8C\x8F", ""};
        for (int32_t i = 0; i < count; ++i) {
            conditions[i] = texts[i % 5];
            images[i].condition = &conditions[i];
            trials[i] = Trial{&images[i], i % 3 - 1, static_cast<uint32_t>(300 + 17 * i)};
        }
        p.setup.label = "lab,el";
        p.trials = trials.data();
        p.trialCount = count;
        if (!timing) return;
        p.setup.timingLog = 1;
        EXPECT_TRUE(MakeTimingLog(p.timing, count));
        p.timing.frequency = 1000000;
        for (int32_t s = 0; s < p.timing.screenCount; ++s) {
            ScreenTiming& screen = p.timing.screens[s];
            screen.onset = 5000000 + 250000 * int64_t{s} + s * s;
            screen.requested = screen.onset - 700 - s;
            screen.askedMs = s % 3 == 1 ? 200 : s % 3 == 2 ? 150 + s : 0;
            if (s % 3 == 0 && s > 0) screen.key = screen.onset + 300000 + s;
        }
    }
    ~Ended() {
        ReleaseTimingLog(p.timing);
        p.trials = nullptr;
    }
    // Trial i's records as the run hands them over: the screens shown up to its stimulus (the
    // title's with the first), then its line.
    std::string Records(int32_t i) const {
        return (p.timing.screens != nullptr ? JournalScreens(p, i == 0 ? 0 : 1 + 3 * i, 4 + 3 * i) : std::string()) +
               JournalTrial(p, i);
    }
    std::string Journal(int32_t trialsEnded) const {
        std::string text = JournalStart(p, "20240315_0930_05", 1000000);
        for (int32_t i = 0; i < trialsEnded; ++i) text += Records(i);
        return text;
    }
};

class Frequency {
public:
    explicit Frequency(int64_t counts) { g_qpcFrequency = counts; }
    ~Frequency() { InitClock(); }
};

TEST(Journal, ReadsBackTheRunAndEveryTrialAsWritten) {
    const Frequency megahertz(1000000);
    Ended run(4);
    run.p.setup.syncToRefresh = 1;
    run.p.refreshSource = plat::RefreshSource::Present;
    run.p.timing.periodUs = 16666.667;
    JournalContent content;
    std::string error;
    ASSERT_TRUE(ReadJournal(run.Journal(4), &content, &error)) << error;
    EXPECT_EQ(content.started, "20240315_0930_05");
    EXPECT_EQ(content.plannedTrials, 4);
    EXPECT_EQ(content.counterFrequency, 1000000);
    EXPECT_EQ(content.timingLog, 1);
    EXPECT_EQ(content.syncToRefresh, 1);
    EXPECT_EQ(content.refreshSource, plat::RefreshSource::Present);
    EXPECT_EQ(content.periodNs, 16666667);
    EXPECT_EQ(content.label, "lab,el");
    ASSERT_EQ(content.lines.size(), 4u);
    for (int32_t i = 0; i < 4; ++i) {
        const Trial& trial = run.trials[i];
        EXPECT_EQ(content.lines[i], ResultLine(i + 1, *trial.stimulus->condition, trial.answer, trial.rtMs));
        EXPECT_EQ(content.trials[i].condition, *trial.stimulus->condition);
    }
    // The title with the first trial, then three screens a trial; the end screen is no trial's.
    ASSERT_EQ(content.screens.size(), 13u);
    for (size_t s = 0; s < content.screens.size(); ++s) {
        EXPECT_EQ(content.screens[s].onset, run.p.timing.screens[s].onset);
        EXPECT_EQ(content.screens[s].requested, run.p.timing.screens[s].requested);
        EXPECT_EQ(content.screens[s].key, run.p.timing.screens[s].key);
        EXPECT_EQ(content.screens[s].askedMs, run.p.timing.screens[s].askedMs);
        EXPECT_EQ(content.screens[s].kind, run.p.timing.screens[s].kind);
        EXPECT_EQ(content.screens[s].trial, run.p.timing.screens[s].trial);
        EXPECT_EQ(content.screens[s].practice, run.p.timing.screens[s].practice);
    }
    EXPECT_EQ(content.droppedBytes, 0u);
    EXPECT_TRUE(content.ended.empty());
}

// A session's run: the participant's id, practice screens, feedback and a rest among the trial
// screens, noted as the run shows them. The journal keeps the id and what each screen was, so that
// the recovery names the files after the participant and rebuilds the log the program writes.
TEST(Journal, ASessionsParticipantAndScreensComeBackAsTheRunNotedThem) {
    const Frequency megahertz(1000000);
    Ended run(2, false);
    run.p.participant = "P-07_b";
    run.p.setup.timingLog = 1;
    const struct {
        ScreenKind kind;
        bool practice;
        int32_t trial;
    } shown[] = {
        {ScreenKind::Title, false, 0},     {ScreenKind::Blank, true, 1},     {ScreenKind::Fixation, true, 1},
        {ScreenKind::Stimulus, true, 1},   {ScreenKind::Feedback, true, 1},  {ScreenKind::Instructions, false, 0},
        {ScreenKind::Blank, false, 1},     {ScreenKind::Fixation, false, 1}, {ScreenKind::Stimulus, false, 1},
        {ScreenKind::Feedback, false, 1},  {ScreenKind::Break, false, 0},    {ScreenKind::Blank, false, 2},
        {ScreenKind::Fixation, false, 2},  {ScreenKind::Stimulus, false, 2}, {ScreenKind::Feedback, false, 2},
        {ScreenKind::End, false, 0},
    };
    const int32_t count = static_cast<int32_t>(std::size(shown));
    ASSERT_TRUE(MakeTimingLog(run.p.timing, 2, count - 8));
    TimingLog& log = run.p.timing;
    log.frequency = 1000000;
    for (int32_t s = 0; s < count; ++s) {
        ScreenTiming& screen = log.screens[s];
        screen = ScreenTiming{.kind = shown[s].kind, .practice = shown[s].practice, .trial = shown[s].trial};
        screen.onset = 7000000 + 200000 * int64_t{s} + s;
        screen.requested = screen.onset - 500;
        screen.askedMs = shown[s].kind == ScreenKind::Blank ? 200 : shown[s].kind == ScreenKind::Fixation ? 150 : 0;
        if (shown[s].kind == ScreenKind::Stimulus) screen.key = screen.onset + 100000;
    }
    log.flips = count;
    Trial practice[1] = {Trial{run.trials[0].stimulus, 1, 100}};
    run.p.practiceTrials = practice;
    // Trial 1 ends after its feedback (screen 9), trial 2 after its own (screen 14).
    const std::string journal = JournalStart(run.p, "20240315_0930_05", 1000000) + JournalScreens(run.p, 0, 10) +
                                JournalTrial(run.p, 0) + JournalScreens(run.p, 10, 15) + JournalTrial(run.p, 1);
    JournalContent content;
    std::string error;
    ASSERT_TRUE(ReadJournal(journal, &content, &error)) << error;
    EXPECT_EQ(content.participant, "P-07_b");
    ASSERT_EQ(content.screens.size(), 15u);
    EXPECT_EQ(RecoveredResultName(content), "result_P-07_b_20240315_0930_05_recovered.csv");
    EXPECT_NE(DescribeJournal(content).find("(participant P-07_b)"), std::string::npos);

    // The program's log of the run, its end screen without readings as the journal has none.
    log.screens[count - 1] = ScreenTiming{.kind = ScreenKind::End};
    std::string expected;
    LineWriter out(&expected);
    ASSERT_TRUE(WriteTimingLogLines(run.p, out, 2));
    const RecoveredRun recovered(content);
    ASSERT_TRUE(recovered.HasTiming());
    EXPECT_EQ(recovered.TimingText(), expected);
    EXPECT_NE(expected.find(",feedback,"), std::string::npos);
    EXPECT_NE(expected.find(",break,"), std::string::npos);
    run.p.practiceTrials = nullptr;

    // An id is part of a file name: one that could leave the folder or break the name is no record.
    for (const char* bad : {"../x", "a b", "a,b", "P07|x"}) {
        SCOPED_TRACE(bad);
        Presenter named;
        named.setup.label = "l";
        named.participant = bad;
        JournalContent read;
        ASSERT_TRUE(ReadJournal(JournalStart(named, "20240315_0930_05", 1000000), &read, &error));
        EXPECT_EQ(read.participant, "");
        EXPECT_GT(read.droppedBytes, 0u);
    }
}

std::string Flipped(std::string bytes, size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 1);
    return bytes;
}

// A kill or a power cut may stop the journal after any byte, or leave zeros or garbage after its
// last whole line: whatever the end, exactly the records that are whole count, never a part of one.
TEST(Journal, AnyEndKeepsExactlyTheWholeRecords) {
    const Frequency megahertz(1000000);
    Ended run(3);
    const std::string start = JournalStart(run.p, "20240315_0930_05", 1000000);
    std::vector<size_t> trialEnds;  // where each trial's records end
    std::string whole = start;
    for (int32_t i = 0; i < 3; ++i) {
        whole += run.Records(i);
        trialEnds.push_back(whole.size());
    }
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        JournalContent content;
        std::string error;
        const bool read = ReadJournal(whole.substr(0, cut), &content, &error);
        ASSERT_EQ(read, cut >= start.size());
        if (!read) continue;
        size_t trials = 0;
        while (trials < trialEnds.size() && trialEnds[trials] <= cut) ++trials;
        EXPECT_EQ(content.trials.size(), cut < trialEnds[0] ? 0u : trials);
        EXPECT_LE(content.wholeBytes, cut);
        EXPECT_EQ(content.wholeBytes + content.droppedBytes, cut);
        EXPECT_EQ(whole.compare(content.wholeBytes - 2, 2, "\r\n"), 0);
    }
    const struct {
        const char* what;
        std::string bytes;
        size_t trials;
    } ends[] = {
        {"zeros after the last line", whole + std::string(4096, '\0'), 3},
        {"zeros in place of the last line", whole.substr(0, trialEnds[1]) + std::string(whole.size() - trialEnds[1], '\0'), 2},
        {"a changed byte in the last record", Flipped(whole, whole.size() - 20), 2},
        {"a last line without its check", whole + "R,4,c,0,5,\r\n", 3},
    };
    for (const auto& end : ends) {
        JournalContent content;
        std::string error;
        ASSERT_TRUE(ReadJournal(end.bytes, &content, &error)) << end.what;
        EXPECT_EQ(content.trials.size(), end.trials) << end.what;
        EXPECT_GT(content.droppedBytes, 0u) << end.what;
    }
}

// The recovery writes, through the program's own writers, the files the program would have
// written for the trials that ended, in the counts the run's counter had.
TEST(Recovery, MakesTheFilesTheProgramWritesForTheTrialsThatEnded) {
    for (const int32_t ended : {3, 2, 0}) {
        SCOPED_TRACE(ended);
        Ended run(3);
        std::string journal;
        std::string expectedResult, expectedTiming;
        {
            const Frequency megahertz(1000000);
            journal = run.Journal(ended);
            // What the journal does not hold: the end screen, and the screens after the last trial.
            for (int32_t s = 1 + 3 * ended; s < run.p.timing.screenCount; ++s) {
                ScreenTiming& screen = run.p.timing.screens[s];
                screen = ScreenTiming{.kind = screen.kind, .practice = screen.practice, .trial = screen.trial};
            }
            LineWriter results(&expectedResult);
            WriteResultLines(run.p, results, ended);
            LineWriter timing(&expectedTiming);
            WriteTimingLogLines(run.p, timing, ended);
        }
        const Frequency otherCounter(10000000);
        JournalContent content;
        std::string error;
        ASSERT_TRUE(ReadJournal(journal, &content, &error)) << error;
        const RecoveredRun recovered(content);
        EXPECT_EQ(recovered.ResultText(), expectedResult);
        EXPECT_EQ(recovered.HasTiming(), ended > 0);
        if (ended > 0) {
            EXPECT_EQ(recovered.TimingText(), expectedTiming);
        }
        EXPECT_EQ(g_qpcFrequency, 10000000);
        EXPECT_EQ(RecoveredResultName(content), ended == 3 ? "result20240315_0930_05_recovered.csv"
                                                           : "result20240315_0930_05_incomplete.csv");
    }
}

TEST(Recovery, WritesTheFilesWholeAndRemovesTheJournal) {
    fake_disk::Reset();
    const Frequency megahertz(1000000);
    Ended run(3);
    const std::string journal = run.Journal(2) + "R,3,ea";  // killed while trial 3 was written
    plat::FileHandle file = plat::CreateNewFile(kJournal, nullptr);
    ASSERT_TRUE(plat::WriteToFile(file, journal.data(), journal.size()));
    plat::CloseFile(file);
    Recovery recovery;
    ASSERT_TRUE(RecoverJournal(journal, kJournal, &recovery)) << recovery.error;
    EXPECT_EQ(recovery.resultName, "result20240315_0930_05_incomplete.csv");
    EXPECT_EQ(recovery.timingName, "timing20240315_0930_05_incomplete.csv");
    const auto files = fake_disk::Files();
    ASSERT_EQ(files.size(), 2u);
    const std::string result = files.at(recovery.resultName);
    EXPECT_EQ(result.substr(0, result.find("\r\n")), "num,lab,el,ans(L:0 R:1),rt");
    EXPECT_EQ(std::count(result.begin(), result.end(), '\n'), 3);
    EXPECT_EQ(files.count(kJournal), 0u);
}

// ---- the writer ----------------------------------------------------------------------------

std::vector<SavePlace> Places() { return {SavePlace{"", ""}, SavePlace{kFallback, "/home/fb/rtpresenter"}}; }

// Waits up to 10 s for `done`; a test that needs longer is one that hangs.
bool Eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 10000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

JournalContent JournalAt(const std::string& path) {
    JournalContent content;
    std::string error;
    EXPECT_TRUE(ReadJournal(fake_disk::Read(path), &content, &error)) << path << ": " << error;
    return content;
}

// A disk whose flushes hang (a stick taking its time, or stuck) holds up the writer, never the
// worker: every hand-over returns while the writer waits in its flush.
TEST(JournalWriter, TheWorkerNeverWaitsForTheDisk) {
    fake_disk::Reset({kFallback});
    Ended run(5);
    fake_disk::HoldFlushes();
    RunJournal journal;
    ASSERT_TRUE(StartJournal(journal, run.p, Places(), kStart));
    ASSERT_TRUE(Eventually([] { return fake_disk::WaitingFlushes() == 1; }));
    std::atomic<bool> handedOver{false};
    std::thread worker([&] {
        for (int32_t ended = 1; ended <= 5; ++ended) HandOverTrials(journal, ended);
        handedOver = true;
    });
    const bool returned = Eventually([&] { return handedOver.load(); });
    EXPECT_EQ(fake_disk::WaitingFlushes(), 1);  // the writer still in its first flush
    fake_disk::ReleaseFlushes();
    worker.join();
    EXPECT_TRUE(returned) << "a hand-over waited for the disk";
    FinishJournal(journal);
    EXPECT_EQ(JournalAt(kJournal).trials.size(), 5u);
    DiscardJournal(journal, "saved");
    EXPECT_TRUE(fake_disk::Files().empty());
}

// The journal's place fails during the run: the whole journal goes to the next place, with every
// trial, and what was left behind is removed where it can be. A folder made read-only still takes
// the open journal's records; it cannot lose the journal at the end, which then says what became
// of the run.
TEST(JournalWriter, MovesWholeToTheNextPlaceWhenItsPlaceFails) {
    const struct {
        const char* fault;
        std::function<void()> apply;
        bool moves;
    } cases[] = {
        {"the disk fills", [] { fake_disk::SetFreeBytes(10); }, true},
        {"the folder is removed", [] { fake_disk::RemoveFolder(""); }, true},
        {"its flushes fail", [] { fake_disk::FailFlushes(""); }, true},
        {"the folder becomes read-only", [] { fake_disk::MakeReadOnly(""); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        fake_disk::Reset({kFallback});
        Ended run(4);
        RunJournal journal;
        ASSERT_TRUE(StartJournal(journal, run.p, Places(), kStart));
        HandOverTrials(journal, 2);
        ASSERT_TRUE(Eventually([] { return fake_disk::Flushes() == 2; }));
        c.apply();
        HandOverTrials(journal, 3);
        HandOverTrials(journal, 4);
        FinishJournal(journal);
        const std::string where = c.moves ? std::string(kFallback) + kJournal : kJournal;
        EXPECT_EQ(JournalPath(journal), c.moves ? std::string("/home/fb/rtpresenter/") + kJournal : kJournal);
        EXPECT_EQ(JournalAt(where).trials.size(), 4u);
        EXPECT_EQ(fake_disk::Files().size(), 1u);  // nothing left behind
        DiscardJournal(journal, "saved /home/fb/rtpresenter/result.csv");
        const auto left = fake_disk::Files();
        if (c.moves) {
            EXPECT_TRUE(left.empty());
        } else {
            ASSERT_EQ(left.size(), 1u);
            EXPECT_EQ(JournalAt(kJournal).ended, "saved /home/fb/rtpresenter/result.csv");
        }
    }
}

TEST(JournalWriter, WithNoPlaceTheRunGoesOnAndTheAnswersStayInMemory) {
    fake_disk::Reset({});
    fake_disk::MakeReadOnly("");
    Ended run(2);
    RunJournal journal;
    ASSERT_TRUE(StartJournal(journal, run.p, Places(), kStart));
    HandOverTrials(journal, 2);
    FinishJournal(journal);
    EXPECT_EQ(JournalPath(journal), "");
    EXPECT_TRUE(fake_disk::Files().empty());
    DiscardJournal(journal, "saved");
}

// ---- the files at the end --------------------------------------------------------------------

// Each fault of the working directory: the result file and its timing log go whole to the fallback
// folder, and the working directory keeps no part of them, not even a temporary file.
TEST(SaveResultFiles, AFolderThatTakesNoFileSendsThemWholeToTheFallback) {
    const struct {
        const char* fault;
        std::function<void()> apply;
    } cases[] = {
        {"full", [] { fake_disk::SetFreeBytes(40); }},
        {"renames fail", [] { fake_disk::FailRenames(""); }},
        {"flushes fail", [] { fake_disk::FailFlushes(""); }},
        {"read-only", [] { fake_disk::MakeReadOnly(""); }},
        {"removed", [] { fake_disk::RemoveFolder(""); }},
    };
    const Frequency megahertz(1000000);
    Ended run(3);
    std::string result, timing;
    LineWriter resultOut(&result), timingOut(&timing);
    WriteResultLines(run.p, resultOut, 3);
    WriteTimingLogLines(run.p, timingOut, 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        fake_disk::Reset({kFallback});
        c.apply();
        const SavedRun saved = SaveResultFiles(run.p, "result20240315_0930_05.csv", 3, SavePlaces());
        ASSERT_TRUE(saved.AllSaved());
        EXPECT_EQ(saved.elsewhere, (std::vector<std::string>{"/home/fb/rtpresenter/result20240315_0930_05.csv",
                                                             "/home/fb/rtpresenter/timing20240315_0930_05.csv"}));
        EXPECT_EQ(fake_disk::Files(), (std::map<std::string, std::string>{
                                          {std::string(kFallback) + "result20240315_0930_05.csv", result},
                                          {std::string(kFallback) + "timing20240315_0930_05.csv", timing}}));
        EXPECT_EQ(SaveMessage(saved, "x"), std::string(text::kResultSavedElsewhere) + "\n" + saved.elsewhere[0] + "\n" +
                                               saved.elsewhere[1]);
    }
}

// After a practice block its file (and, with the timing log, its log) goes beside the result file,
// whole, under the result file's id, date, time and number; where the folder takes none, into the
// fallback folder with the others.
TEST(SaveResultFiles, APracticeBlockGoesBesideTheResultFile) {
    const Frequency megahertz(1000000);
    Ended run(3);
    run.p.participant = "P07";
    Trial practice[4] = {Trial{run.trials[0].stimulus, 1, 410}, Trial{run.trials[1].stimulus, -1, 1500},
                         Trial{run.trials[0].stimulus, 0, 390}, Trial{run.trials[1].stimulus, 1, 377}};
    run.p.practiceTrials = practice;
    run.p.practiceCount = 2;
    run.p.practiceRoundsRun = 2;
    std::string practiceFile;
    LineWriter practiceOut(&practiceFile);
    ASSERT_TRUE(WriteTrialLines(run.p.setup.label, practice, 4, practiceOut));
    for (const char* folder : {"", kFallback}) {
        SCOPED_TRACE(folder);
        fake_disk::Reset({kFallback});
        plat::FileHandle taken = plat::CreateNewFile("result_P07_20240315_0930_05.csv", nullptr);
        plat::CloseFile(taken);
        if (*folder != '\0') fake_disk::MakeReadOnly("");
        const SavedRun saved = SaveResultFiles(run.p, "result_P07_20240315_0930_05.csv", 3, SavePlaces());
        EXPECT_TRUE(saved.AllSaved());
        const auto files = fake_disk::Files();
        const std::string number = *folder == '\0' ? "_2" : "";
        EXPECT_EQ(saved.resultName, "result_P07_20240315_0930_05" + number + ".csv");
        const std::string at = std::string(folder) + "practice_P07_20240315_0930_05" + number + ".csv";
        ASSERT_EQ(files.count(at), 1u);
        EXPECT_EQ(files.at(at), practiceFile);
        EXPECT_EQ(files.count(std::string(folder) + "practicetiming_P07_20240315_0930_05" + number + ".csv"), 1u);
        EXPECT_EQ(files.size(), 5u);
    }
    run.p.practiceTrials = nullptr;
}

TEST(SaveMessage, SaysWhereTheAnswersAre) {
    SavedRun here;
    here.resultSaved = true;
    EXPECT_EQ(SaveMessage(here, kJournal), "");
    SavedRun logLost = here;
    logLost.timingDue = true;
    EXPECT_EQ(SaveMessage(logLost, kJournal),
              std::string(text::kResultSaveFailed) + "\n" + text::kAnswersInJournal + "\n" + kJournal);
    const SavedRun nothing;
    EXPECT_EQ(SaveMessage(nothing, "/home/fb/rtpresenter/j.txt"),
              std::string(text::kResultSaveFailed) + "\n" + text::kAnswersInJournal + "\n/home/fb/rtpresenter/j.txt");
    EXPECT_EQ(SaveMessage(nothing, ""), std::string(text::kResultSaveFailed) + "\n" + text::kNothingSaved);
}

// ---- a power cut at any moment ---------------------------------------------------------------

// A run of three trials and its end, cut off after each change the disk sees in turn. Whatever the
// disk keeps of what was not flushed, a file under a result name is always complete, and until one
// is, a journal holds at least every trial whose records had been flushed.
TEST(PowerCut, NeverAPartOfAResultFileAndNeverAnAnswerLost) {
    const Frequency megahertz(1000000);
    fake::Reset(8, 8);
    Ended run(3);
    std::string result, timing;
    LineWriter resultOut(&result), timingOut(&timing);
    WriteResultLines(run.p, resultOut, 3);
    WriteTimingLogLines(run.p, timingOut, 3);
    std::vector<std::string> resultLines;
    for (size_t at = 0; at < result.size(); at = result.find("\r\n", at) + 2) {
        resultLines.push_back(result.substr(at, result.find("\r\n", at) - at));
    }
    run.p.hwnd = fake::TheWindow();

    int64_t total = -1;
    for (int64_t cut = 0; total < 0 || cut <= total; ++cut) {
        SCOPED_TRACE(cut);
        fake_disk::Reset({kFallback});
        if (total >= 0) fake_disk::CutPowerAfter(cut);
        RunJournal journal;
        BeginRunJournal(run.p, journal);
        int32_t flushed = 0;  // trials whose records reached the disk before the cut
        for (int32_t ended = 1; ended <= 3; ++ended) {
            JournalTrialEnded(run.p, ended);
            const bool stored = Eventually([&] {
                return fake_disk::Flushes() >= 1 + ended || (total >= 0 && fake_disk::Changes() >= cut);
            });
            ASSERT_TRUE(stored);
            if (fake_disk::Flushes() >= 1 + ended) flushed = ended;
        }
        SaveRunFiles(run.p);
        ASSERT_EQ(run.p.journal, nullptr);
        if (total < 0) {
            total = fake_disk::Changes();
            ASSERT_EQ(fake_disk::Files().size(), 2u);  // the result file and its log, nothing else
            continue;
        }
        for (const AfterCut kind : {AfterCut::FlushedOnly, AfterCut::EntriesKept, AfterCut::EntriesKeptTorn,
                                    AfterCut::Everything}) {
            SCOPED_TRACE(static_cast<int>(kind));
            bool resultSurvived = false;
            size_t journalTrials = 0;
            for (const auto& [path, bytes] : fake_disk::Survivors(kind)) {
                const std::string leaf = path.substr(path.find_last_of('/') + 1);
                if (leaf.rfind("result", 0) == 0) {
                    EXPECT_EQ(bytes, result) << path;
                    resultSurvived = true;
                } else if (leaf.rfind("timing", 0) == 0) {
                    EXPECT_EQ(bytes, timing) << path;
                } else if (IsJournalName(leaf)) {
                    JournalContent content;
                    std::string error;
                    if (!ReadJournal(bytes, &content, &error)) continue;
                    for (size_t i = 0; i < content.lines.size(); ++i) {
                        EXPECT_EQ(resultLines[i + 1], content.lines[i]) << path;
                    }
                    journalTrials = std::max(journalTrials, content.trials.size());
                }
            }
            if (!resultSurvived) {
                EXPECT_GE(journalTrials, static_cast<size_t>(flushed));
            }
        }
    }
    EXPECT_GT(total, 20);
}

// ---- Escape ------------------------------------------------------------------------------------

// Three trials on the recording backend and the disk in memory; the test plays the window thread,
// answers two trials and then stops the run during the third, as Escape does.
class Stopped : public ::testing::Test {
protected:
    Presenter p;
    std::string condition = "c";
    StimulusImage image;
    Trial trials[3];

    void SetUp() override {
        fake_disk::Reset({kFallback});
        fake::AttachRun(p, 40, 30);
        p.stimulusRect = plat::Rect{10, 10, 30, 20};
        fake::AddImage("screen", 20, 10, 0x000001);
        fake::AddImage("stimulus", 20, 10, 0x000004);
        p.setup.titleBitmap = plat::DecodeImageFile("screen", {});
        p.setup.blankBitmap = plat::DecodeImageFile("screen", {});
        p.setup.fixBitmap = plat::DecodeImageFile("screen", {});
        image = StimulusImage{plat::DecodeImageFile("stimulus", {}), &condition};
        for (Trial& trial : trials) trial.stimulus = &image;
        p.setup.imageDC = plat::CreateCompatibleSurface(p.windowDC);
        p.trials = trials;
        p.trialCount = 3;
        p.setup.blankMs = 5;
        p.setup.fixMs = {5};
    }
    void TearDown() override {
        p.trials = nullptr;
        ReleaseStimulusImage(image);
        ReleaseTimingLog(p.timing);
        ReleaseSetup(p.setup);
        fake::DetachRun(p);
    }

    // Answers `answered` stimuli with J, then stops the run at the next one.
    void RunAndStop(int answered) {
        std::thread worker([&] { RunTrials(p); });
        fake::Request request;
        int stimuli = 0;
        bool started = false;
        while (fake::NextRequest(&request, 5000) && request.kind != fake::Request::Close) {
            PaintFrame(p);
            const bool stimulus = fake::PixelAt(fake::WindowSurface(), 12, 12) == 0x000004;
            if (!started || stimulus) {
                for (int i = 0; i < 5000 && p.keyAnswer.load() != kPending; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (stimulus && ++stimuli > answered) break;
            if (!started || stimulus) OnKeyResponse(p, 0x4A);
            started = true;
        }
        if (answered == 0 && !started) ADD_FAILURE() << "no title";
        RequestStop();  // as the window's destruction does
        worker.join();
    }
};

TEST_F(Stopped, EscapeLeavesNoFileAndNoJournal) {
    RunAndStop(2);
    EXPECT_TRUE(fake_disk::Files().empty());
    EXPECT_TRUE(fake::Boxes().empty());
}

TEST_F(Stopped, SaveOnEscapeKeepsTheAnswersGivenAsAFileEndedEarly) {
    p.setup.saveOnEscape = 1;
    RunAndStop(2);
    const auto files = fake_disk::Files();
    ASSERT_EQ(files.size(), 1u);
    const auto& [name, bytes] = *files.begin();
    EXPECT_EQ(name.rfind("result", 0), 0u);
    EXPECT_EQ(name.substr(name.size() - 16), "_ended_early.csv");
    EXPECT_EQ(bytes.rfind("num,,ans(L:0 R:1),rt\r\n1,c,1,", 0), 0u) << bytes;
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 3);
    EXPECT_TRUE(fake::Boxes().empty());
}

TEST_F(Stopped, SaveOnEscapeWithTheTimingLogKeepsTheScreensOfTheAnswersGiven) {
    p.setup.saveOnEscape = 1;
    p.setup.timingLog = 1;
    ASSERT_TRUE(MakeTimingLog(p.timing, p.trialCount));
    RunAndStop(2);
    const auto files = fake_disk::Files();
    ASSERT_EQ(files.size(), 2u);
    const auto result = files.begin();
    const auto log = std::next(result);
    EXPECT_EQ(log->first, "timing" + result->first.substr(6));
    EXPECT_EQ(std::count(log->second.begin(), log->second.end(), '\n'), 8);  // header, title, 2 x 3 screens
    EXPECT_EQ(log->second.find(",end,"), std::string::npos);
}

TEST_F(Stopped, SaveOnEscapeNamesTheFileAfterTheParticipant) {
    p.setup.saveOnEscape = 1;
    p.participant = "P07";
    RunAndStop(1);
    const auto files = fake_disk::Files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin()->first.rfind("result_P07_", 0), 0u) << files.begin()->first;
}

TEST_F(Stopped, SaveOnEscapeBeforeAnyAnswerKeepsNothing) {
    p.setup.saveOnEscape = 1;
    RunAndStop(0);
    EXPECT_TRUE(fake_disk::Files().empty());
}

}  // namespace
