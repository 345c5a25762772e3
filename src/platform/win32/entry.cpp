// Process entry, the fullscreen main window and its message loop.
#include <windows.h>

#include <imm.h>

#include <cstdint>

#include "app/app.h"
#include "model/texts.h"
#include "platform/platform.h"

// Zero until CreateMainWindow reads the screen's size, before the window is created.
int32_t g_screenWidth = 0;
int32_t g_screenHeight = 0;

namespace {

constexpr const char* kClassName = "Default Class Name";
constexpr const char* kWindowTitle = "Sample Program";
constexpr int kSharedResourceId = 32512;  // IDI_APPLICATION and IDC_ARROW

plat::WindowHandle AsPlat(HWND window) { return reinterpret_cast<plat::WindowHandle>(window); }

// Sends the IME control command to the window's default IME window: the status window is closed
// once the window exists and reopened on WM_DESTROY.
void SetImeStatusWindow(HWND window, WPARAM command) {
    SendMessageA(ImmGetDefaultIMEWnd(window), WM_IME_CONTROL, command, 0);
}

}  // namespace

// WM_CREATE arrives inside CreateWindowExA, so AppWindowCreated runs before ShowWindow, while the
// window is still hidden.
LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            AppWindowCreated(AsPlat(window));
            return 0;
        case WM_DESTROY:
            // PostQuitMessage only queues WM_QUIT, so AppWindowDestroyed still runs in this call
            // before the loop ends and AppShutdown follows.
            PostQuitMessage(0);
            SetImeStatusWindow(window, IMC_OPENSTATUSWINDOW);
            AppWindowDestroyed();
            return 0;
        case WM_PAINT:
            AppPaint();
            return 0;
        case WM_KEYDOWN:
            AppKeyDown(AsPlat(window), static_cast<uint32_t>(wParam));
            return 0;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

HWND CreateMainWindow(HINSTANCE instance) {
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    // Redraws the whole client area when its width or height changes.
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = MainWndProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = instance;
    windowClass.hIcon = static_cast<HICON>(LoadImageA(nullptr, MAKEINTRESOURCEA(kSharedResourceId),
                                                      IMAGE_ICON, 0, 0, LR_SHARED | LR_DEFAULTSIZE));
    windowClass.hCursor = static_cast<HCURSOR>(LoadImageA(
        nullptr, MAKEINTRESOURCEA(kSharedResourceId), IMAGE_CURSOR, 0, 0, LR_SHARED | LR_DEFAULTSIZE));
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    windowClass.lpszMenuName = nullptr;
    windowClass.lpszClassName = kClassName;
    windowClass.hIconSm = windowClass.hIcon;
    // A null return makes WinMain show the window-creation message and exit with 1.
    if (RegisterClassExA(&windowClass) == 0) return nullptr;

    HDC screen = GetDC(nullptr);
    // HORZRES and VERTRES give the screen's size in pixels; for 1920 x 1080 the frame is {0, 0,
    // 1920, 1080}, and the window is 1920 - 0 wide.
    g_screenWidth = GetDeviceCaps(screen, HORZRES);
    g_screenHeight = GetDeviceCaps(screen, VERTRES);
    ReleaseDC(nullptr, screen);
    RECT frame{0, 0, g_screenWidth, g_screenHeight};

    // Hidden before the window exists, so start-up messages already show without it.
    ShowCursor(FALSE);

    // WS_POPUP has no caption or border, so the client area covers the whole screen.
    HWND window = CreateWindowExA(0, kClassName, kWindowTitle, WS_POPUP, 0, 0,
                                  frame.right - frame.left, frame.bottom - frame.top, nullptr,
                                  nullptr, instance, nullptr);
    if (window == nullptr) return nullptr;
    // With SWP_NOMOVE and SWP_NOSIZE, only the window's place in the Z order changes.
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetImeStatusWindow(window, IMC_CLOSESTATUSWINDOW);
    return window;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    HWND window = CreateMainWindow(instance);
    if (window == nullptr) {
        plat::ShowMessageBox(nullptr, text::kWindowCreationFailed, text::kCaptionError,
                             plat::BoxIcon::None);
        return 1;
    }
    // The show command of the process is disregarded: the window is always shown plainly.
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);

    MSG message;
    for (;;) {
        BOOL fetched = GetMessageA(&message, nullptr, 0, 0);
        // GetMessageA gives 0 on WM_QUIT and -1 on failure; both end the loop, and AppShutdown
        // runs in either case.
        if (fetched == 0 || fetched == -1) break;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    AppShutdown();
    return 0;
}
