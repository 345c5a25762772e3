// The program's one start-up and shut-down order, and its side of the window's events.
#include "app/app.h"

#include "app/presenter.h"
#include "model/texts.h"
#include "run/clock.h"
#include "run/handoff.h"

int RunProgram() {
    App app;
    const plat::WindowEvents events = AppWindowEvents(app);
    plat::WindowHandle window = nullptr;
    const bool started = plat::StartWindowSystem();
    if (started) window = plat::CreateMainWindow(text::kWindowTitle, &events);
    if (window == nullptr) {
        plat::ShowMessageBox(nullptr, text::kWindowCreationFailed, text::kCaptionError, plat::BoxIcon::None);
        if (started) plat::StopWindowSystem();
        return 1;
    }
    // The window thread takes the paint and key stamps: it runs raised like the worker.
    plat::SetCurrentThreadTimeCritical(true);
    plat::RunEventLoop(window);
    AppShutdown(app);
    // Requests from the worker may name the window until AppShutdown has waited for it.
    plat::ReleaseMainWindow(window);
    plat::StopWindowSystem();
    return 0;
}

plat::WindowEvents AppWindowEvents(App& app) {
    plat::WindowEvents events;
    events.user = &app;
    events.created = [](void* user, plat::WindowHandle window) { AppWindowCreated(*static_cast<App*>(user), window); };
    events.paint = [](void* user) { AppPaint(*static_cast<App*>(user)); };
    events.keyDown = [](void* user, uint32_t virtualKey) { AppKeyDown(*static_cast<App*>(user), virtualKey); };
    events.textInput = [](void* user, uint32_t codePoint) { AppTextInput(*static_cast<App*>(user), codePoint); };
    events.destroyed = [](void* user) { AppWindowDestroyed(*static_cast<App*>(user)); };
    return events;
}

void AppWindowCreated(App& app, plat::WindowHandle window) {
    app.window = window;
    app.presenter = CreatePresenter(window);
}

void AppPaint(App& app) {
    if (app.presenter != nullptr) PaintFrame(*app.presenter);
}

void AppKeyDown(App& app, uint32_t virtualKey) {
    if (app.presenter != nullptr) OnKeyResponse(*app.presenter, virtualKey);
    if (virtualKey == kKeyEscape && app.window != nullptr) plat::RequestClose(app.window);
}

void AppTextInput(App& app, uint32_t codePoint) {
    if (app.presenter != nullptr) OnTyped(*app.presenter, codePoint);
}

void AppWindowDestroyed(App&) { RequestStop(); }

void AppShutdown(App& app) {
    Presenter* presenter = app.presenter;
    if (presenter == nullptr) return;
    // The worker may be in any wait; the stop request ends it before anything is released.
    RequestStop();
    if (presenter->workerThread != nullptr) {
        plat::JoinThread(presenter->workerThread);
        presenter->workerThread = nullptr;
    }
    // No handler can reach the released Presenter: events after this find none.
    app.presenter = nullptr;
    DestroyPresenter(presenter);
}
