// Whole runs of the worker against the recording backend, with this thread as the window thread.
#include <gtest/gtest.h>

#include <climits>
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
// starts it, the window thread played by the test (no paints are asked for: the worker presents),
// keys pressed once the title or a stimulus is on the window. Returns the timing log's rows.
class LockedRun : public Run {
protected:
    std::vector<std::vector<std::string>> RunLocked() {
        p.setup.syncToRefresh = 1;
        p.setup.timingLog = 1;
        EXPECT_TRUE(MakeTimingLog(p.timing, p.trialCount));
        StartFrameSync(p);
        std::thread worker([&] { RunTrials(p); });
        fake::Request request;
        uint32_t pressedOn = 0;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            const bool got = fake::NextRequest(&request, 1);
            if (got && request.kind == fake::Request::Close) break;
            if (got) PaintFrame(p);  // only an unlocked run asks for paints
            if (std::chrono::steady_clock::now() > giveUp) {
                ADD_FAILURE() << "the run did not end";
                RequestStop();
                break;
            }
            const uint32_t centre = Shown(12, 12);
            if (centre != pressedOn && (centre == 0x000001 || centre == 0x000004 || centre == 0x000005)) {
                PressWhenArmed(0x4A);
                pressedOn = centre;
            }
            if (centre != 0x000001 && centre != 0x000004 && centre != 0x000005) pressedOn = 0;
        }
        worker.join();
        const auto files = testing_support::FilesHere();
        EXPECT_EQ(files.size(), 2u);
        ReleaseTimingLog(p.timing);
        return files.size() == 2 ? TimingLogRows(files[1]) : std::vector<std::vector<std::string>>{};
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
    EXPECT_EQ(rows[0].back(), "source");
    ASSERT_EQ(rows[0].size(), 16u);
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
        ASSERT_EQ(row.size(), 16u);
        EXPECT_EQ(row[1], names[s]);
        EXPECT_EQ(row[14], "20000000");  // the period, measured from the display's stamps
        EXPECT_EQ(row[15], "present");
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
        ASSERT_EQ(rows[s].size(), 16u);
        EXPECT_EQ(std::vector<std::string>(rows[s].begin() + 10, rows[s].end()),
                  (std::vector<std::string>{"", "", "", "", "", "none"}))
            << s;
    }
    ReleaseTimingLog(p.timing);
}

}  // namespace
