// Event markers: the rules of the lines, and whole runs of the worker against the recording backend
// and a recording marker port, with this thread as the window thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include "app/presenter.h"
#include "model/texts.h"
#include "platform/counter_time.h"
#include "run/clock.h"
#include "run/frame_sync.h"
#include "run/handoff.h"
#include "run/markers.h"
#include "run/trial_sequence.h"
#include "setup/marker_codes.h"
#include "setup/setup_keys.h"
#include "stimuli/image_budget.h"
#include "support/fake_backend.h"
#include "support/recording_port.h"
#include "support/run_fixture.h"
#include "support/test_support.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// ---- The rules ----

TEST(MarkerLines, ACodeGoesOutAfterAClean0OnlyWhileTheLinesAreHigh) {
    struct Case {
        uint8_t level;
        uint8_t code;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {{0, 7, {7}}, {7, 7, {0, 7}}, {7, 9, {0, 9}}, {255, 1, {0, 1}}};
    for (const Case& c : cases) {
        MarkerLines lines;
        lines.level = c.level;
        uint8_t out[2];
        const size_t count = BytesForCode(lines, c.code, out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + count), c.bytes) << int{c.level} << " " << int{c.code};
    }
    MarkerLines lines;
    CodeWentOut(lines, 5, 1000, 250);
    EXPECT_EQ(lines.level, 5);
    EXPECT_EQ(lines.lowAt, 1250);
    CodeWentOut(lines, 6, 2000, 0);  // a pulse of 0 holds the code until the next
    EXPECT_EQ(lines.level, 6);
    EXPECT_EQ(lines.lowAt, MarkerLines::kNever);
}

TEST(WakeMargin, FollowsTheTimersLatenessWithinBoundsAndForgetsOneStall) {
    WakeMargin margin(1000000);  // a counter in microseconds
    EXPECT_EQ(margin.Counts(), 300);  // before any wake-up: 250 us of lateness assumed, and 50 more
    for (int i = 0; i < 200; ++i) margin.Observe(40);
    EXPECT_EQ(margin.Counts(), 100);  // never below the floor
    margin.Observe(3000);  // one stall
    EXPECT_EQ(margin.Counts(), 3050);
    for (int i = 0; i < 100; ++i) margin.Observe(40);
    EXPECT_LT(margin.Counts(), 400);  // decayed again
    margin.Observe(1000000);
    EXPECT_EQ(margin.Counts(), 20000);  // never more than 20 ms
    margin.Observe(-500);  // a timer is never early; a negative reading counts as none
    EXPECT_LE(margin.Counts(), 20000);
}

TEST(MarkerQueue, KeepsTheOrderAcrossItsEndAndRefusesWhenFull) {
    MarkerQueue queue;
    MarkerRequest request;
    int32_t next = 0;
    for (int32_t round = 0; round < 3; ++round) {
        for (uint32_t i = 0; i < MarkerQueue::kSize; ++i) {
            request.screen = static_cast<int32_t>(round * MarkerQueue::kSize + i);
            ASSERT_TRUE(queue.Push(request));
        }
        EXPECT_FALSE(queue.Push(request));
        for (uint32_t i = 0; i < MarkerQueue::kSize; ++i) {
            ASSERT_TRUE(queue.Pop(&request));
            EXPECT_EQ(request.screen, next++);
        }
        EXPECT_TRUE(queue.Empty());
        EXPECT_FALSE(queue.Pop(&request));
    }
}

TEST(MarkerCodes, OneToTwoHundredFiftyFiveGoOutAndAGroupsCodeWinsOverTheStimulusCode) {
    const std::pair<int32_t, uint8_t> codes[] = {{0, 0}, {1, 1}, {255, 255}, {256, 0}, {-1, 0}, {INT32_MAX, 0}};
    for (const auto& [value, code] : codes) EXPECT_EQ(MarkerCodeOf(value), code) << value;
    ::Setup setup;
    setup.markerCodes[static_cast<int32_t>(MarkerEvent::Stimulus)] = 3;
    setup.markerGroups = {{"faces", 11}, {"houses", 12}, {"faces", 21}};  // bottom line first
    EXPECT_EQ(GroupMarkerCode(setup, "faces"), 21);  // the line nearest the top
    EXPECT_EQ(GroupMarkerCode(setup, "houses"), 12);
    EXPECT_EQ(GroupMarkerCode(setup, "cars"), 3);
    for (int32_t e = 0; e < kMarkerEventCount; ++e) {
        MarkerEvent event;
        ASSERT_TRUE(MarkerEventOf(MarkerEventName(static_cast<MarkerEvent>(e)), &event));
        EXPECT_EQ(static_cast<int32_t>(event), e);
    }
    MarkerEvent event;
    EXPECT_FALSE(MarkerEventOf("Title", &event));
    EXPECT_FALSE(MarkerEventOf("key", &event));
}

// ---- Whole runs ----

// The bytes the port got, each with the counter reading of the write that carried it and whether
// the next byte came in the same write.
struct PortByte {
    int64_t counter;
    uint8_t value;
    bool withNext;
};

std::vector<PortByte> PortBytes() {
    std::vector<PortByte> bytes;
    for (const fake::PortWrite& write : fake::PortWrites()) {
        for (size_t i = 0; i < write.bytes.size(); ++i) {
            bytes.push_back(PortByte{write.counter, write.bytes[i], i + 1 < write.bytes.size()});
        }
    }
    return bytes;
}

std::vector<int> Codes(const std::vector<PortByte>& bytes) {
    std::vector<int> codes;
    for (const PortByte& b : bytes) {
        if (b.value != 0) codes.push_back(b.value);
    }
    return codes;
}

// The field of `column` in a row of a file whose header is rows[0].
const std::string& Field(const Rows& rows, size_t row, const std::string& column) {
    const auto at = std::find(rows[0].begin(), rows[0].end(), column);
    EXPECT_NE(at, rows[0].end()) << column;
    return rows[row][static_cast<size_t>(at - rows[0].begin())];
}

int64_t Number(const std::string& field) { return field.empty() ? INT64_MIN : std::stoll(field); }

constexpr uint32_t kKeyD = 0x44;  // left
constexpr uint32_t kKeyJ = 0x4A;  // right

// Two trials of two groups (B then A), every event with a code but the fixation, a recording port;
// the window thread played by the test: it paints what the worker asks for and answers stimuli.
class MarkedRun : public ::testing::Test {
protected:
    testing_support::ScratchDirectory scratch;
    Presenter p;
    std::string conditionA = "a", conditionB = "b";
    std::vector<Trial> table;
    std::vector<uint32_t> keys = {kKeyD, kKeyJ};  // per trial; 0 lets the limit pass

    void SetUp() override {
        fake::AttachRun(p, 40, 30);
        fake::UseRecordingPort();
        p.stimulusRect = plat::Rect{10, 10, 30, 20};
        const std::pair<const char*, uint32_t> images[] = {{"title", 1}, {"blank", 2}, {"fix", 3}, {"a", 4}, {"b", 5}};
        for (const auto& [name, rgb] : images) fake::AddImage(name, 20, 10, rgb);
        p.setup.titleBitmap = plat::DecodeImageFile("title", {});
        p.setup.blankBitmap = plat::DecodeImageFile("blank", {});
        p.setup.fixBitmap = plat::DecodeImageFile("fix", {});
        for (const auto& [name, condition] : {std::pair{"A", &conditionA}, std::pair{"B", &conditionB}}) {
            ImageGroup& group = p.setup.groups.emplace_back();
            group.name = name;
            group.images = new StimulusImage[1]{StimulusImage{plat::DecodeImageFile(name[0] == 'A' ? "a" : "b", {}), condition}};
            group.imageCount = 1;
        }
        p.setup.imageDC = plat::CreateCompatibleSurface(p.windowDC);
        plat::SelectBitmap(p.setup.imageDC, p.setup.titleBitmap);  // as loading leaves it: the title drawn first
        UseTrials(2);
        p.setup.blankMs = 20;
        p.setup.fixMs = {15};
        p.setup.limitMs = 40;
        ::Setup& s = p.setup;
        s.markerPort = fake::RecordedPortName();
        s.markerPulseMs = 5;
        const std::pair<MarkerEvent, int32_t> codes[] = {{MarkerEvent::Title, 1},   {MarkerEvent::Blank, 2},
                                                         {MarkerEvent::Stimulus, 3}, {MarkerEvent::Left, 100},
                                                         {MarkerEvent::Right, 200},  {MarkerEvent::NoAnswer, 255},
                                                         {MarkerEvent::End, 9}};
        for (const auto& [event, code] : codes) s.markerCodes[static_cast<int32_t>(event)] = code;
        s.markerGroups = {{"B", 21}};
    }
    void TearDown() override {
        ReleaseMarkers(p);
        ReleaseTimingLog(p.timing);
        p.trials = nullptr;
        ReleaseSetup(p.setup);
        fake::DetachRun(p);
        fake::StopRecordingPort();
        EXPECT_EQ(fake::BadReleases(), 0);
    }

    // `count` trials alternating groups B and A.
    void UseTrials(int32_t count) {
        table.clear();
        for (int32_t i = 0; i < count; ++i) table.push_back(Trial{&p.setup.groups[1 - i % 2].images[0], 0, 0});
        p.trials = table.data();
        p.trialCount = count;
    }

    void PressWhenArmed(uint32_t key) {
        for (int i = 0; i < 5000 && p.keyAnswer.load() != kPending; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        OnKeyResponse(p, key);
    }

    // Runs the experiment to its close request, with the timing log, and returns the log's rows.
    // `during(centre)` runs on each new screen; false from it stops the run (the window goes).
    Rows RunMarked(bool locked = false, const std::function<bool(uint32_t)>& during = {}) {
        p.setup.timingLog = 1;
        p.setup.syncToRefresh = locked ? 1 : 0;
        EXPECT_TRUE(MakeTimingLog(p.timing, p.trialCount));
        EXPECT_TRUE(PrepareMarkers(p));
        if (locked) StartFrameSync(p);
        std::thread worker([&] { RunTrials(p); });
        size_t stimuli = 0;
        fake::PlayWindowThread(p, 12, 12, [&](uint32_t centre) {
            if (during && !during(centre)) return false;
            if (centre == 1) PressWhenArmed(kKeyJ);
            if (centre == 4 || centre == 5) {
                const size_t n = stimuli++;
                if (n < keys.size() && keys[n] != 0) PressWhenArmed(keys[n]);
            }
            return true;
        });
        worker.join();
        const auto files = testing_support::FilesHere();
        return files.size() == 2 ? testing_support::CsvRows(files[1]) : Rows{};
    }
};

// Title, then per trial blank, (no fixation code), stimulus and its answer, then the end.
TEST_F(MarkedRun, EveryScreenAndAnswerSendsItsCodeOnceInTheirOrder) {
    keys = {kKeyD, 0};  // trial 2 runs to its limit: noanswer
    const Rows rows = RunMarked();
    const std::vector<PortByte> bytes = PortBytes();
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.front().value, 0);  // the lines start at 0
    EXPECT_EQ(Codes(bytes), (std::vector<int>{1, 2, 21, 100, 2, 3, 255, 9}));
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[0].back(), "marker_note");
    const std::vector<std::string> markers = {"1", "2", "", "21", "2", "", "3", "9"};
    for (size_t s = 1; s < rows.size(); ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(Field(rows, s, "marker"), markers[s - 1]);
        EXPECT_EQ(Field(rows, s, "marker_note"), "");
        if (!markers[s - 1].empty()) {
            // Out right after the paint's stamp, never before it.
            const int64_t late = Number(Field(rows, s, "marker_us")) - Number(Field(rows, s, "onset_us"));
            EXPECT_GE(late, 0);
            EXPECT_LT(late, 50000);
        }
    }
    EXPECT_EQ(Field(rows, 4, "answer_marker"), "100");
    const int64_t afterKey = Number(Field(rows, 4, "answer_marker_us")) - Number(Field(rows, 4, "key_us"));
    EXPECT_GE(afterKey, 0);
    EXPECT_LT(afterKey, 50000);
    EXPECT_EQ(Field(rows, 7, "answer_marker"), "255");
    EXPECT_GE(Number(Field(rows, 7, "answer_marker_us")), 39000);  // the limit, on the millisecond clock
    EXPECT_EQ(Field(rows, 1, "answer_marker"), "");
    EXPECT_TRUE(fake::Boxes().empty());
    EXPECT_EQ(fake::PortOpens(), 1);
}

// markerPulsems: the lines go back to 0 that long after each code, or right before the next code
// when that comes first (the blank after an answer, a pulse longer than the screens); 0 holds
// each code until the next. Either way the lines are at 0 when the run is over.
class MarkerPulses : public MarkedRun, public ::testing::WithParamInterface<int32_t> {};

TEST_P(MarkerPulses, ReturnToZeroAfterTheirWidthOrRightBeforeTheNextCode) {
    const int32_t pulseMs = GetParam();
    p.setup.markerPulseMs = pulseMs;
    RunMarked();
    const std::vector<PortByte> bytes = PortBytes();
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_EQ(Codes(bytes), (std::vector<int>{1, 2, 21, 100, 2, 3, 200, 9}));
    EXPECT_EQ(bytes.back().value, 0);
    for (size_t i = 1; i + 1 < bytes.size(); ++i) {
        if (bytes[i].value == 0) continue;
        SCOPED_TRACE(i);
        const PortByte& after = bytes[i + 1];
        ASSERT_EQ(after.value, 0) << "two codes without a 0 between";
        const bool clean = i + 2 < bytes.size() && after.withNext;  // the 0 before the next code
        // That 0 and the code go in one write: the code is not delayed for it.
        if (clean) {
            EXPECT_EQ(after.counter, bytes[i + 2].counter);
        }
        const int64_t widthUs = plat::UsOfCounts(after.counter - bytes[i].counter, plat::CounterFrequency());
        if (pulseMs == 5 && !clean) {
            EXPECT_GE(widthUs, 5000);
            EXPECT_LT(widthUs, 50000);
        }
        // Held, or longer than every screen (the title stands 200 ms after its key): every code
        // stays until the next, or the end.
        if (pulseMs != 5) {
            EXPECT_TRUE(clean || i + 2 == bytes.size()) << "a code dropped after " << widthUs << " us";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, MarkerPulses, ::testing::Values(5, 0, 500));

// The box unplugged mid-run: the markers stop, not the run. Every answer is saved, the log shows
// markers up to the screen where the port failed, says so on that line, and the end of the run says so.
TEST_F(MarkedRun, APortThatFailsMidRunStopsTheMarkersAndCostsNoAnswer) {
    UseTrials(3);
    keys = {kKeyD, kKeyJ, kKeyD};
    // The start's 0, then title, its 0, blank, its 0, stimulus: the seventh write (trial 1's
    // stimulus pulse, or its answer) fails.
    fake::UseRecordingPort(true, 6);
    const Rows rows = RunMarked();
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(table[static_cast<size_t>(i)].answer, i == 1 ? 1 : 0);
    const auto files = testing_support::FilesHere();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(testing_support::CsvRows(files[0]).size(), 4u);  // the header and every trial
    EXPECT_EQ(fake::PortWriteCalls(), 7);  // nothing tried after the failure
    size_t failedAt = 0;
    for (size_t s = 1; s < rows.size(); ++s) {
        if (!Field(rows, s, "marker_note").empty()) {
            EXPECT_EQ(failedAt, 0u) << "a second note at line " << s + 1;
            failedAt = s;
        }
    }
    // Trial 1's stimulus: its code went out, then its pulse's 0 or its answer failed.
    ASSERT_EQ(failedAt, 4u);
    EXPECT_EQ(Field(rows, failedAt, "marker"), "21");
    EXPECT_EQ(Field(rows, failedAt, "answer_marker"), "");
    EXPECT_NE(Field(rows, failedAt, "marker_note").find("the marker port failed here"), std::string::npos);
    for (size_t s = failedAt + 1; s < rows.size(); ++s) {  // nothing after it
        EXPECT_EQ(Field(rows, s, "marker"), "") << s;
        EXPECT_EQ(Field(rows, s, "answer_marker"), "") << s;
    }
    const std::vector<fake::Box> boxes = fake::Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, text::kMarkerPortLost);
}

// A port that does not open stops the run before the title: the message names the port and why,
// and no worker starts; a setup without markerPort never opens one.
TEST_F(MarkedRun, APortThatDoesNotOpenStopsTheRunBeforeTheTitle) {
    fake::UseRecordingPort(false);
    EXPECT_FALSE(PrepareMarkers(p));
    EXPECT_EQ(p.markers, nullptr);
    const std::vector<fake::Box> boxes = fake::Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, MarkerPortMessage(p.setup.markerPort, 115200, plat::MarkerPortFailure::Missing, ""));
    EXPECT_EQ(boxes[0].text, std::string(text::kMarkerPortFailedBefore) + p.setup.markerPort +
                                 text::kMarkerPortFailedAfter + text::kMarkerCauseMissing + text::kMarkerPortFailedEnd);
    EXPECT_EQ(boxes[0].caption, text::kCaptionError);
}

TEST_F(MarkedRun, PrepareRunOpensThePortOnlyWhenTheSetupNamesOne) {
    fake::UseRecordingPort(false);
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named);
        ReleaseSetup(p.setup);
        p.setup = ::Setup{};
        table.clear();
        testing_support::WriteBytes("setup.txt", std::string("topImage title\r\nblankImage blank\r\nfixImage fix\r\n"
                                                             "imageGroup A a 1 1 L a\r\nmarkerCode title 5\r\n") +
                                                     (named ? "markerPort " + fake::RecordedPortName() + "\r\n" : ""));
        const size_t boxes = fake::Boxes().size();
        // What the window's part of start-up does before the worker prepares the run.
        p.setupRefused = !ApplySetup(p);
        p.imageBudget = MachineImageBudget();
        // The recorder does not open: a run only without the key, and a message only with it.
        EXPECT_EQ(PrepareRun(p), !named);
        EXPECT_EQ(fake::Boxes().size(), boxes + (named ? 1 : 0));
        EXPECT_EQ(p.markers, nullptr);
        delete[] p.trials;
        p.trials = nullptr;
    }
}

// Escape while a code is held: the marker thread ends with the worker, the lines back at 0.
TEST_F(MarkedRun, AStopMidRunEndsTheMarkerThreadWithTheLinesAtZero) {
    p.setup.markerPulseMs = 0;
    p.setup.blankMs = 100000;
    const Rows rows = RunMarked(false, [](uint32_t centre) { return centre != 2; });  // gone at the blank
    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(testing_support::FilesHere().empty());
    const std::vector<PortByte> bytes = PortBytes();
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(Codes(bytes), (std::vector<int>{1, 2}));
    EXPECT_EQ(bytes.back().value, 0);
    EXPECT_EQ(p.markers->thread, nullptr);
}

// Locked to the refresh: each onset's code goes out at its vblank, predicted before it comes, not
// when the display reports the screen up (here 60 ms later, as a stalled server may; the display
// runs at 12.5 Hz so that this leaves the hand-overs their time, and a thread kept waiting by a
// loaded machine, under Wine tens of milliseconds, still tells apart from the completion).
TEST_F(MarkedRun, LockedCodesGoOutAtTheVblankNotWhenItsCompletionComes) {
    constexpr int64_t kPeriodUs = 80000;
    fake::UseSimulatedRefresh(kPeriodUs);
    fake::DisplayFaults faults;
    faults.reportLateUs = 60000;
    fake::SetDisplayFaults(faults);
    p.setup.blankMs = 400;
    p.setup.fixMs = {320};
    const Rows rows = RunMarked(true);
    ASSERT_EQ(rows.size(), 9u);
    int checked = 0;
    for (size_t s = 1; s < rows.size(); ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(Field(rows, s, "source"), "present");
        if (Field(rows, s, "marker").empty()) continue;
        // The vblank it was timed for: the screen's own, or (a hand-over kept waiting past it on a
        // loaded machine) the one the note names.
        int64_t early = 0;
        const std::string& note = Field(rows, s, "marker_note");
        if (!note.empty()) {
            const std::string went = "the marker went at vblank ";
            ASSERT_EQ(note.rfind(went, 0), 0u) << note;
            early = (Number(Field(rows, s, "vblank")) - std::stoll(note.substr(went.size()))) * kPeriodUs;
            EXPECT_GT(early, 0) << note;
        }
        // The simulated display stamps its vblanks exactly; the marker thread wakes a little late
        // at most, never by the completion's 60 ms.
        const int64_t off = Number(Field(rows, s, "marker_us")) - (Number(Field(rows, s, "onset_us")) - early);
        EXPECT_GE(off, -200);
        EXPECT_LT(off, 40000);
        ++checked;
    }
    EXPECT_EQ(checked, 6);
}

// A screen handed over too late for its vblank goes up later than its marker, which went at that
// vblank: the log says at which vblank the marker went and at which the screen went up.
TEST_F(MarkedRun, AScreenThatMissesItsVblankSaysWhereItsMarkerWent) {
    constexpr int64_t kPeriodUs = 80000;  // 12.5 Hz: a frame far beyond a loaded machine's delays
    fake::UseSimulatedRefresh(kPeriodUs);
    p.setup.blankMs = 400;
    p.setup.fixMs = {320};
    fake::DelayHandOver(6, 400000);  // trial 2's stimulus, the seventh screen: due 320 ms after its fixation
    const Rows rows = RunMarked(true);
    ASSERT_EQ(rows.size(), 9u);
    const size_t stimulus = 7;
    ASSERT_EQ(rows[stimulus][1], "stimulus");
    const int64_t missed = Number(Field(rows, stimulus, "frames_missed"));
    ASSERT_GT(missed, 0);
    const int64_t vblank = Number(Field(rows, stimulus, "vblank"));
    EXPECT_EQ(Field(rows, stimulus, "marker_note"), "the marker went at vblank " + std::to_string(vblank - missed) +
                                                        "; the screen went up at vblank " + std::to_string(vblank));
    const int64_t early = Number(Field(rows, stimulus, "onset_us")) - Number(Field(rows, stimulus, "marker_us"));
    EXPECT_NEAR(early, missed * kPeriodUs, 40000);
}

// The display fails mid-run at trial 2's blank: a marker timed for a vblank that never came is taken
// back and goes with the screen's paint (refused at once); one that had gone out already stays the
// only one, and the log says so (no completion: the lock is lost a second after the vblank).
class MarkersOfAFailingDisplay : public MarkedRun, public ::testing::WithParamInterface<bool> {};

TEST_P(MarkersOfAFailingDisplay, NeverSendAScreensCodeTwiceOrNotAtAll) {
    const bool silent = GetParam();
    fake::UseSimulatedRefresh(20000);
    fake::DisplayFaults faults;
    (silent ? faults.silentFrom : faults.failFrom) = 4;
    fake::SetDisplayFaults(faults);
    const Rows rows = RunMarked(true);
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(Codes(PortBytes()), (std::vector<int>{1, 2, 21, 100, 2, 3, 200, 9}));
    const std::string& note = Field(rows, 5, "marker_note");
    if (silent) {
        EXPECT_NE(note.find("the display failed and the screen went up later"), std::string::npos) << note;
        EXPECT_LT(Number(Field(rows, 5, "marker_us")), Number(Field(rows, 5, "onset_us")) - 500000);
    } else {
        EXPECT_EQ(note, "");
        EXPECT_GE(Number(Field(rows, 5, "marker_us")), Number(Field(rows, 5, "onset_us")));
    }
}

INSTANTIATE_TEST_SUITE_P(RefusedOrSilent, MarkersOfAFailingDisplay, ::testing::Bool());

}  // namespace
