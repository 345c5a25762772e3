// The Linux backend's message box from another thread: shown by the window's thread, never by the caller.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/platform.h"
#include "platform/sdl/backend_internal.h"
#include "platform/sdl/sdl_backend.h"

namespace {

class BoxFromWorker : public ::testing::Test {
protected:
    void SetUp() override {
        // As the program does: the window surface without a renderer (and its GL drivers) behind it.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        SDL_Window* native = SDL_CreateWindow("box test", 0, 0, 64, 48, SDL_WINDOW_HIDDEN);
        ASSERT_NE(native, nullptr) << SDL_GetError();
        window = plat::sdl::AdoptWindow(native, nullptr);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override {
        plat::sdl::ReleaseWindow(window);
        SDL_Quit();
    }
    // Runs the window thread's loop until `stop` holds; returns the box requests it handled.
    int PumpUntil(const std::atomic<bool>& stop) {
        int boxes = 0;
        const uint32_t deadline = SDL_GetTicks() + 10000;
        while (!stop && SDL_GetTicks() < deadline) {
            SDL_Event event;
            while (SDL_PollEvent(&event)) {
                if (event.type == plat::sdl::BoxEventType()) {
                    ++boxes;
                    plat::sdl::ShowRequestedBox(window, event);
                }
            }
            SDL_Delay(1);
        }
        return boxes;
    }
    plat::WindowHandle window = nullptr;
};

TEST_F(BoxFromWorker, TheWindowThreadShowsItAndTheWorkerWaitsForIt) {
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        plat::ShowMessageBox(window, "text", "caption", plat::BoxIcon::Warning);
        returned = true;
    });
    EXPECT_EQ(PumpUntil(returned), 1);
    worker.join();
    EXPECT_TRUE(returned);
}

TEST_F(BoxFromWorker, AWindowClosedFirstLetsTheWorkerGoWithoutABox) {
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        plat::ShowMessageBox(window, "text", "caption", plat::BoxIcon::Warning);
        returned = true;
    });
    // The request is queued, but the window goes before the loop reaches it.
    while (SDL_HasEvent(plat::sdl::BoxEventType()) == SDL_FALSE) SDL_Delay(1);
    plat::sdl::DestroyNativeWindow(window);
    worker.join();
    EXPECT_TRUE(returned);
    // Its request, which pointed into the worker's finished stack, is no longer queued for a later
    // loop to answer.
    EXPECT_EQ(SDL_HasEvent(plat::sdl::BoxEventType()), SDL_FALSE);
    // And a box asked for after that returns at once.
    plat::ShowMessageBox(window, "text", "caption", plat::BoxIcon::None);
    std::thread([&] { plat::ShowMessageBox(window, "late", "caption", plat::BoxIcon::None); }).join();
}

TEST_F(BoxFromWorker, ARequestForAnotherWindowIsLeftToThatWindow) {
    SDL_Window* otherNative = SDL_CreateWindow("other", 0, 0, 64, 48, SDL_WINDOW_HIDDEN);
    ASSERT_NE(otherNative, nullptr) << SDL_GetError();
    plat::WindowHandle other = plat::sdl::AdoptWindow(otherNative, nullptr);
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        plat::ShowMessageBox(other, "text", "caption", plat::BoxIcon::None);
        returned = true;
    });
    SDL_Event event{};
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, plat::sdl::BoxEventType(), plat::sdl::BoxEventType()) != 1) {
        SDL_Delay(1);
    }
    // This window's loop meets the other's request: it neither shows it nor lets the worker go.
    plat::sdl::ShowRequestedBox(window, event);
    SDL_Delay(50);
    EXPECT_FALSE(returned);
    // The window it names answers it.
    plat::sdl::ShowRequestedBox(other, event);
    worker.join();
    EXPECT_TRUE(returned);
    plat::sdl::ReleaseWindow(other);
}

}  // namespace
