// Start-up's progress: a bar across the middle of the screen, and the count in words beneath it.
#include "run/progress_screen.h"

#include <algorithm>

#include "run/handoff.h"

namespace {

// A colour that stands out against the background: dark grey on a light one, light grey on a dark one.
plat::Color Contrasting(plat::Color background) {
    // Weights red, green and blue by 299, 587 and 114 per thousand; a mid grey (128, 128, 128)
    // gives 128, above 127, so it gets dark grey.
    const int luma = (background.red * 299 + background.green * 587 + background.blue * 114) / 1000;
    return luma > 127 ? plat::Color{64, 64, 64} : plat::Color{200, 200, 200};
}

}  // namespace

bool DrawProgressText(plat::SurfaceHandle, const plat::Rect&, int64_t, int64_t, plat::Color) { return false; }

void ShowStartUpProgress(Presenter& presenter, int64_t ready, int64_t total) {
    plat::SurfaceHandle back = BackBuffer(presenter);
    const plat::Rect& client = presenter.clientRect;
    if (back == nullptr || client.right <= 0 || client.bottom <= 0) return;
    // The bar is two fifths of the client width, kept within 2 to 640 pixels: a 1920-wide client
    // gives 768, clamped to 640, so left is 640.
    const int32_t width = std::clamp(client.right * 2 / 5, 2, 640);
    const int32_t height = std::max(client.bottom / 60, 8);
    const int32_t left = (client.right - width) / 2;
    const int32_t top = (client.bottom - height) / 2;
    const plat::Rect frame{left, top, left + width, top + height};
    const plat::Rect inside{left + 2, top + 2, left + width - 2, top + height - 2};
    // A total of 0 counts as 1, so the division below never sees zero; with an inner width of 636
    // and 3 of 12 ready, filled is 159.
    const int64_t shown = std::clamp<int64_t>(ready, 0, std::max<int64_t>(total, 1));
    const auto filled = static_cast<int32_t>((inside.right - inside.left) * shown / std::max<int64_t>(total, 1));
    const plat::Color colour = Contrasting(presenter.bgColor);
    plat::BrushHandle background = plat::CreateSolidBrush(presenter.bgColor);
    plat::BrushHandle foreground = plat::CreateSolidBrush(colour);
    plat::FillRect(back, client, background);
    plat::FillRect(back, frame, foreground);
    plat::FillRect(back, inside, background);
    plat::FillRect(back, plat::Rect{inside.left, inside.top, inside.left + filled, inside.bottom}, foreground);
    DrawProgressText(back, plat::Rect{0, frame.bottom + height, client.right, frame.bottom + height * 4}, shown, total,
                     colour);
    plat::DeleteBrush(background);
    plat::DeleteBrush(foreground);
    // When a stop was requested the gate is refused and the drawing stays in the back buffer,
    // never shown.
    if (!TakePaintGate(presenter)) return;
    // Unarmed, so this paint stamps no onset.
    FlipBuffers(presenter, false);
    ReleasePaintGate(presenter);
    // Asked only after the gate is released, as the handoff requires.
    RequestFlipPaint(presenter, client);
}
