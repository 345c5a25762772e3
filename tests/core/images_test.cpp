// Start-up's images on every processor, the budget, the stream during a run, the progress on the
// screen, and out of memory: on the recording backend, with this thread as the window thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/presenter.h"
#include "model/texts.h"
#include "platform/counter_time.h"
#include "run/clock.h"
#include "run/handoff.h"
#include "run/stimulus_source.h"
#include "run/trial_sequence.h"
#include "stimuli/image_budget.h"
#include "stimuli/image_stream.h"
#include "stimuli/random15.h"
#include "stimuli/stimuli.h"
#include "support/failing_allocator.h"
#include "support/fake_backend.h"
#include "support/run_fixture.h"
#include "support/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// Screens of 40 x 30 with a 20 x 10 image area; the title, blank and fixation are 0x000001,
// 0x000002 and 0x000003, stimulus k of a group 0x100000 + k.
constexpr uint32_t kTitle = 0x000001;
constexpr uint32_t kBlank = 0x000002;
constexpr uint32_t kFix = 0x000003;
constexpr uint32_t kStimulus = 0x100000;
// What each image takes decoded.
constexpr int64_t kImageBytes = 20 * 10 * 4;

bool IsStimulus(uint32_t colour) { return colour >= kStimulus && colour < kStimulus + 0x10000; }

// A run prepared the way start-up prepares it: a Presenter on the heap, released as the program does.
class Images : public ::testing::Test {
protected:
    testing_support::ScratchDirectory scratch;
    Presenter* p = new Presenter;

    void SetUp() override {
        fake::AttachRun(*p, 40, 30);
        failing_allocator::FailNth(0);
        p->stimulusRect = plat::Rect{10, 10, 30, 20};
        p->setup.titleImagePath = "title.png";
        p->setup.blankImagePath = "blank.png";
        p->setup.fixImagePath = "fix.png";
        p->setup.shuffle = 0;
        p->setup.blankMs = 5;
        p->setup.fixMs = {5};
        p->bgColor = plat::Color{0x77, 0, 0};
        fake::AddImage("title.png", 20, 10, kTitle);
        fake::AddImage("blank.png", 20, 10, kBlank);
        fake::AddImage("fix.png", 20, 10, kFix);
    }
    void TearDown() override {
        failing_allocator::FailNth(0);
        Release();
        EXPECT_EQ(fake::LiveBitmaps(), 0);
        EXPECT_EQ(fake::LiveSurfaces(), 0);
        EXPECT_EQ(fake::BadReleases(), 0);
        EXPECT_EQ(fake::DecodesWithoutDecoder(), 0) << "a thread decoded without starting its decoder";
        ClearStopRequest();
    }
    void Release() {
        DestroyPresenter(p);
        p = nullptr;
    }
    // A case of its own inside a test: a fresh Presenter and backend...
    void Fresh() {
        p = new Presenter;
        SetUp();
    }
    // ...released at its end, leaving nothing behind.
    void Done() {
        Release();
        EXPECT_EQ(fake::LiveBitmaps(), 0);
        EXPECT_EQ(fake::BadReleases(), 0);
    }

    // A group of `count` images named <name>1.png ... with the colours kStimulus + 1 ...
    void Group(const std::string& name, int32_t count, const std::string& condition = "c") {
        ImageGroup group;
        group.name = name;
        group.pattern = name + "%d.png";
        group.first = 1;
        group.last = count;
        group.side = 0;
        group.condition = condition;
        p->setup.groups.push_back(group);
        for (int32_t k = 1; k <= count; ++k) fake::AddImage(name + std::to_string(k) + ".png", 20, 10, kStimulus + uint32_t(k));
    }
    // PrepareStimuli as start-up calls it: with the calling thread's decoder started.
    bool Load() {
        const uintptr_t decoder = plat::StartImageDecoder();
        const bool loaded = PrepareStimuli(*p);
        plat::StopImageDecoder(decoder);
        return loaded;
    }
    // The budget of a machine with `decoders` processors that holds `images` images of ours.
    void Budget(int64_t images, int32_t decoders) {
        p->imageBudget.bytes = images * kImageBytes;
        p->imageBudget.decoders = decoders;
    }

    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const fake::Box& box : fake::Boxes()) texts.push_back(box.text);
        return texts;
    }
    // The image files of the trial table, in run order.
    std::vector<std::string> Order() const {
        std::vector<std::string> names;
        for (int32_t i = 0; i < p->trialCount; ++i) {
            std::string name;
            StimulusFileName(p->setup, p->trials[i].stimulus, &name);
            names.push_back(name);
        }
        return names;
    }
    int KeptGroupImages() const {
        int kept = 0;
        for (const ImageGroup& group : p->setup.groups)
            for (int32_t k = 0; k < group.imageCount; ++k) kept += group.images[k].bitmap != nullptr;
        return kept;
    }

    uint32_t Centre() const { return fake::PixelAt(fake::WindowSurface(), 12, 12); }
    void PressWhenArmed(uint32_t key) {
        for (int i = 0; i < 5000 && p->keyAnswer.load() != kPending; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        OnKeyResponse(*p, key);
    }

    // Plays the window thread while the worker prepares and runs: paints every request, presses J
    // on the title and on every stimulus. Returns the stimuli seen, in order, once the worker asks
    // to close (or the wait gives up).
    std::vector<uint32_t> Serve(int seconds = 30) {
        std::vector<uint32_t> stimuli;
        uint32_t last = 0;
        fake::Request request;
        const auto giveUp = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < giveUp) {
            if (!fake::NextRequest(&request, 10)) continue;
            if (request.kind == fake::Request::Close) return stimuli;
            PaintFrame(*p);
            const uint32_t centre = Centre();
            if (centre == last) continue;
            last = centre;
            if (IsStimulus(centre)) stimuli.push_back(centre);
            if (centre == kTitle || IsStimulus(centre)) PressWhenArmed(0x4A);
        }
        ADD_FAILURE() << "the worker never asked to close";
        RequestStop();
        return stimuli;
    }
};

// ---- The budget ------------------------------------------------------------------------

TEST(ImageBudget, AQuarterOfTheMemoryAndOfTheProcesssLimitCappedAndOneDecoderPerProcessor) {
    constexpr int64_t MiB = int64_t{1} << 20, GiB = int64_t{1} << 30;
    struct Case {
        const char* name;
        int64_t physical, limit, bitmaps;
        int32_t processors;
        int64_t bytes, heldBitmaps;
        int32_t decoders;
    } cases[] = {
        {"a lab PC of 8 GB: the cap", 8 * GiB, 0, 0, 4, 512 * MiB, INT64_MAX, 4},
        {"1 GB of memory", 1 * GiB, 0, 0, 2, 256 * MiB, INT64_MAX, 2},
        {"memory not known", 0, 0, 0, 1, 512 * MiB, INT64_MAX, 1},
        {"prlimit --as=1G", 64 * GiB, 1 * GiB, 0, 2, 256 * MiB, INT64_MAX, 2},
        {"the Windows GDI limit", 8 * GiB, 0, 5000, 2, 512 * MiB, 5000, 2},
        {"no processor reported", 8 * GiB, 0, 0, 0, 512 * MiB, INT64_MAX, 1},
        {"a large machine", 8 * GiB, 0, 0, 64, 512 * MiB, INT64_MAX, kMostImageDecoders},
    };
    for (const Case& c : cases) {
        const ImageBudget budget = BudgetFor(c.physical, c.limit, c.bitmaps, c.processors);
        EXPECT_EQ(budget.bytes, c.bytes) << c.name;
        EXPECT_EQ(budget.bitmaps, c.heldBitmaps) << c.name;
        EXPECT_EQ(budget.decoders, c.decoders) << c.name;
    }
    // 1,200 full-HD images are streamed, 60 are not; 6,000 small ones are where a process holds 5,000.
    const int64_t fullHd = plat::DecodedImageBytes(1920, 1080);
    const ImageBudget lab = BudgetFor(8 * GiB, 0, 0, 2);
    EXPECT_TRUE(StreamsImages(1203 * fullHd, 1203, lab));
    EXPECT_FALSE(StreamsImages(63 * fullHd, 63, lab));
    EXPECT_TRUE(StreamsImages(6000 * kImageBytes, 6000, BudgetFor(8 * GiB, 0, 5000, 2)));
    // The ring: what a quarter of the budget holds, within 2 and 8.
    EXPECT_EQ(StreamSlots(fullHd, lab), kMostStreamSlots);
    EXPECT_EQ(StreamSlots(fullHd, BudgetFor(8 * GiB, 256 * MiB, 0, 2)), 2);
    EXPECT_EQ(StreamSlots(plat::DecodedImageBytes(8192, 8192), lab), 2);
}

// ---- Start-up's images on every processor ---------------------------------------------------

// Which images are missing, on how many threads: the message and what is kept are those of
// loading one after the other, whatever thread reached which image first.
TEST_F(Images, TheFirstFailureInLoadingOrderIsWhatStartUpReportsOnAnyNumberOfThreads) {
    struct Case {
        std::vector<std::string> missing;
        size_t keptBefore;  // group images loaded ahead of the first failure
        bool inGroupA;      // the first failure is group a's: group b has no entries
    } cases[] = {
        {{"a3.png"}, 2, true},
        {{"a3.png", "a9.png", "b2.png"}, 2, true},
        {{"b2.png", "a12.png"}, 11, true},
        {{"a1.png"}, 0, true},
        {{"b12.png"}, 23, false},
    };
    Release();
    for (const Case& c : cases) {
        for (int32_t decoders : {1, 2, 4, 7}) {
            SCOPED_TRACE(testing::Message() << c.missing[0] << " on " << decoders << " threads");
            Fresh();
            Group("a", 12);
            Group("b", 12);
            for (const std::string& name : c.missing) fake::RemoveImage(name);
            Budget(100, decoders);
            fake::SetDecodeTime(1);  // long enough for the threads to overtake each other
            EXPECT_FALSE(Load());
            EXPECT_EQ(BoxTexts(), std::vector<std::string>{text::kTrialLoadFailed});
            EXPECT_EQ(fake::Boxes().front().owner, nullptr);
            EXPECT_EQ(size_t(KeptGroupImages()), c.keptBefore);
            // Group b has no entries when a's image failed, as when loading stopped there.
            EXPECT_EQ(p->setup.groups[1].images == nullptr, c.inGroupA);
            EXPECT_EQ(p->trials, nullptr);
            Done();
        }
    }
    Fresh();
}

TEST_F(Images, ASetWithinTheBudgetIsLoadedWholeOnEveryProcessorIntoTheSameTable) {
    Group("a", 20);
    Group("b", 10);
    p->setup.repeat = 2;
    Budget(100, 4);
    fake::SetDecodeTime(2);
    ASSERT_TRUE(Load());
    EXPECT_EQ(p->stream, nullptr);
    EXPECT_EQ(KeptGroupImages(), 30);
    EXPECT_GE(fake::DecodingThreads(), 2) << "the group images were decoded on one thread";
    EXPECT_TRUE(fake::Boxes().empty());
    // The table's order is the fill order, every entry pointing at its own image.
    ASSERT_EQ(p->trialCount, 60);
    for (int32_t i = 0; i < 60; ++i) {
        const int32_t k = i % 30;
        const std::string name = k < 20 ? std::string("a") + std::to_string(k + 1) : std::string("b") + std::to_string(k - 19);
        EXPECT_EQ(Order()[size_t(i)], name + ".png");
        int32_t width = 0, height = 0;
        EXPECT_TRUE(plat::BitmapSize(p->trials[i].stimulus->bitmap, &width, &height));
    }
}

TEST_F(Images, ASetBeyondTheBudgetKeepsNoGroupImageButStillReadsEveryOneAtStartUp) {
    Group("a", 30);
    Budget(10, 2);
    ASSERT_TRUE(Load());
    ASSERT_NE(p->stream, nullptr);
    EXPECT_EQ(KeptGroupImages(), 0);
    EXPECT_EQ(fake::DecodedPaths().size(), 33u) << "an image that would fail must fail at start-up";
    // Never more than the budget's images, and the threads' one each beside them.
    EXPECT_LE(fake::PeakBitmaps(), 2 + 10 + 2);
    EXPECT_EQ(StreamSlotCount(*p->stream), 2);
}

TEST_F(Images, MoreImagesThanTheSystemLetsTheProgramHoldAreStreamedWhateverTheirSize) {
    fake::SetBitmapLimit(20);
    p->imageBudget = MachineImageBudget();
    p->imageBudget.decoders = 2;
    Group("a", 30);
    ASSERT_TRUE(Load());
    EXPECT_NE(p->stream, nullptr);
    EXPECT_EQ(KeptGroupImages(), 0);
    EXPECT_LE(fake::PeakBitmaps(), 2 + 3 + 2);
}

// The shuffle is drawn from the worker's generator now; the run's fixations must still start from
// the sequence every run has.
TEST_F(Images, TheFixationsFollowTheirOneSequenceAfterTheWorkerShuffled) {
    Group("a", 8);
    p->setup.shuffle = 1;
    std::vector<int32_t> drawn, fresh;
    std::thread([&] {
        ASSERT_TRUE(Load());
        for (int i = 0; i < 8; ++i) drawn.push_back(ChooseFixationMs({100, 200, 300}));
    }).join();
    std::thread([&] {
        for (int i = 0; i < 8; ++i) fresh.push_back(ChooseFixationMs({100, 200, 300}));
    }).join();
    EXPECT_EQ(drawn, fresh);
}

// A set within the budget, prepared on the worker with the progress on the screen, writes the files
// a run always wrote: the result file's bytes are those of its header and of each trial's answer and
// reaction time in table order, and the timing log has the title, three screens per trial and the
// end, counted from the first blank: no progress frame slips into either.
TEST_F(Images, ASetWithinTheBudgetWritesTheFilesARunAlwaysWrote) {
    Group("a", 3, "left");
    Group("b", 2, "right");
    p->setup.label = "side";
    p->setup.timingLog = 1;
    Budget(100, 2);
    std::thread worker([&] { ThreadStartEntry(p); });
    ASSERT_EQ(Serve().size(), 5u);
    worker.join();
    EXPECT_EQ(p->stream, nullptr);
    const auto files = testing_support::FilesHere();
    ASSERT_EQ(files.size(), 2u);
    std::string expected = "num,side,ans(L:0 R:1),rt\r\n";
    for (int32_t i = 0; i < 5; ++i) {
        expected += std::to_string(i + 1) + "," + (i < 3 ? "left" : "right") + ",1," + std::to_string(p->trials[i].rtMs) + ",\r\n";
    }
    EXPECT_EQ(testing_support::ReadBytes(files[0]), expected);
    // The log's lines, each cut into its fields.
    std::vector<std::vector<std::string>> lines;
    const std::string log = testing_support::ReadBytes(files[1]);
    for (size_t at = log.find("\r\n") + 2; at < log.size(); at = log.find("\r\n", at) + 2) {
        std::vector<std::string> fields;
        const std::string line = log.substr(at, log.find("\r\n", at) - at) + ",";
        for (size_t from = 0, comma; (comma = line.find(',', from)) != std::string::npos; from = comma + 1)
            fields.push_back(line.substr(from, comma - from));
        lines.push_back(fields);
    }
    std::vector<std::string> screens, wanted{"title"};
    for (int i = 0; i < 5; ++i) wanted.insert(wanted.end(), {"blank", "fixation", "stimulus"});
    wanted.push_back("end");
    for (const auto& fields : lines) screens.push_back(fields.at(1));
    ASSERT_EQ(screens, wanted);
    EXPECT_EQ(lines[1][3], "0") << "onsets count from the first blank";
    // Each key against its own stimulus's onset: a screen more or less in the log would shift them.
    for (int32_t i = 0; i < 5; ++i) {
        const auto& stimulus = lines[size_t(3 + 3 * i)];
        EXPECT_NEAR(std::stod(stimulus.at(7)) / 1000.0, p->trials[i].rtMs, 1.0) << "trial " << i + 1;
    }
}

// ---- The stream during a run -----------------------------------------------------------------

// 24 trials of images that never all fit: every stimulus in its order, the answers all there, and
// never more bitmaps than the fixed ones, the ring and the two back buffers.
TEST_F(Images, AStreamedRunShowsEveryStimulusInOrderHoldingOnlyItsRing) {
    Group("a", 12);
    p->setup.repeat = 2;
    p->setup.shuffle = 1;
    p->setup.timingLog = 1;
    Budget(3, 2);  // the title, blank and fixation: no group image is ever kept
    fake::ResetPeakBitmaps();
    std::thread worker([&] { ThreadStartEntry(p); });
    const std::vector<uint32_t> stimuli = Serve();
    worker.join();
    ASSERT_EQ(stimuli.size(), 24u);
    for (size_t i = 0; i < stimuli.size(); ++i) {
        std::string name;
        ASSERT_TRUE(StimulusFileName(p->setup, p->trials[i].stimulus, &name));
        EXPECT_EQ(std::string("a") + std::to_string(stimuli[i] - kStimulus) + ".png", name) << "trial " << i + 1;
        EXPECT_EQ(p->trials[i].answer, 1);
    }
    EXPECT_EQ(p->stream, nullptr) << "the decoder ends with the run";
    EXPECT_LE(fake::PeakBitmaps(), 2 + 3 + 2) << "back buffers, fixed images and the ring of two";
    EXPECT_EQ(testing_support::FilesHere().size(), 2u);
    EXPECT_TRUE(fake::Boxes().empty());
}

// The worker hands a streamed stimulus's slot back holding no reference to it: the decoder deletes
// it as soon as it has the slot again, on its own thread, while the worker draws on.
TEST_F(Images, AStreamedStimulusIsLetGoBeforeItsSlotIsHandedBack) {
    Group("a", 6);
    Budget(3, 2);
    ASSERT_TRUE(Load());
    ASSERT_NE(p->stream, nullptr);
    ASSERT_TRUE(StartImageStream(*p->stream));
    for (int32_t trial = 0; trial < 6; ++trial) {
        const plat::BitmapHandle stimulus = StimulusOf(*p, trial);
        ASSERT_NE(stimulus, nullptr);
        plat::SelectBitmap(p->setup.imageDC, stimulus);  // as drawing it does
        StimulusDone(*p, trial);
        EXPECT_NE(fake::SelectedBitmap(p->setup.imageDC), stimulus) << "trial " << trial + 1;
    }
    EndImageStream(p->stream);
    p->stream = nullptr;
    EXPECT_EQ(fake::BadReleases(), 0);
}

// A decoder slower than the trials: the worker waits for each stimulus, the fixation before it stands
// longer (and the timing log says so), and still every stimulus is the right one.
TEST_F(Images, ADecoderSlowerThanTheTrialsMakesTheScreenBeforeLateNeverTheWrongStimulus) {
    Group("a", 8);
    p->setup.timingLog = 1;
    Budget(4, 1);
    fake::SetDecodeTime(40);
    std::thread worker([&] { ThreadStartEntry(p); });
    const std::vector<uint32_t> stimuli = Serve();
    worker.join();
    ASSERT_EQ(stimuli.size(), 8u);
    for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(stimuli[k], kStimulus + k + 1);
    // Fixation of trial i: screen 2 + 3i; it stood until the stimulus's onset.
    int late = 0;
    const ScreenTiming* screens = p->timing.screens;
    ASSERT_NE(screens, nullptr);
    for (int32_t i = 0; i < 8; ++i) {
        const int64_t shownUs = plat::UsOfCounts(screens[3 + 3 * i].onset - screens[2 + 3 * i].onset, p->timing.frequency);
        late += shownUs > 20000;
    }
    EXPECT_GE(late, 3) << "the trials past the ring's first images waited for their decode";
}

TEST_F(Images, EscapeInAStreamedRunEndsTheDecoderWithTheWorker) {
    Group("a", 40);
    Budget(4, 2);
    fake::SetDecodeTime(30);
    std::thread worker([&] { ThreadStartEntry(p); });
    fake::Request request;
    int stimuli = 0;
    uint32_t last = 0;
    while (stimuli < 3 && fake::NextRequest(&request, 5000)) {
        PaintFrame(*p);
        if (Centre() == last) continue;
        last = Centre();
        if (last == kTitle || IsStimulus(last)) {
            stimuli += IsStimulus(last);
            PressWhenArmed(0x44);
        }
    }
    const auto stopped = Clock::now();
    RequestStop();  // the window is gone
    worker.join();
    EXPECT_LT(Clock::now() - stopped, std::chrono::milliseconds(500));
    EXPECT_EQ(p->stream, nullptr);
    EXPECT_TRUE(testing_support::FilesHere().empty());
    EXPECT_EQ(fake::CloseRequests(), 0);
}

// A file that loaded at start-up and no longer does during the run (taken away, or the memory gone):
// its message, the window closes, and no file is written.
TEST_F(Images, AStimulusThatCannotBeDecodedDuringTheRunEndsItWithItsMessage) {
    struct Case {
        bool outOfMemory;
        std::string text;
    } cases[] = {
        {false, text::kTrialLoadFailed},
        {true, text::OutOfMemory(text::ImageNamed("a6.png"), 48 << 20)},
    };
    Release();
    for (const Case& c : cases) {
        Fresh();
        Group("a", 8);
        Budget(4, 2);
        std::thread worker([&] { ThreadStartEntry(p); });
        fake::Request request;
        uint32_t last = 0;
        bool gone = false;
        while (fake::NextRequest(&request, 5000) && request.kind != fake::Request::Close) {
            PaintFrame(*p);
            if (Centre() == last) continue;
            last = Centre();
            if (last == kTitle) {
                // The ring holds the first trials by now; the sixth is decoded during the run.
                if (c.outOfMemory) {
                    fake::DecodeRunsOutOfMemory("a6.png", 48 << 20);
                } else {
                    fake::RemoveImage("a6.png");
                }
                gone = true;
            }
            if (last == kTitle || IsStimulus(last)) PressWhenArmed(0x44);
        }
        worker.join();
        ASSERT_TRUE(gone);
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.text});
        EXPECT_EQ(fake::Boxes().front().owner, p->hwnd);
        EXPECT_EQ(fake::CloseRequests(), 1);
        EXPECT_TRUE(testing_support::FilesHere().empty());
        Done();
    }
    Fresh();
}

// ---- Out of memory -----------------------------------------------------------------------------

// Each image that runs out of memory is named with its decoded size, and start-up ends as after a
// failed load; one that lacked memory only beside the other threads' is loaded alone.
TEST_F(Images, AnImageThatRunsOutOfMemoryIsNamedWithWhatItNeeded) {
    Group("a", 4);
    fake::DecodeRunsOutOfMemory("blank.png", 8294400);
    EXPECT_FALSE(PrepareRun(*p));
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"画像「blank.png」のためのメモリ（8 MB）が足りません",
                                                     text::kDataPreparationError}));
    EXPECT_EQ(fake::Boxes().front().owner, p->hwnd) << "the fixed images' boxes have the window as owner";

    Done();
    Fresh();
    Group("a", 4);
    fake::DecodeRunsOutOfMemory("a3.png", 1);
    Budget(100, 1);
    EXPECT_FALSE(PrepareRun(*p));
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"画像「a3.png」のためのメモリ（1 MB）が足りません",
                                                     text::kDataPreparationError}));
}

TEST_F(Images, BackBuffersThatCannotBeMadeAreSaidAndNothingRuns) {
    Release();
    p = new Presenter;
    fake::Reset(40, 30);
    failing_allocator::FailNth(1);  // the first back buffer's pixels
    AttachWindow(*p, fake::TheWindow());
    ASSERT_TRUE(failing_allocator::Failed());
    EXPECT_FALSE(PrepareRun(*p));
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{text::OutOfMemory(text::kMemoryScreenBuffers, 2 * 40 * 30 * 4),
                                                     text::kDataPreparationError}));
}

// Every allocation of start-up in turn fails: each ends in a message and the data preparation error
// (or is one the preparation does without), never in a crash, and nothing is left behind. The named
// things each come up along the way.
TEST_F(Images, EveryAllocationOfStartUpCanFailIntoAMessage) {
    Release();
    for (const bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "streamed" : "loaded");
        auto prepare = [&] {
            Fresh();
            Group("a", 6);
            Group("b", 3);
            p->setup.repeat = 2;
            p->setup.timingLog = 1;
            Budget(streamed ? 4 : 100, 1);
        };
        prepare();
        failing_allocator::StartCounting();
        ASSERT_TRUE(PrepareRun(*p));
        const int64_t allocations = failing_allocator::Counted();
        ASSERT_GT(allocations, 20);
        EXPECT_EQ(p->stream != nullptr, streamed);
        Done();
        std::set<std::string> said;
        for (int64_t n = 1; n <= allocations; ++n) {
            SCOPED_TRACE(n);
            prepare();
            failing_allocator::FailNth(n);
            const bool prepared = PrepareRun(*p);
            failing_allocator::FailNth(0);
            const std::vector<std::string> boxes = BoxTexts();
            if (prepared) {
                EXPECT_TRUE(boxes.empty());
            } else if (boxes.size() < 2) {
                ADD_FAILURE() << "no message for a failed start-up";
            } else {
                EXPECT_EQ(boxes.back(), text::kDataPreparationError);
                EXPECT_NE(boxes[boxes.size() - 2].find("のためのメモリ"), std::string::npos) << boxes[boxes.size() - 2];
                said.insert(boxes[boxes.size() - 2]);
            }
            Done();
        }
        const auto named = [&](const std::string& what) {
            return std::any_of(said.begin(), said.end(), [&](const std::string& text) { return text.rfind(what, 0) == 0; });
        };
        EXPECT_TRUE(named(text::kMemoryTrialTable));
        EXPECT_TRUE(named(text::kMemoryTimingLog));
        EXPECT_TRUE(named(text::kMemoryImageList));
        EXPECT_TRUE(named(text::ImageNamed("title.png")));
        EXPECT_TRUE(named(text::ImageNamed("a1.png")));
    }
    Fresh();
}

// ---- The window first, then the progress, then the title ------------------------------------------

// The program itself on the recording backend: setup.txt in a scratch folder, 40 x 30 screens.
class StartUp : public ::testing::Test {
protected:
    testing_support::ScratchDirectory scratch;
    void SetUp() override {
        fake::Reset(40, 30);
        ClearStopRequest();
        fake::AddImage("title.png", 20, 10, kTitle);
        fake::AddImage("blank.png", 20, 10, kBlank);
        fake::AddImage("fix.png", 20, 10, kFix);
    }
    void TearDown() override {
        ClearStopRequest();
        EXPECT_EQ(fake::LiveBitmaps(), 0);
        EXPECT_EQ(fake::BadReleases(), 0);
    }
    void Setup(int32_t images) {
        testing_support::WriteBytes("setup.txt", "topImage title.png\r\nblankImage blank.png\r\nfixImage fix.png\r\n"
                                                 "imageGroup a a%d.png 1 " + std::to_string(images) + " L c\r\n");
        for (int32_t k = 1; k <= images; ++k) fake::AddImage(std::string("a") + std::to_string(k) + ".png", 20, 10, kStimulus + uint32_t(k));
    }
};

TEST_F(StartUp, TheWindowShowsTheProgressAtOnceAndTheTitleWhenTheRunCanBegin) {
    Setup(24);
    fake::SetDecodeTime(25);
    // After each paint: ms since the window's loop began, the bar's left end, the title's place.
    static std::vector<std::array<int64_t, 3>> paints;
    static size_t decodedAtFirstPaint;
    paints.clear();
    fake::SetEventLoop([](const plat::WindowEvents& events) {
        const auto begun = Clock::now();
        fake::Request request;
        while (fake::NextRequest(&request, 5000) && request.kind != fake::Request::Close) {
            events.paint(events.user);
            if (paints.empty()) decodedAtFirstPaint = fake::DecodedPaths().size();
            paints.push_back({std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun).count(),
                              fake::PixelAt(fake::WindowSurface(), 12, 15), fake::PixelAt(fake::WindowSurface(), 5, 5)});
            if (paints.back()[2] == kTitle) break;
        }
        events.keyDown(events.user, kKeyEscape);
    });
    EXPECT_EQ(RunProgram(), 0);
    ASSERT_GE(paints.size(), 2u);
    EXPECT_LT(paints.front()[0], 1000) << "the first frame came after the window had waited";
    EXPECT_LT(decodedAtFirstPaint, 27u) << "the window waited for the images";
    EXPECT_EQ(paints.front()[1], 0xC8C8C8) << "the bar's frame, light on the black background";
    EXPECT_EQ(paints.back()[2], kTitle);
    EXPECT_TRUE(fake::Boxes().empty());
}

TEST_F(StartUp, EscapeDuringStartUpEndsItAtOnceWithoutAMessage) {
    Setup(200);
    fake::SetDecodeTime(20);
    static Clock::time_point escaped;
    fake::SetEventLoop([](const plat::WindowEvents& events) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        escaped = Clock::now();
        events.keyDown(events.user, kKeyEscape);
    });
    EXPECT_EQ(RunProgram(), 0);
    EXPECT_LT(Clock::now() - escaped, std::chrono::milliseconds(500));
    EXPECT_LT(fake::DecodedPaths().size(), 100u);
    EXPECT_TRUE(fake::Boxes().empty());
}

}  // namespace
