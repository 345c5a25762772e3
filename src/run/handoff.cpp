// The double-buffer flip between the worker and the paint handler, and the key capture.
#include "run/handoff.h"

#include "run/clock.h"
#include "run/markers.h"

bool TakePaintGate(Presenter& presenter) {
    return SpinUntil([&] {
        int32_t expected = 1;
        return presenter.paintGate.compare_exchange_strong(expected, 0, std::memory_order_acquire,
                                                           std::memory_order_relaxed);
    });
}

void ReleasePaintGate(Presenter& presenter) { presenter.paintGate.store(1, std::memory_order_release); }

void FlipBuffers(Presenter& presenter, bool armPaint) {
    presenter.frontIndex ^= 1;
    if (armPaint) presenter.paintDone.store(kPending, std::memory_order_relaxed);
    ArmPaintMarker(presenter);
    TimingLog& log = presenter.timing;
    if (LogsNextFlip(log)) {
        // Once the gate is released a paint may show the screen before the request is made.
        log.screens[log.flips].requested = plat::CounterNow();
        log.noted = false;
        log.awaitingOnset.store(log.flips++, std::memory_order_relaxed);
    }
}

void RequestFlipPaint(Presenter& presenter, const plat::Rect& changed) { plat::RequestRepaint(presenter.hwnd, changed); }

bool Flip(Presenter& presenter, const plat::Rect& changed) {
    if (!TakePaintGate(presenter)) return false;
    FlipBuffers(presenter, true);
    ReleasePaintGate(presenter);
    RequestFlipPaint(presenter, changed);
    return true;
}

bool WaitForPaint(Presenter& presenter, uint32_t* onsetMs) {
    if (!SpinUntil([&] { return presenter.paintDone.load(std::memory_order_acquire) != kPending; })) return false;
    *onsetMs = presenter.paintTimeMs.load(std::memory_order_relaxed);
    return true;
}

void PaintFrame(Presenter& presenter) {
    if (TakePaintGate(presenter)) {
        const plat::Rect& client = presenter.clientRect;
        plat::CopyRect(presenter.windowDC, 0, 0, client.right, client.bottom, presenter.backDC[presenter.frontIndex],
                       0, 0);
        // The display may put the handed screen up under this copy, which then undoes it.
        if (presenter.presentPending) presenter.paintedWhilePending = true;
        // Only the first copy after a flip is the onset of its screen: stamped when the worker
        // waits for it, read for the timing log when there is one.
        const bool stamp = presenter.paintDone.load(std::memory_order_relaxed) == kPending;
        const int32_t logged = presenter.timing.awaitingOnset.load(std::memory_order_relaxed);
        const bool marked = PaintMarkerArmed(presenter);
        if (stamp || logged >= 0 || marked) {
            const int64_t counter = plat::CounterNow();
            if (marked) SendPaintMarker(presenter, counter);
            if (logged >= 0) {
                presenter.timing.screens[logged].onset = counter;
                presenter.timing.awaitingOnset.store(-1, std::memory_order_release);
            }
            if (stamp) {
                presenter.paintTimeMs.store(MsOfCounter(counter), std::memory_order_relaxed);
                presenter.paintDone.store(0, std::memory_order_release);
            }
        }
        ReleasePaintGate(presenter);
        // The marker thread just woken may wait for this processor, and what the copy left for
        // later (a whole screen's bookkeeping after the title) would hold it for milliseconds.
        if (marked) plat::YieldThread();
    }
    plat::MarkPainted(presenter.hwnd);
}

int32_t ResponseSide(uint32_t virtualKey) {
    switch (virtualKey) {
        case 0x44:  // D
        case 0x46:  // F
            return 0;
        case 0x4A:  // J
        case 0x4B:  // K
            return 1;
        default:
            return -1;
    }
}

void OnTyped(Presenter& presenter, uint32_t codePoint) {
    if (!presenter.typingArmed.load(std::memory_order_acquire)) return;
    const uint32_t head = presenter.typedHead.load(std::memory_order_relaxed);
    if (head - presenter.typedTail.load(std::memory_order_acquire) >= Presenter::kTypedRing) return;
    presenter.typed[head % Presenter::kTypedRing] = codePoint;
    presenter.typedHead.store(head + 1, std::memory_order_release);
}

void ArmTyping(Presenter& presenter, bool on) {
    if (on) presenter.typedTail.store(presenter.typedHead.load(std::memory_order_acquire), std::memory_order_release);
    presenter.typingArmed.store(on, std::memory_order_release);
}

bool TakeTyped(Presenter& presenter, uint32_t* entry) {
    const uint32_t tail = presenter.typedTail.load(std::memory_order_relaxed);
    if (tail == presenter.typedHead.load(std::memory_order_acquire)) return false;
    *entry = presenter.typed[tail % Presenter::kTypedRing];
    presenter.typedTail.store(tail + 1, std::memory_order_release);
    return true;
}

void OnKeyResponse(Presenter& presenter, uint32_t virtualKey) {
    // Backspace and Enter edit and confirm what is typed; they come as keys, not characters.
    if (virtualKey == 0x08 || virtualKey == 0x0D) OnTyped(presenter, virtualKey);
    const int32_t side = ResponseSide(virtualKey);
    if (side < 0) return;
    // Only an armed slot takes a key, and only the first one after the arming.
    if (presenter.keyAnswer.load(std::memory_order_acquire) != kPending) return;
    const int64_t counter = plat::CounterNow();
    // Read while the slot is still armed: once the side is stored the worker moves on.
    const int32_t answered = AnsweredMarkerScreen(presenter);
    presenter.keyCounter.store(counter, std::memory_order_relaxed);
    presenter.keyTimeMs.store(MsOfCounter(counter), std::memory_order_relaxed);
    presenter.keyAnswer.store(side, std::memory_order_release);
    SendAnswerMarker(presenter, answered, side, counter);
}
