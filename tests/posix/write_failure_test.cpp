// Result data that cannot reach the disk is reported as a failure, saved elsewhere when it can be, and the run tells the user.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "model/texts.h"
#include "platform/posix/posix_file.h"
#include "results/results.h"
#include "results/run_files.h"
#include "run/clock.h"
#include "run/handoff.h"
#include "run/trial_sequence.h"
#include "support/fake_backend.h"
#include "support/run_fixture.h"
#include "posix/environment.h"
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

TEST(WriteResultLines, AFullDiskIsAFailure) {
    const int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    OneTrial t;
    plat::FileHandle file = plat::AdoptFileDescriptor(fd);
    LineWriter out(file);
    EXPECT_FALSE(WriteResultLines(t.p, out, 1));
    plat::CloseFile(file);
}

// The file size limit stands in for a full disk: writes beyond it fail (EFBIG) after a short write.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        EXPECT_EQ(::sigaction(SIGXFSZ, &ignore, &savedAction_), 0);
        EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &savedLimit_), 0);
        rlimit limit = savedLimit_;
        limit.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &savedLimit_);
        ::sigaction(SIGXFSZ, &savedAction_, nullptr);
    }

private:
    struct sigaction savedAction_ {};
    rlimit savedLimit_{};
};

struct ThreeTrials {
    std::string conditions[3] = {"c", "c", "c"};
    StimulusImage images[3] = {{nullptr, &conditions[0]}, {nullptr, &conditions[1]}, {nullptr, &conditions[2]}};
    Trial trials[3] = {{&images[0], 0, 5}, {&images[1], 0, 15}, {&images[2], 1, 7}};
    Presenter p;
    ThreeTrials() {
        p.setup.label = "x";
        p.trials = trials;
        p.trialCount = 3;
    }
    ~ThreeTrials() { p.trials = nullptr; }
};

// A disk that fills part-way through a line: the writer cuts the file back to its last complete
// line, so no half line (say "2,c,0,1" of "2,c,0,15,") can be read as a trial.
TEST(WriteResultLines, ADiskThatFillsMidLineLeavesOnlyCompleteLines) {
    testing_support::ScratchDirectory scratch;
    ThreeTrials t;
    const std::string header = "num,x,ans(L:0 R:1),rt\r\n";
    const std::string first = "1,c,0,5,\r\n";
    bool written = false;
    plat::FileHandle file = nullptr;
    {
        const FileSizeLimit full(header.size() + first.size() + 5);
        bool taken = false;
        file = plat::CreateNewFile("result.csv", &taken);
        LineWriter out(file);
        written = file != nullptr && WriteResultLines(t.p, out, 3);
        if (file != nullptr) plat::CloseFile(file);
    }
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(written);
    EXPECT_EQ(testing_support::ReadBytes("result.csv"), header + first);
}

// The result file is written whole: a disk that fills while it is written leaves no file under
// any result name, not even a part of one, and no temporary file either.
TEST(SaveResultFiles, ADiskThatFillsLeavesNoPartOfAResultFile) {
    testing_support::ScratchDirectory scratch;
    ThreeTrials t;
    SavedRun saved;
    {
        const FileSizeLimit full(30);
        saved = SaveResultFiles(t.p, "result20240315_0930_05.csv", 3, {SavePlace{"", ""}});
    }
    EXPECT_FALSE(saved.resultSaved);
    EXPECT_TRUE(testing_support::FilesHere().empty());
}

TEST(SaveResultFiles, AFolderThatIsGoneIsAFailure) {
    testing_support::ScratchDirectory scratch;
    ASSERT_EQ(::rmdir(scratch.path().c_str()), 0);  // the working directory is gone
    OneTrial t;
    EXPECT_FALSE(SaveResultFiles(t.p, "result20240315_0930_05.csv", 1, {SavePlace{"", ""}}).resultSaved);
}


// The working directory is gone by the end of the run: the result file (and the timing log) go to
// the user's data folder, and one box says where; when that cannot be had either, one box says
// nothing was saved. Either way the run closes as usual.
TEST(RunTrials, SavesWhereItCanAndSaysWhereOnceThenClosesAsUsual) {
    struct Case {
        bool fallbackUsable;
        int32_t timingLog;
    };
    for (const Case c : {Case{true, 0}, Case{true, 1}, Case{false, 0}, Case{false, 1}}) {
        SCOPED_TRACE(std::to_string(c.fallbackUsable) + " " + std::to_string(c.timingLog));
        testing_support::ScratchDirectory home;
        const std::string data = (home.path() / "data").string();
        const testing_support::Environment dataHome("XDG_DATA_HOME", c.fallbackUsable ? data.c_str() : "/dev/null/data");
        const testing_support::Environment homeFolder("HOME", c.fallbackUsable ? home.path().string().c_str() : "/dev/null/home");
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
        p.setup.timingLog = c.timingLog;
        if (c.timingLog == 1) {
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
        EXPECT_EQ(boxes[0].caption, text::kCaptionError);
        EXPECT_EQ(boxes[0].owner, p.hwnd);
        EXPECT_EQ(boxes[0].icon, plat::BoxIcon::Warning);
        EXPECT_EQ(fake::CloseRequests(), 1);
        if (c.fallbackUsable) {
            // Saved whole in the data folder, named in the box, and no journal left there.
            std::vector<std::string> saved;
            for (const auto& entry : std::filesystem::directory_iterator(data + "/rtpresenter")) {
                saved.push_back(entry.path().filename().string());
            }
            ASSERT_EQ(saved.size(), 1u + c.timingLog);
            std::sort(saved.begin(), saved.end());
            const std::string result = data + "/rtpresenter/" + saved[0];
            EXPECT_EQ(testing_support::ReadBytes(result), "num,,ans(L:0 R:1),rt\r\n");
            std::string expected = std::string(text::kResultSavedElsewhere) + "\n" + result;
            if (c.timingLog == 1) expected += "\n" + data + "/rtpresenter/" + saved[1];
            EXPECT_EQ(boxes[0].text, expected);
        } else {
            EXPECT_EQ(boxes[0].text, std::string(text::kResultSaveFailed) + "\n" + text::kNothingSaved);
        }

        ReleaseTimingLog(p.timing);
        ReleaseSetup(p.setup);
        fake::DetachRun(p);
    }
}

}  // namespace
