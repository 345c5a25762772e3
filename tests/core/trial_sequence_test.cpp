// Whole runs of the worker against the recording backend, with this thread as the window thread.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <sstream>
#include <thread>

#include "app/app.h"
#include "model/texts.h"
#include "run/clock.h"
#include "run/frame_sync.h"
#include "run/handoff.h"
#include "run/trial_sequence.h"
#include "stimuli/random15.h"
#include "support/fake_backend.h"
#include "support/run_fixture.h"
#include "support/test_support.h"

namespace {

TEST(ChooseFixationMs, FollowsTheWorkersOwnSequence) {
    std::vector<int32_t> chosen;
    std::thread([&] {
        for (int i = 0; i < 8; ++i) chosen.push_back(ChooseFixationMs({500, 1000}));
    }).join();
    EXPECT_EQ(chosen, (std::vector<int32_t>{500, 1000, 500, 1000, 1000, 500, 500, 1000}));
    std::thread([] {
        EXPECT_EQ(ChooseFixationMs({}), 0);
        for (int i = 0; i < 20; ++i) EXPECT_EQ(ChooseFixationMs({250}), 250);
    }).join();
}

// A prepared Presenter with two trials and the window thread played by the test.
class Run : public ::testing::Test {
protected:
    testing_support::ScratchDirectory scratch;
    Presenter p;
    std::string condition = "cond";
    StimulusImage images[2];
    Trial trials[2];

    void SetUp() override {
        fake::AttachRun(p, 40, 30);
        p.stimulusRect = plat::Rect{10, 10, 30, 20};
        fake::AddImage("title", 20, 10, 0x000001);
        fake::AddImage("blank", 20, 10, 0x000002);
        fake::AddImage("fix", 20, 10, 0x000003);
        fake::AddImage("small", 5, 5, 0x000004);  // smaller than the rectangle
        fake::AddImage("big", 20, 10, 0x000005);
        p.setup.titleBitmap = plat::DecodeImageFile("title", {});
        p.setup.blankBitmap = plat::DecodeImageFile("blank", {});
        p.setup.fixBitmap = plat::DecodeImageFile("fix", {});
        images[0] = StimulusImage{plat::DecodeImageFile("small", {}), &condition};
        images[1] = StimulusImage{plat::DecodeImageFile("big", {}), &condition};
        p.setup.imageDC = plat::CreateCompatibleSurface(p.windowDC);
        plat::SelectBitmap(p.setup.imageDC, p.setup.titleBitmap);
        trials[0].stimulus = &images[0];
        trials[1].stimulus = &images[1];
        p.trials = trials;
        p.trialCount = 2;
        p.setup.blankMs = 20;
        p.setup.fixMs = {15};
        p.bgColor.red = 0x77;
    }
    void TearDown() override {
        p.trials = nullptr;
        for (StimulusImage& image : images) ReleaseStimulusImage(image);
        ReleaseSetup(p.setup);
        fake::DetachRun(p);
        EXPECT_EQ(fake::LiveBrushes(), 0);
        EXPECT_EQ(fake::LiveBitmaps(), 0);
        EXPECT_EQ(fake::BadReleases(), 0);
    }

    uint32_t Shown(int32_t x, int32_t y) { return fake::PixelAt(fake::WindowSurface(), x, y); }

    // A participant answers after the worker has armed the key slot, as any real key is.
    void PressWhenArmed(uint32_t key) {
        for (int i = 0; i < 5000 && p.keyAnswer.load() != kPending; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        OnKeyResponse(p, key);
    }

    // Plays the window thread: paints every repaint request, and presses `key` whenever the
    // screen shows a stimulus (or the title, to start). Returns when the worker asks to close.
    std::vector<uint32_t> ServeUntilClose(uint32_t key, int maxRequests = 100) {
        std::vector<uint32_t> screens;  // the centre pixel after each paint
        fake::Request request;
        for (int i = 0; i < maxRequests && fake::NextRequest(&request, 5000); ++i) {
            if (request.kind == fake::Request::Close) return screens;
            PaintFrame(p);
            const uint32_t centre = Shown(12, 12);
            screens.push_back(centre);
            if (centre == 0x000001 || centre == 0x000004 || centre == 0x000005) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                if (key != 0) PressWhenArmed(key);
            }
        }
        ADD_FAILURE() << "the worker never asked to close";
        return screens;
    }
};

TEST_F(Run, ACompleteRunShowsEveryScreenRecordsAnswersAndWritesTheFile) {
    std::thread worker([&] { RunTrials(p); });
    const std::vector<uint32_t> screens = ServeUntilClose(0x4B);
    worker.join();
    // title, then blank, fixation, stimulus per trial, then the empty end screen.
    EXPECT_EQ(screens, (std::vector<uint32_t>{1, 2, 3, 4, 2, 3, 5, 0x770000}));
    EXPECT_EQ(trials[0].answer, 1);
    EXPECT_EQ(trials[1].answer, 1);
    EXPECT_GE(trials[0].rtMs, 10u);
    EXPECT_EQ(fake::CloseRequests(), 1);
    const auto files = testing_support::FilesHere();
    ASSERT_EQ(files.size(), 1u);
    const std::string csv = testing_support::ReadBytes(files[0]);
    EXPECT_EQ(csv.rfind("num,,ans(L:0 R:1),rt\r\n1,cond,1,", 0), 0u) << csv;
}

TEST_F(Run, AnImageSmallerThanTheRectangleLeavesTheBackgroundAround) {
    p.trialCount = 1;
    std::thread worker([&] { RunTrials(p); });
    fake::Request request;
    uint32_t insideImage = 0, besideImage = 0, outsideRect = 0;
    while (fake::NextRequest(&request, 5000) && request.kind != fake::Request::Close) {
        PaintFrame(p);
        if (Shown(12, 12) == 0x000004) {
            insideImage = Shown(10, 10);
            besideImage = Shown(20, 15);
            outsideRect = Shown(35, 25);
            PressWhenArmed(0x44);
        } else if (Shown(12, 12) == 0x000001) {
            PressWhenArmed(0x44);
        }
    }
    worker.join();
    EXPECT_EQ(insideImage, 0x000004u);
    EXPECT_EQ(besideImage, 0x770000u);
    EXPECT_EQ(outsideRect, 0x770000u);  // the title screen's fill of the whole client area
}

TEST_F(Run, WithALimitAndNoKeyEveryAnswerIsMinusOne) {
    p.setup.limitMs = 30;
    std::thread worker([&] { RunTrials(p); });
    fake::Request request;
    bool started = false;
    while (fake::NextRequest(&request, 5000) && request.kind != fake::Request::Close) {
        PaintFrame(p);
        if (!started && Shown(12, 12) == 0x000001) {
            PressWhenArmed(0x46);  // the start key only
            started = true;
        }
    }
    worker.join();
    for (const Trial& trial : trials) {
        EXPECT_EQ(trial.answer, -1);
        EXPECT_GE(trial.rtMs, 30u);
    }
    EXPECT_EQ(testing_support::FilesHere().size(), 1u);
}

TEST_F(Run, ATableWithoutTrialsGoesFromTheStartKeyToTheEnd) {
    p.trialCount = 0;
    std::thread worker([&] { RunTrials(p); });
    const std::vector<uint32_t> screens = ServeUntilClose(0x4A);
    worker.join();
    EXPECT_EQ(screens, (std::vector<uint32_t>{1, 0x770000}));
    const auto files = testing_support::FilesHere();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(testing_support::ReadBytes(files[0]), "num,,ans(L:0 R:1),rt\r\n");
}

TEST_F(Run, AStopInTheMiddleEndsTheWorkerWithoutAFileOrACloseRequest) {
    p.setup.blankMs = 100000;  // the run would sit on the blank screen for minutes
    std::thread worker([&] { RunTrials(p); });
    fake::Request request;
    int paints = 0;
    while (paints < 2 && fake::NextRequest(&request, 5000)) {
        PaintFrame(p);
        ++paints;
        if (Shown(12, 12) == 0x000001) PressWhenArmed(0x44);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    RequestStop();  // as the window's destruction does
    worker.join();
    EXPECT_TRUE(testing_support::FilesHere().empty());
    EXPECT_EQ(fake::CloseRequests(), 0);
}

TEST_F(Run, WithTheTimingLogOnTheRunAlsoWritesOneLinePerScreen) {
    p.setup.timingLog = 1;
    ASSERT_TRUE(MakeTimingLog(p.timing, p.trialCount));
    std::thread worker([&] { RunTrials(p); });
    ServeUntilClose(0x44);
    worker.join();
    const auto files = testing_support::FilesHere();
    ASSERT_EQ(files.size(), 2u);
    ASSERT_EQ(files[0].rfind("result", 0), 0u);
    ASSERT_EQ(files[1], "timing" + files[0].substr(6));
    std::vector<std::vector<std::string>> rows;
    std::istringstream log(testing_support::ReadBytes(files[1]));
    for (std::string line; std::getline(log, line);) {
        ASSERT_EQ(line.back(), '\r');
        line.pop_back();
        std::vector<std::string> fields;
        std::istringstream cells(line + ",");
        for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
        ASSERT_EQ(fields.size(), 10u) << line;
        rows.push_back(fields);
    }
    ASSERT_EQ(rows.size(), 9u);  // header, title, 3 screens for each of 2 trials, end
    const std::vector<std::string> names = {"title", "blank", "fixation", "stimulus", "blank", "fixation",
                                            "stimulus", "end"};
    int64_t previousOnset = INT64_MIN;
    for (size_t s = 0; s < names.size(); ++s) {
        const auto& row = rows[s + 1];
        SCOPED_TRACE(s);
        EXPECT_EQ(row[1], names[s]);
        const int64_t onset = std::stoll(row[3]);
        EXPECT_GT(onset, previousOnset);
        previousOnset = onset;
        EXPECT_GE(std::stoll(row[6]), 0);  // the request precedes the onset
        if (names[s] != "end") {
            EXPECT_EQ(std::stoll(row[4]), std::stoll(rows[s + 2][3]) - onset);
        }
        if (names[s] == "blank") {
            EXPECT_EQ(row[2], "20");
        }
        if (names[s] == "fixation") {
            EXPECT_EQ(row[2], "15");
        }
        if (names[s] == "stimulus") {
            const Trial& trial = trials[std::stoi(row[0]) - 1];
            EXPECT_EQ(row[8], std::to_string(trial.answer));
            EXPECT_EQ(row[9], std::to_string(trial.rtMs));
            EXPECT_NEAR(std::stoll(row[7]) / 1000.0, trial.rtMs, 1.0);
        }
    }
    EXPECT_EQ(rows[2][3], "0");  // onsets count from the first blank
    ReleaseTimingLog(p.timing);
}

// The timing log's lines, each cut into its fields (the header first).
std::vector<std::vector<std::string>> TimingLogRows(const std::string& name) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream log(testing_support::ReadBytes(name));
    for (std::string line; std::getline(log, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> fields;
        std::istringstream cells(line + ",");
        for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
        rows.push_back(fields);
    }
    return rows;
}

// A run with syncToRefresh 1 on the stand-in's simulated display: started as start-up
// starts it, the window thread played by the test (no paints are asked for: the worker presents,
// but a failing display makes the run unlocked), keys pressed once the title or a stimulus is on
// the window. Returns the timing log's rows.
class LockedRun : public Run {
protected:
    std::vector<Trial> table;      // the run's trials when not empty (the images alternate)
    std::vector<bool> unanswered;  // stimuli (counted from 0) that get no key
    // Called on the window thread each time the screen changes, with its centre pixel.
    std::function<void(uint32_t)> onScreen;

    void UseTrials(int32_t count) {
        table.clear();
        for (int32_t i = 0; i < count; ++i) table.push_back(Trial{&images[i % 2], 0, 0});
        p.trials = table.data();
        p.trialCount = count;
    }

    static bool Stimulus(uint32_t centre) { return centre == 0x000004 || centre == 0x000005; }

    std::vector<std::vector<std::string>> RunLocked(int seconds = 20) {
        p.setup.syncToRefresh = 1;
        p.setup.timingLog = 1;
        EXPECT_TRUE(MakeTimingLog(p.timing, p.trialCount));
        StartFrameSync(p);
        std::thread worker([&] { RunTrials(p); });
        fake::Request request;
        uint32_t last = 0;
        int stimuli = 0;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            const bool got = fake::NextRequest(&request, 1);
            if (got && request.kind == fake::Request::Close) break;
            if (got) PaintFrame(p);
            if (std::chrono::steady_clock::now() > giveUp) {
                ADD_FAILURE() << "the run did not end";
                RequestStop();
                break;
            }
            const uint32_t centre = Shown(12, 12);
            if (centre == last) continue;
            last = centre;
            if (onScreen) onScreen(centre);
            if (centre == 0x000001) PressWhenArmed(0x4A);
            if (Stimulus(centre)) {
                const int n = stimuli++;
                if (n >= static_cast<int>(unanswered.size()) || !unanswered[static_cast<size_t>(n)]) PressWhenArmed(0x4A);
            }
        }
        worker.join();
        const auto files = testing_support::FilesHere();
        EXPECT_EQ(files.size(), 2u);
        ReleaseTimingLog(p.timing);
        return files.size() == 2 ? TimingLogRows(files[1]) : std::vector<std::vector<std::string>>{};
    }

    // The result file's data lines, each cut into its fields.
    std::vector<std::vector<std::string>> ResultRows() {
        const auto files = testing_support::FilesHere();
        if (files.empty()) return {};
        auto rows = TimingLogRows(files[0]);
        rows.erase(rows.begin());
        return rows;
    }
};

TEST_F(LockedRun, ScreensGoUpAtTheirVblanksForWholeFramesAndTheLogCountsThem) {
    // 50 Hz, and durations that leave the worker tens of milliseconds for each hand-over: 60 ms is
    // 3 frames, 50 ms 2.5 frames and so 3.
    fake::UseSimulatedRefresh(20000);
    p.setup.blankMs = 60;
    p.setup.fixMs = {50};
    // Trial 2's fixation (the sixth hand-over) is handed over 95 ms late: due 60 ms after its
    // blank, it goes up at the fifth vblank, 2 frames late.
    fake::DelayHandOver(5, 95000);
    const auto rows = RunLocked();
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[0][15], "source");
    EXPECT_EQ(rows[0].back(), "note");
    ASSERT_EQ(rows[0].size(), 17u);
    EXPECT_TRUE(fake::Boxes().empty());
    const std::vector<std::string> names = {"title", "blank", "fixation", "stimulus", "blank", "fixation",
                                            "stimulus", "end"};
    // vblank, frames_asked, frames_shown (vblanks to the next screen), frames_missed
    const std::vector<std::vector<std::string>> frames = {
        {"", "0"}, {"3", "3", "0"}, {"3", "3", "0"}, {"", "0"}, {"3", "5", "0"}, {"3", "3", "2"}, {"", "0"}, {"", "", "0"}};
    const int64_t blankVblank = std::stoll(rows[2][10]);
    for (size_t s = 0; s < names.size(); ++s) {
        const auto& row = rows[s + 1];
        SCOPED_TRACE(s);
        ASSERT_EQ(row.size(), 17u);
        EXPECT_EQ(row[1], names[s]);
        EXPECT_EQ(row[14], "20000000");  // the period, measured from the display's stamps
        EXPECT_EQ(row[15], "present");
        EXPECT_EQ(row[16], "");
        // Every onset is its vblank's stamp, exactly on the grid from trial 1's blank.
        EXPECT_EQ(std::stoll(row[3]), (std::stoll(row[10]) - blankVblank) * 20000);
        if (frames[s].size() == 3) {
            EXPECT_EQ(row[11], frames[s][0]);
            EXPECT_EQ(row[12], frames[s][1]);
            EXPECT_EQ(row[13], frames[s][2]);
        } else {
            EXPECT_EQ(row[11], frames[s][0]);
            EXPECT_EQ(row[13], frames[s][1]);
        }
        if (names[s] == "stimulus") {
            const Trial& trial = trials[std::stoi(row[0]) - 1];
            EXPECT_EQ(trial.answer, 1);
            EXPECT_NEAR(std::stoll(row[7]) / 1000.0, trial.rtMs, 1.0);  // from the vblank stamp
        }
    }
    EXPECT_EQ(std::stoll(rows[5][12]), 5);  // trial 2's blank stood its 3 frames and the 2 missed
}

// A real display reports a vblank from the interrupt at its start, stamped with its end: a stamp
// up to a whole frame ahead of the clock. With a response limit, keys pressed as soon as a key can
// count, and stimuli left unanswered, every reaction time is true: never wrapped, never before the
// onset, and a trial without a key ran its whole limit from the onset.
TEST_F(LockedRun, StampsAheadOfTheClockGiveTrueReactionTimesAndHonourTheLimit) {
    fake::UseSimulatedRefresh(16667);
    fake::DisplayFaults faults;
    faults.stampAheadUs = 16000;
    fake::SetDisplayFaults(faults);
    UseTrials(12);
    p.setup.blankMs = 50;
    p.setup.fixMs = {34};
    p.setup.limitMs = 400;  // room for a loaded machine's late key; the stamps lead by up to 16 ms
    unanswered = {true, false, true, false, false, true, false, true, false, false, true, false};
    const auto rows = RunLocked();
    const auto lines = ResultRows();
    ASSERT_EQ(lines.size(), 12u);
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        const int64_t rt = std::stoll(lines[i][3]);
        if (unanswered[i]) {
            EXPECT_EQ(lines[i][2], "-1");
            EXPECT_GE(rt, 400);
            EXPECT_LT(rt, 1500);
        } else {
            EXPECT_EQ(lines[i][2], "1");
            EXPECT_LT(rt, 400);
        }
        // The log's key_us runs from the vblank stamp too, and is never negative.
        const auto& stimulus = rows[4 + 3 * i];
        ASSERT_EQ(stimulus[1], "stimulus");
        if (!unanswered[i]) {
            EXPECT_GE(std::stoll(stimulus[7]), 0);
        }
        EXPECT_EQ(stimulus[15], "present");
    }
    EXPECT_TRUE(fake::Boxes().empty());
}

// A display that stops giving refresh timing mid-run (from the fifth hand-over: trial 2's blank)
// costs no answer: the run goes on unlocked from that screen, the log says so from its line, and
// the experimenter is told at the end.
struct LostDisplay {
    const char* name;
    fake::DisplayFaults faults;
};

class DisplayLostMidRun : public LockedRun, public ::testing::WithParamInterface<LostDisplay> {};

TEST_P(DisplayLostMidRun, TheRunGoesOnUnlockedAndEveryAnswerIsSaved) {
    fake::UseSimulatedRefresh(16667);
    fake::SetDisplayFaults(GetParam().faults);
    UseTrials(3);
    p.setup.blankMs = 50;
    p.setup.fixMs = {34};
    const auto rows = RunLocked();
    const auto lines = ResultRows();
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& line : lines) {
        EXPECT_EQ(line[2], "1");
        EXPECT_LT(std::stoll(line[3]), 1000);
    }
    ASSERT_EQ(rows.size(), 12u);  // header, title, 3 x 3, end
    for (size_t s = 1; s < rows.size(); ++s) {
        SCOPED_TRACE(s);
        ASSERT_EQ(rows[s].size(), 17u);
        const bool locked = s < 5;  // title and trial 1; the display failed at trial 2's blank
        EXPECT_EQ(rows[s][15], locked ? "present" : "none");
        EXPECT_EQ(rows[s][10].empty(), !locked);  // the vblank
        EXPECT_EQ(rows[s][14].empty(), !locked);  // the period
        EXPECT_EQ(rows[s][16].empty(), s != 5) << rows[s][16];  // the reason, once
        // The onsets still add up: every screen has one, after the one before.
        EXPECT_FALSE(rows[s][3].empty());
        if (s > 1) {
            EXPECT_GT(std::stoll(rows[s][3]), std::stoll(rows[s - 1][3]));
        }
    }
    EXPECT_TRUE(p.refreshLost);
    const std::vector<fake::Box> boxes = fake::Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, text::kRefreshLost);
}

fake::DisplayFaults Fault(int fake::DisplayFaults::* from, int64_t jumpUs = 0) {
    fake::DisplayFaults faults;
    faults.*from = 4;
    faults.jumpUs = jumpUs;
    return faults;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DisplayLostMidRun,
    ::testing::Values(LostDisplay{"completions_stop", Fault(&fake::DisplayFaults::silentFrom)},
                      LostDisplay{"screens_refused", Fault(&fake::DisplayFaults::failFrom)},
                      LostDisplay{"completion_call_fails", Fault(&fake::DisplayFaults::pollFailsFrom)},
                      LostDisplay{"clock_jumps_ahead", Fault(&fake::DisplayFaults::jumpFrom, 5000000)},
                      LostDisplay{"clock_jumps_back", Fault(&fake::DisplayFaults::jumpFrom, -5000000)},
                      LostDisplay{"count_goes_back", Fault(&fake::DisplayFaults::countBackFrom)}),
    [](const auto& tested) { return std::string(tested.param.name); });

// The period is measured at any rate a display has: a 24 Hz projector locks as a 240 Hz monitor
// does (the vblanks come as they would, so a slow display takes its time).
TEST_F(LockedRun, LocksAtEveryRateFrom24To240Hz) {
    for (const double hz : {30.0, 24.0, 60.0, 144.0, 240.0}) {
        SCOPED_TRACE(hz);
        fake::UseSimulatedRefresh(PeriodOfRateUs(hz));
        fake::DisplayFaults faults;
        faults.liveVblanks = true;
        fake::SetDisplayFaults(faults);
        p.setup.blankMs = 100;
        p.setup.fixMs = {100};
        testing_support::ScratchDirectory here;
        plat::SelectBitmap(p.setup.imageDC, p.setup.titleBitmap);  // as start-up leaves it
        const auto rows = RunLocked();
        ASSERT_EQ(rows.size(), 9u);
        EXPECT_TRUE(fake::Boxes().empty());
        EXPECT_NEAR(std::stod(rows[2][14]) / 1000, PeriodOfRateUs(hz), 0.5);
        for (size_t s = 1; s < rows.size(); ++s) EXPECT_EQ(rows[s][15], "present") << s;
    }
}

TEST_F(LockedRun, ADisplayThatReportsNoVblanksIsSaidOnceAndTheRunGoesOnUnlocked) {
    fake::UseSimulatedRefresh(16667);
    fake::DisplayFaults faults;
    faults.silentVblanks = true;
    fake::SetDisplayFaults(faults);
    const auto rows = RunLocked();
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[1][15], "none");
    EXPECT_EQ(rows[1][16], "the display reported no vertical blanks");
    const std::vector<fake::Box> boxes = fake::Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, text::kNoRefreshTiming);
}

// Escape while the display is sampled ends the worker there: no box for a window that is gone.
TEST_F(LockedRun, AStopWhileTheDisplayIsSampledEndsTheRunWithoutAMessage) {
    fake::UseSimulatedRefresh(16667);
    fake::DisplayFaults faults;
    faults.silentVblanks = true;
    fake::SetDisplayFaults(faults);
    p.setup.syncToRefresh = 1;
    StartFrameSync(p);
    std::thread worker([&] { RunTrials(p); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    RequestStop();
    worker.join();
    EXPECT_TRUE(fake::Boxes().empty());
    EXPECT_EQ(fake::CloseRequests(), 0);
    EXPECT_TRUE(testing_support::FilesHere().empty());
}

// A paint while a screen waits for its vblank (an expose: a window popped up over the program's)
// shows the screen up now, never the next one early; once the next is up, it is painted again.
TEST_F(LockedRun, ARepaintBeforeTheVblankShowsTheScreenThatIsUp) {
    fake::UseSimulatedRefresh(20000);
    p.setup.blankMs = 200;  // the fixation waits 200 ms for its vblank after the blank's onset
    std::vector<uint32_t> repainted;
    onScreen = [&](uint32_t centre) {
        if (centre != 0x000002 || !repainted.empty()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        PaintFrame(p);
        repainted.push_back(Shown(12, 12));
    };
    const auto rows = RunLocked();
    ASSERT_EQ(repainted.size(), 1u);
    EXPECT_EQ(repainted[0], 0x000002u);  // still the blank, not the fixation
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[3][1], "fixation");
    EXPECT_EQ(rows[3][15], "present");
}

TEST_F(LockedRun, WithoutRefreshTimingOneMessageAndTheRunGoesOnUnlocked) {
    p.setup.syncToRefresh = 1;
    p.setup.timingLog = 1;
    ASSERT_TRUE(MakeTimingLog(p.timing, p.trialCount));
    StartFrameSync(p);
    EXPECT_EQ(p.refreshSource, plat::RefreshSource::NoTiming);
    std::thread worker([&] { RunTrials(p); });
    ServeUntilClose(0x44);
    worker.join();
    const std::vector<fake::Box> boxes = fake::Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, text::kNoRefreshTiming);
    EXPECT_EQ(boxes[0].caption, text::kCaptionError);
    const auto files = testing_support::FilesHere();
    ASSERT_EQ(files.size(), 2u);
    const auto rows = TimingLogRows(files[1]);
    ASSERT_EQ(rows.size(), 9u);
    for (size_t s = 1; s < rows.size(); ++s) {
        ASSERT_EQ(rows[s].size(), 17u);
        // The reason on the first line only.
        EXPECT_EQ(std::vector<std::string>(rows[s].begin() + 10, rows[s].end()),
                  (std::vector<std::string>{"", "", "", "", "", "none", s == 1 ? "the stand-in backend has none" : ""}))
            << s;
    }
    ReleaseTimingLog(p.timing);
}

}  // namespace
