// Frame arithmetic for screens locked to the display's refresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "platform/compositor_lead.h"
#include "platform/counter_time.h"
#include "run/frame_clock.h"
#include "support/simulated_display.h"

namespace {

TEST(FramesForDuration, NearestWholeFrameAtLeastOne) {
    struct Case {
        int32_t ms;
        double hz;
        int32_t frames;
    } cases[] = {
        {125, 60, 8},     // 7.5 frames: a half rounds up
        {1000, 60, 60},   {50, 60, 3},     {100, 60, 6},      {8, 60, 1},  // under half a frame: still 1
        {0, 60, 1},       {-5, 60, 1},     {1000, 59.94, 60}, {1001, 59.94, 60},
        {500, 59.94, 30}, {125, 75, 9},    {130, 100, 13},    {125, 100, 13},  // 12.5 at 100 Hz: up
        {124, 100, 12},   {125, 144, 18},  {1000, 144, 144},  {3, 144, 1},
        {4, 144, 1},      {5, 144, 1},     {2147483647, 144, 309237645},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FramesForDuration(c.ms, PeriodOfRateUs(c.hz)), c.frames) << c.ms << " ms at " << c.hz << " Hz";
    }
    // The integer period of a server that counts whole microseconds (16666 us at 60 fps).
    EXPECT_EQ(FramesForDuration(125, 16666), 8);
    EXPECT_EQ(FramesForDuration(1000, 16666), 60);
    // A measured period a little long still makes a half of 125 ms at 60 Hz round up; 59.94 Hz too.
    EXPECT_EQ(FramesForDuration(125, 16672), 8);
    EXPECT_EQ(FramesForDuration(125, 10015), 13);  // 12.48 frames
    EXPECT_EQ(FramesForDuration(125, PeriodOfRateUs(59.94)), 8);
    EXPECT_EQ(FramesForDuration(124, 16666), 7);    // 7.44: not near a half
    EXPECT_EQ(FramesForDuration(125, 10030), 12);  // 12.46: not near enough
    EXPECT_EQ(FramesForDuration(100, 0), 1);  // no period known: one frame, never a division by 0
}

// The display's own stamps of `count` vblanks from `first`, every `step`th.
std::vector<VblankStamp> StampsOf(const SimulatedDisplay& display, uint64_t first, int count, uint64_t step = 1) {
    std::vector<VblankStamp> stamps;
    for (int i = 0; i < count; ++i) {
        const uint64_t msc = first + static_cast<uint64_t>(i) * step;
        stamps.push_back({msc, display.ReportedUstOf(msc)});
    }
    return stamps;
}

TEST(EstimatePeriodUs, MeasuresTheDisplayAsItRuns) {
    struct Case {
        double periodUs, driftPpm, jitterUs, tolerance;
    } cases[] = {
        {PeriodOfRateUs(60), 0, 0, 0.01},     {PeriodOfRateUs(59.94), 0, 0, 0.01},
        {PeriodOfRateUs(100), 0, 0, 0.01},    {PeriodOfRateUs(144), 0, 0, 0.01},
        {16666, 0, 0, 0.01},                  // a server's whole-microsecond period at 60 fps
        {PeriodOfRateUs(60), 0, 1100, 5},     // timers that fire on whole milliseconds
        {PeriodOfRateUs(59.94), 0, 1100, 5},  // told apart from 60 Hz (17 us longer)
        {PeriodOfRateUs(100), 0, 1100, 5},    {PeriodOfRateUs(144), 0, 1100, 5},
        {PeriodOfRateUs(60), 500, 0, 0.01},   // a display that runs slow: its own period, not the nominal
        {PeriodOfRateUs(144), -800, 1100, 5},
    };
    for (const Case& c : cases) {
        SimulatedDisplay display{c.periodUs, c.driftPpm, 123456789, c.jitterUs};
        const double truth = display.TruePeriodUs();
        SCOPED_TRACE(testing::Message() << c.periodUs << " us, " << c.driftPpm << " ppm, jitter " << c.jitterUs);
        EXPECT_NEAR(EstimatePeriodUs(StampsOf(display, 1000, 120)), truth, c.tolerance);
        // Stamps with gaps (vblanks that went by unreported), in any order.
        std::vector<VblankStamp> gapped = StampsOf(display, 5000, 60, 3);
        std::swap(gapped[0], gapped[59]);
        EXPECT_NEAR(EstimatePeriodUs(gapped), truth, c.tolerance);
    }
    // A server that got busy half-way reports a few vblanks 6 ms late: they must not pull the
    // period (a least-squares slope comes out some 0.2% long, enough to turn 12.5 frames into 12).
    for (const double hz : {60.0, 100.0}) {
        SimulatedDisplay display{PeriodOfRateUs(hz), 0, 0, 1100};
        std::vector<VblankStamp> stamps = StampsOf(display, 300, 60);
        for (size_t i = 32; i < stamps.size(); i += 6) stamps[i].ustUs += 6000;
        EXPECT_NEAR(EstimatePeriodUs(stamps), display.TruePeriodUs(), 0.001 * display.TruePeriodUs()) << hz;
    }
    EXPECT_EQ(EstimatePeriodUs({}), 0);
    const VblankStamp one[] = {{7, 1000}};
    EXPECT_EQ(EstimatePeriodUs(one), 0);
    const VblankStamp sameCount[] = {{7, 1000}, {7, 1100}, {7, 1050}};
    EXPECT_EQ(EstimatePeriodUs(sameCount), 0);
    const VblankStamp backwards[] = {{7, 2000}, {8, 1000}};
    EXPECT_EQ(EstimatePeriodUs(backwards), 0);
}

// Screens paced against the simulated display as a platform's refresh path paces them: the
// period measured at start-up, each next screen handed over `workUs` after the last onset for
// the vblank its frames make, the onset stamped with the vblank's reported time.
struct PacedRun {
    SimulatedDisplay display;
    FramePacer pacer;
    std::vector<FrameRecord> records;

    explicit PacedRun(SimulatedDisplay d) : display(d) {
        pacer.periodUs = EstimatePeriodUs(StampsOf(display, 0, 60));
    }
    // A screen asked for `ms` (0: it ends on a key), handed over `workUs` after the last onset,
    // or after a key at `keyUs`.
    void Show(int32_t ms, int64_t workUs, int64_t keyUs = 0) {
        const int32_t frames = ms > 0 ? FramesForDuration(ms, pacer.periodUs) : 0;
        const int64_t from = keyUs > 0 ? keyUs : pacer.started ? pacer.lastOnset.ustUs : display.TrueUstOf(60);
        const int64_t handed = from + workUs;
        const uint64_t target = DueMsc(pacer, records.empty() || keyUs > 0 ? 0 : records.back().framesAsked);
        records.push_back(RecordCompletion(pacer, target, frames, display.Present(target, handed)));
    }
};

TEST(FramePacer, ScreensGoUpOnTheGridForTheirWholeFrames) {
    for (const double hz : {60.0, 59.94, 100.0, 144.0}) {
        SCOPED_TRACE(hz);
        PacedRun run(SimulatedDisplay{PeriodOfRateUs(hz), 0, 5000000, 1100, 500});
        const int32_t asked[] = {1000, 125, 500, 250, 8, 1000, 700, 50};
        run.Show(0, 2000);  // the title: at the first vblank after the hand-over
        for (int32_t ms : asked) run.Show(ms, 2000);
        run.Show(1000, 2000);  // the last one's frames are counted by this one's onset
        ASSERT_EQ(run.records.size(), std::size(asked) + 2);
        for (size_t i = 1; i + 1 < run.records.size(); ++i) {
            const FrameRecord& r = run.records[i];
            EXPECT_EQ(r.missed, 0u) << i;
            EXPECT_EQ(r.onset.msc, r.targetMsc) << i;
            EXPECT_EQ(r.onset.ustUs, run.display.ReportedUstOf(r.onset.msc)) << i;  // the vblank's own stamp
            EXPECT_EQ(r.framesAsked, FramesForDuration(asked[i - 1], PeriodOfRateUs(hz))) << i;
            EXPECT_EQ(FramesShown(r, run.records[i + 1]), r.framesAsked) << i;
        }
        EXPECT_EQ(run.pacer.missedTotal, 0u);
    }
}

TEST(FramePacer, ALateScreenIsCountedAndKeepsItsTrueVblank) {
    for (const double hz : {60.0, 100.0}) {
        SCOPED_TRACE(hz);
        PacedRun run(SimulatedDisplay{PeriodOfRateUs(hz), 0, 0, 0, 500});
        run.Show(0, 2000);
        run.Show(100, 2000);
        const int32_t frames = run.records.back().framesAsked;
        // The next hand-over comes 25 ms after its vblank was due: 2 frames late at 60 Hz, 3 at 100.
        const int64_t due = run.display.TrueUstOf(run.records.back().onset.msc + static_cast<uint64_t>(frames));
        run.Show(200, due + 25000 - run.pacer.lastOnset.ustUs);
        const FrameRecord& late = run.records.back();
        const uint64_t expectedMiss = hz == 60.0 ? 2 : 3;
        EXPECT_EQ(late.missed, expectedMiss);
        EXPECT_EQ(late.onset.msc, late.targetMsc + expectedMiss);
        EXPECT_EQ(late.onset.ustUs, run.display.TrueUstOf(late.onset.msc));
        EXPECT_EQ(FramesShown(run.records[1], late), frames + static_cast<int64_t>(expectedMiss));
        // The screen after it keeps its full frames, counted from the late screen's true vblank.
        run.Show(300, 2000);
        EXPECT_EQ(run.records.back().missed, 0u);
        EXPECT_EQ(FramesShown(late, run.records.back()), late.framesAsked);
        EXPECT_EQ(run.pacer.missedTotal, expectedMiss);
    }
}

TEST(FramePacer, AScreenAfterAKeyGoesUpAtTheNextVblankAndNeverMisses) {
    // An hour into a run on a display 300 ppm slow: the next vblank is the display's, whatever the
    // period measured, and a screen with none due is never counted as missed.
    SimulatedDisplay display{PeriodOfRateUs(60), 300, 0, 0, 500};
    PacedRun run(display);
    run.Show(0, 3600LL * 1000000);
    for (const int64_t afterUs : {300000LL, 312345LL, 1999999LL}) {
        const int64_t key = run.pacer.lastOnset.ustUs + afterUs;
        run.Show(0, 1000, key);
        const FrameRecord& r = run.records.back();
        EXPECT_EQ(r.missed, 0u) << afterUs;
        EXPECT_EQ(r.onset.msc, display.FirstReachableMsc(key + 1000)) << afterUs;
        EXPECT_EQ(r.targetMsc, r.onset.msc) << afterUs;
    }
    EXPECT_EQ(run.pacer.missedTotal, 0u);
}

// A marker is timed for a vblank still to come, predicted from the recent stamps: the median of
// each carried forward, so that a timer's jitter of up to a millisecond on single stamps, and one
// stamp far off (a stalled server), leave the prediction on the display's grid.
TEST(VblankHistory, PredictsAVblankFromItsRecentStampsDespiteTheirJitter) {
    SimulatedDisplay display{PeriodOfRateUs(60), 0, 5000000, 1000, 0};
    VblankHistory history;
    EXPECT_EQ(PredictVblankUs(history, display.periodUs, 10), 0);  // nothing to predict from
    for (uint64_t msc = 100; msc < 180; ++msc) AddVblank(history, VblankStamp{msc, display.ReportedUstOf(msc)});
    EXPECT_EQ(history.count, VblankHistory::kSize);  // only the latest are kept
    AddVblank(history, VblankStamp{180, display.TrueUstOf(180) + 9000});  // a stamp 9 ms late
    for (const uint64_t msc : {181u, 190u, 240u, 1000u}) {
        EXPECT_NEAR(PredictVblankUs(history, display.periodUs, msc), display.TrueUstOf(msc), 400) << msc;
    }
    // The first vblank at or after a time: never one before it, never one later than needed.
    for (const int64_t notBefore : {display.TrueUstOf(190) - 5, display.TrueUstOf(190) + 5, display.TrueUstOf(210)}) {
        const uint64_t msc = FirstVblankFrom(history, display.periodUs, 181, notBefore);
        EXPECT_GE(PredictVblankUs(history, display.periodUs, msc), notBefore);
        EXPECT_LT(PredictVblankUs(history, display.periodUs, msc - 1), notBefore);
    }
    EXPECT_EQ(FirstVblankFrom(history, display.periodUs, 200, display.TrueUstOf(190)), 200u);  // already later
}

// A run's screens: a second of vblanks sampled at the start, then three stamps a trial for ten
// minutes, on displays whose stamps are each up to a millisecond off and whose clock runs a little
// fast or slow. The period sampled at the start is good to a few microseconds; carried over the
// thousand frames the latest stamps span, such an error alone would put every prediction hundreds
// of microseconds off. Measured again against the run's first stamps, the predictions stay on the
// display's grid as long as the run lasts.
TEST(VblankHistory, StaysOnTheGridThroughALongRunWhateverThePeriodSampledAtTheStart) {
    for (const double driftPpm : {0.0, 80.0, -300.0}) {
        for (const double sampledOffUs : {-2.5, 3.0}) {
            SCOPED_TRACE(testing::Message() << driftPpm << " ppm, sampled period off by " << sampledOffUs << " us");
            const SimulatedDisplay display{16666, driftPpm, 7000000, 1000, 0};
            const double sampled = display.TruePeriodUs() + sampledOffUs;
            VblankHistory history;
            StartVblankHistory(history, StampsOf(display, 400, 60));
            std::vector<int64_t> errors;
            uint64_t msc = 460;
            for (int trial = 0; trial < 400; ++trial) {
                for (const uint64_t frames : {uint64_t{30}, uint64_t{24}, 40 + static_cast<uint64_t>(trial % 7) * 3}) {
                    msc += frames;
                    if (trial >= 30) errors.push_back(PredictVblankUs(history, sampled, msc) - display.TrueUstOf(msc));
                    AddVblank(history, VblankStamp{msc, display.ReportedUstOf(msc)});
                }
            }
            std::sort(errors.begin(), errors.end());
            EXPECT_LE(std::abs(errors[errors.size() / 2]), 100);  // the median on the grid
            EXPECT_LE(errors.back() - errors.front(), 600);       // the jitter of a median of 64, no more
            EXPECT_NEAR(history.periodUs, display.TruePeriodUs(), 0.02);
        }
    }
}

TEST(CounterTime, ConvertsBothWaysWithoutOverflowOrDrift) {
    EXPECT_EQ(plat::CountsOfUs(1234567, 1000000000), 1234567000);  // nanosecond counter
    EXPECT_EQ(plat::CountsOfUs(1234567, 10000000), 12345670);      // a 10 MHz counter
    const int64_t year = 365LL * 86400 * 1000000 + 999999;
    EXPECT_EQ(plat::CountsOfUs(year, 1000000000), year * 1000);
    EXPECT_EQ(plat::CountsOfUs(year, 3579545), year / 1000000 * 3579545 + 999999LL * 3579545 / 1000000);
    // Back from the counter (the Windows compositor stamps in QPC): a rate in whole MHz keeps whole
    // microseconds through the round trip, any other within 1 us, a year into the counter.
    for (const int64_t frequency : std::initializer_list<int64_t>{10000000, 3579545, 1000000000, 2441406}) {
        for (const int64_t us : std::initializer_list<int64_t>{0, 1, 16666, 1234567, year}) {
            const int64_t back = plat::UsOfCounts(plat::CountsOfUs(us, frequency), frequency);
            EXPECT_LE(us - back, frequency % 1000000 != 0 ? 1 : 0) << us << " at " << frequency;
            EXPECT_GE(us - back, 0) << us << " at " << frequency;
        }
    }
    EXPECT_EQ(plat::UsOfCounts(123456789, 10000000), 12345678);
}

// A compositor (Windows' DWM) shows what was drawn into the window after vblank h at h + depth.
// Drawing each screen in after vblank target - lead, with the lead learnt from what was shown,
// puts every screen up at its target from the second one on, whatever the depth; a stall makes
// one screen late but never makes a later one early.
TEST(CompositorLead, LearntFromTheFirstScreenAndNeverRaisedByAStall) {
    for (const uint64_t depth : {1u, 2u, 3u}) {
        SCOPED_TRACE(depth);
        uint32_t lead = 0;
        uint64_t vblank = 1000;  // the last vblank the program has seen
        uint64_t onset = 0;
        std::vector<uint64_t> late;
        const int32_t frames[] = {0, 3, 1, 6, 2, 2, 8, 1};
        for (size_t i = 0; i < std::size(frames); ++i) {
            const uint64_t target = i == 0 ? 0 : TargetMsc(onset, frames[i]);
            while (!plat::TimeToDraw(vblank, target, lead)) ++vblank;  // waits a vblank at a time
            const uint64_t drawnAfter = vblank + (i == 5 ? 4 : 0);  // screen 5: the program stalls 4 frames
            const uint64_t shown = drawnAfter + depth;
            lead = plat::LearnLead(lead, drawnAfter, shown);
            if (target != 0 && shown != target) late.push_back(i);
            EXPECT_GE(shown, target) << i;  // never up before its time
            onset = shown;
            vblank = shown;
        }
        // The first screen (none due) teaches the lead, so only the stalled one is late, and those
        // due fewer frames after the last than the compositor is deep: they go in once it is up.
        EXPECT_EQ(lead, depth);
        std::vector<uint64_t> expected;
        for (size_t i = 1; i < std::size(frames); ++i) {
            if (i == 5 || static_cast<uint64_t>(frames[i]) < depth) expected.push_back(i);
        }
        EXPECT_EQ(late, expected);
    }
    EXPECT_TRUE(plat::TimeToDraw(5, 0, 0));     // none due: at once
    EXPECT_TRUE(plat::TimeToDraw(5, 6, 0));     // no lead learnt yet: one frame
    EXPECT_FALSE(plat::TimeToDraw(5, 7, 1));
    EXPECT_TRUE(plat::TimeToDraw(5, 7, 2));
    EXPECT_EQ(plat::LearnLead(2, 10, 30), 2u);  // 20 frames: a stall, not the pipeline
    EXPECT_EQ(plat::LearnLead(0, 10, 10), 0u);  // shown at the vblank it was drawn after: nothing learnt
}

}  // namespace
