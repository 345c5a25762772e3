// The frame hand-off and key capture between a real worker thread and a real "window" thread.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "run/clock.h"
#include "run/handoff.h"
#include "support/fake_backend.h"
#include "support/run_fixture.h"
#include "support/test_support.h"

namespace {

class Handoff : public ::testing::Test {
protected:
    Presenter p;
    void SetUp() override {
        fake::AttachRun(p, 8, 4);
    }
    void TearDown() override {
        fake::DetachRun(p);
    }
    void Fill(plat::SurfaceHandle surface, uint32_t rgb) {
        plat::BrushHandle brush = plat::CreateSolidBrush(testing_support::ColorOf(rgb));
        plat::FillRect(surface, p.clientRect, brush);
        plat::DeleteBrush(brush);
    }
};

TEST(ResponseSide, MapsTheEightCodesFromDToK) {
    const std::pair<uint32_t, int32_t> keys[] = {{0x44, 0}, {0x45, -1}, {0x46, 0}, {0x47, -1}, {0x48, -1},
                                                 {0x49, -1}, {0x4A, 1}, {0x4B, 1}, {0x1B, -1}, {0x43, -1},
                                                 {0x4C, -1}, {0x64, -1}, {0x20, -1}, {0, -1}};
    for (const auto& [code, side] : keys) EXPECT_EQ(ResponseSide(code), side) << code;
}

TEST_F(Handoff, OnlyTheFirstCopyAfterAWaitedForFlipIsStamped) {
    Fill(BackBuffer(p), 0xABCDEF);
    std::thread worker([&] {
        ASSERT_TRUE(Flip(p, p.clientRect));
        uint32_t onset = 0;
        ASSERT_TRUE(WaitForPaint(p, &onset));
        EXPECT_EQ(onset, p.paintTimeMs.load());
    });
    fake::Request request;
    ASSERT_TRUE(fake::NextRequest(&request, 5000));
    EXPECT_EQ(request.kind, fake::Request::Repaint);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    PaintFrame(p);
    worker.join();
    EXPECT_EQ(p.paintDone.load(), 0);
    EXPECT_EQ(fake::PixelAt(fake::WindowSurface(), 7, 3), 0xABCDEFu);  // the whole front buffer was copied

    // A second paint of the same frame (the platform's own repaint) leaves the stamp alone.
    const uint32_t stamp = p.paintTimeMs.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    PaintFrame(p);
    EXPECT_EQ(p.paintTimeMs.load(), stamp);
}

TEST_F(Handoff, ThePaintStampFollowsTheCopyNotTheFlip) {
    std::atomic<uint32_t> flippedAt{0};
    std::thread worker([&] {
        flippedAt = NowMs();
        Flip(p, p.clientRect);
        uint32_t onset;
        WaitForPaint(p, &onset);
    });
    fake::Request request;
    ASSERT_TRUE(fake::NextRequest(&request, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    PaintFrame(p);
    worker.join();
    EXPECT_GE(p.paintTimeMs.load() - flippedAt.load(), 30u);
}

TEST_F(Handoff, FlipsAlternateTheBuffersAndACopyNeverOverlapsAFlip) {
    // The worker flips as fast as it can while the window thread copies; each copy must see a
    // buffer that was completely drawn (one colour throughout), never one being drawn into.
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread window([&] {
        fake::Request request;
        while (!stop) {
            if (!fake::NextRequest(&request, 50)) continue;
            PaintFrame(p);
            const uint32_t first = fake::PixelAt(fake::WindowSurface(), 0, 0);
            if (fake::PixelAt(fake::WindowSurface(), 7, 3) != first) ++torn;
        }
    });
    for (uint32_t frame = 1; frame <= 200; ++frame) {
        Fill(BackBuffer(p), frame);  // outside the gate: the back buffer is never being copied
        ASSERT_TRUE(Flip(p, p.clientRect));
        uint32_t onset;
        ASSERT_TRUE(WaitForPaint(p, &onset));
        EXPECT_EQ(p.frontIndex == 0 || p.frontIndex == 1, true);
    }
    stop = true;
    window.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(fake::PixelAt(fake::WindowSurface(), 3, 2), 200u);
}

TEST_F(Handoff, TheLoggedRequestNeverComesAfterTheOnsetItAskedFor) {
    ASSERT_TRUE(MakeTimingLog(p.timing, 1));
    // The worker's flip, with the window thread's paint landing right after the gate is released
    // and before the repaint request goes out: the request was made when the flip was.
    ASSERT_TRUE(TakePaintGate(p));
    FlipBuffers(p, true);
    ReleasePaintGate(p);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    PaintFrame(p);
    RequestFlipPaint(p, p.clientRect);
    const ScreenTiming& screen = p.timing.screens[0];
    ASSERT_NE(screen.onset, 0);
    EXPECT_LE(screen.requested, screen.onset) << "a negative request-to-onset";
    ReleaseTimingLog(p.timing);
}

TEST_F(Handoff, TheKeySlotTakesOnlyTheFirstMappedKeyAfterArming) {
    p.keyAnswer = 1;  // holds a previous answer: not armed
    OnKeyResponse(p, 0x44);
    EXPECT_EQ(p.keyAnswer.load(), 1) << "keys before the arming are lost";

    p.keyAnswer = kPending;
    OnKeyResponse(p, 0x45);  // E maps to nothing
    OnKeyResponse(p, 0x1B);  // nor does Escape
    EXPECT_EQ(p.keyAnswer.load(), kPending);
    OnKeyResponse(p, 0x44);  // D
    const uint32_t stamp = p.keyTimeMs.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    OnKeyResponse(p, 0x4A);  // J right after is ignored
    EXPECT_EQ(p.keyAnswer.load(), 0);
    EXPECT_EQ(p.keyTimeMs.load(), stamp);
}

TEST_F(Handoff, AKeyFromTheWindowThreadReachesAWaitingWorker) {
    int32_t answer = -9;
    uint32_t time = 0;
    std::thread worker([&] { ASSERT_TRUE(WaitForResponse(p, 0, NowMs(), &answer, &time)); });
    while (p.keyAnswer.load() != kPending) std::this_thread::yield();
    OnKeyResponse(p, 0x4B);  // K
    OnKeyResponse(p, 0x46);  // F, too late
    worker.join();
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(time, p.keyTimeMs.load());
}

// What is typed reaches the worker in order while it asks, Backspace and Enter among it; nothing
// before it asks or after it stops, and a full ring drops what comes rather than overwrite.
TEST_F(Handoff, TypingReachesTheWorkerInOrderOnlyWhileItAsks) {
    uint32_t entry = 0;
    OnTyped(p, 'x');
    OnKeyResponse(p, 0x0D);
    ArmTyping(p, true);
    EXPECT_FALSE(TakeTyped(p, &entry)) << "typed before the worker asked";
    std::thread window([&] {
        for (const uint32_t typed : {uint32_t{'P'}, uint32_t{'0'}}) OnTyped(p, typed);
        OnKeyResponse(p, 0x08);  // Backspace
        OnKeyResponse(p, 0x44);  // D: a response key, not typing
        OnTyped(p, '7');
        OnKeyResponse(p, 0x0D);  // Enter
    });
    window.join();
    std::vector<uint32_t> taken;
    while (TakeTyped(p, &entry)) taken.push_back(entry);
    EXPECT_EQ(taken, (std::vector<uint32_t>{'P', '0', 8, '7', 13}));
    for (uint32_t i = 0; i < Presenter::kTypedRing + 10; ++i) OnTyped(p, 'a' + i % 26);
    taken.clear();
    while (TakeTyped(p, &entry)) taken.push_back(entry);
    ASSERT_EQ(taken.size(), Presenter::kTypedRing);
    EXPECT_EQ(taken.front(), uint32_t{'a'});
    ArmTyping(p, false);
    OnTyped(p, 'z');
    EXPECT_FALSE(TakeTyped(p, &entry));
}

TEST_F(Handoff, AStopEndsThePaintWaitAndTheGateWait) {
    ASSERT_TRUE(TakePaintGate(p));  // held, as by a copy that never ends
    bool gateResult = true, paintResult = true;
    std::thread worker([&] { gateResult = TakePaintGate(p); });
    p.paintDone = kPending;
    std::thread waiter([&] {
        uint32_t onset;
        paintResult = WaitForPaint(p, &onset);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    RequestStop();
    worker.join();
    waiter.join();
    ReleasePaintGate(p);
    EXPECT_FALSE(gateResult);
    EXPECT_FALSE(paintResult);
}

}  // namespace
