// The program's one start-up and shut-down order, played on the recording backend.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "model/texts.h"
#include "run/clock.h"
#include "support/fake_backend.h"
#include "support/test_support.h"

namespace {

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        fake::Reset(64, 48);
        ClearStopRequest();
    }
    void TearDown() override { ClearStopRequest(); }
    testing_support::ScratchDirectory scratch;  // no setup.txt: start-up shows its messages, runs nothing
};

TEST_F(Program, StartsRunsAndEndsInOneOrderAndReleasesEverything) {
    // The participant sees the window, and start-up's messages over it, and presses Escape.
    fake::SetEventLoop([](const plat::WindowEvents& events) {
        events.paint(events.user);
        for (int i = 0; i < 5000 && fake::CloseRequests() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        events.keyDown(events.user, kKeyEscape);
    });
    EXPECT_EQ(RunProgram(), 0);
    const std::vector<std::string> calls{"start", std::string("create ") + text::kWindowTitle, "loop", "release",
                                         "stop"};
    EXPECT_EQ(fake::WindowCalls(), calls);
    EXPECT_GE(fake::CloseRequests(), 1);
    EXPECT_FALSE(fake::Boxes().empty()) << "the setup's messages";
    EXPECT_EQ(fake::LiveBitmaps(), 0);
    EXPECT_EQ(fake::LiveSurfaces(), 0);
    EXPECT_EQ(fake::BadReleases(), 0);
}

TEST_F(Program, AWindowThatCannotBeMadeIsReportedAndEndsWithOne) {
    fake::FailWindowCreation(true);
    EXPECT_EQ(RunProgram(), 1);
    const std::vector<std::string> calls{"start", std::string("create ") + text::kWindowTitle, "stop"};
    EXPECT_EQ(fake::WindowCalls(), calls);
    const auto boxes = fake::Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, text::kWindowCreationFailed);
    EXPECT_EQ(boxes[0].caption, text::kCaptionError);
}

TEST_F(Program, EventsAfterTheShutdownFindNoPresenter) {
    App app;
    AppWindowCreated(app, fake::TheWindow());
    ASSERT_NE(app.presenter, nullptr);
    AppShutdown(app);
    EXPECT_EQ(app.presenter, nullptr);
    // A paint or a key the system still delivers touches nothing that was released (AddressSanitizer
    // reports it where it would).
    AppPaint(app);
    AppKeyDown(app, 0x44);
    AppShutdown(app);
    EXPECT_EQ(fake::LiveBitmaps(), 0);
    EXPECT_EQ(fake::BadReleases(), 0);
}

}  // namespace
