// Result data that cannot reach the disk is reported as a failure, and the run tells the user.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

#include "model/texts.h"
#include "platform/posix/posix_file.h"
#include "results/results.h"
#include "run/clock.h"
#include "run/handoff.h"
#include "run/trial_sequence.h"
#include "support/fake_backend.h"
#include "support/run_fixture.h"
#include "support/test_support.h"

namespace {

struct OneTrial {
    std::string condition = "c";
    StimulusImage image{nullptr, &condition};
    Trial trial{&image, 0, 5};
    Presenter p;
    OneTrial() {
        p.trials = &trial;
        p.trialCount = 1;
    }
    ~OneTrial() { p.trials = nullptr; }
};

TEST(WriteResults, AFullDiskIsAFailure) {
    const int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    OneTrial t;
    plat::FileHandle file = plat::AdoptFileDescriptor(fd);
    EXPECT_FALSE(WriteResultLines(t.p, file));
    plat::CloseFile(file);
}

// A disk that fills part-way through a line: the file is cut back to its last complete line, so no
// half line (say "2,c,0,1" of "2,c,0,15,") can be read as a trial.
TEST(WriteResults, ADiskThatFillsMidLineLeavesOnlyCompleteLines) {
    testing_support::ScratchDirectory scratch;
    std::string conditions[3] = {"c", "c", "c"};
    StimulusImage images[3] = {{nullptr, &conditions[0]}, {nullptr, &conditions[1]}, {nullptr, &conditions[2]}};
    Trial trials[3] = {{&images[0], 0, 5}, {&images[1], 0, 15}, {&images[2], 1, 7}};
    Presenter p;
    p.setup.label = "x";
    p.trials = trials;
    p.trialCount = 3;
    const std::string header = "num,x,ans(L:0 R:1),rt\r\n";
    const std::string first = "1,c,0,5,\r\n";
    // The file size limit stands in for a full disk: writes beyond it fail (EFBIG) after a short write.
    struct sigaction ignore {}, saved {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &saved), 0);
    rlimit savedLimit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &savedLimit), 0);
    rlimit limit = savedLimit;
    limit.rlim_cur = header.size() + first.size() + 5;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    bool taken = false;
    plat::FileHandle file = plat::CreateNewFile("result.csv", &taken);
    const bool written = file != nullptr && WriteResultLines(p, file);
    if (file != nullptr) plat::CloseFile(file);
    ::setrlimit(RLIMIT_FSIZE, &savedLimit);
    ::sigaction(SIGXFSZ, &saved, nullptr);
    p.trials = nullptr;
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(written);
    EXPECT_EQ(testing_support::ReadBytes("result.csv"), header + first);
}

TEST(WriteResults, AFileThatCannotBeCreatedIsAFailure) {
    testing_support::ScratchDirectory scratch;
    ASSERT_EQ(::rmdir(scratch.path().c_str()), 0);  // the working directory is gone
    OneTrial t;
    EXPECT_FALSE(WriteResults(t.p));
}

TEST(RunTrials, ReportsAResultFileThatCouldNotBeSavedOnceThenClosesAsUsual) {
    // With the timing log on, neither file can be made: still one box.
    for (const int32_t timingLog : {0, 1}) {
        SCOPED_TRACE(timingLog);
        testing_support::ScratchDirectory scratch;
        Presenter p;
        fake::AttachRun(p, 8, 8);
        p.stimulusRect = p.clientRect;
        fake::AddImage("t", 8, 8, 1);
        p.setup.titleBitmap = plat::DecodeImageFile("t", {});
        p.setup.imageDC = plat::CreateCompatibleSurface(p.windowDC);
        plat::SelectBitmap(p.setup.imageDC, p.setup.titleBitmap);
        p.setup.blankBitmap = plat::DecodeImageFile("t", {});
        p.trialCount = 0;
        p.setup.blankMs = 0;
        p.setup.timingLog = timingLog;
        if (timingLog == 1) {
            ASSERT_TRUE(MakeTimingLog(p.timing, p.trialCount));
        }
        ASSERT_EQ(::rmdir(scratch.path().c_str()), 0);

        std::thread worker([&] { RunTrials(p); });
        fake::Request request;
        bool started = false;
        while (fake::NextRequest(&request, 5000) && request.kind != fake::Request::Close) {
            PaintFrame(p);
            if (started) continue;
            started = true;
            for (int i = 0; i < 5000 && p.keyAnswer.load() != kPending; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            OnKeyResponse(p, 0x44);  // the start key, once the title waits for it
        }
        worker.join();
        const auto boxes = fake::Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, text::kResultSaveFailed);
        EXPECT_EQ(boxes[0].caption, text::kCaptionError);
        EXPECT_EQ(boxes[0].owner, p.hwnd);
        EXPECT_EQ(boxes[0].icon, plat::BoxIcon::Warning);
        EXPECT_EQ(fake::CloseRequests(), 1);

        ReleaseTimingLog(p.timing);
        ReleaseSetup(p.setup);
        fake::DetachRun(p);
    }
}

}  // namespace
