// Each trial's stimulus bitmap, loaded or streamed.
#include "run/stimulus_source.h"

#include <string>

#include "model/texts.h"
#include "run/clock.h"
#include "stimuli/image_stream.h"

plat::BitmapHandle StimulusOf(Presenter& presenter, int32_t trial) {
    if (presenter.stream == nullptr) return presenter.trials[trial].stimulus->bitmap;
    plat::BitmapHandle bitmap = nullptr;
    StreamState state = StreamState::NotYet;
    if (!SpinUntil([&] { return (state = TakeStreamed(*presenter.stream, trial, &bitmap)) != StreamState::NotYet; }))
        return nullptr;
    if (state == StreamState::Ready) return bitmap;
    ShowStreamFailure(presenter, presenter.hwnd);
    plat::RequestClose(presenter.hwnd);
    return nullptr;
}

void StimulusDone(Presenter& presenter, int32_t trial) {
    if (presenter.stream == nullptr) return;
    // The image surface lets go of the stimulus before its slot is handed back: the decoder thread
    // deletes it as soon as it has the slot, and a bitmap still selected there would be let go by
    // two threads at once (a reference count raced on Linux; on Windows a selected bitmap is not
    // deleted at all). The blank is what is drawn next.
    plat::SelectBitmap(presenter.setup.imageDC, presenter.setup.blankBitmap);
    ReleaseStreamed(*presenter.stream, trial);
}

void ShowStreamFailure(const Presenter& presenter, plat::WindowHandle owner) {
    std::string name;
    plat::DecodeLack lack;
    StreamFailure(*presenter.stream, &name, &lack);
    if (lack.outOfMemory) {
        const std::string message = text::OutOfMemory(text::ImageNamed(name), lack.bytes);
        plat::ShowMessageBox(owner, message.c_str(), text::kCaptionError, plat::BoxIcon::Warning);
    } else {
        plat::ShowMessageBox(owner, text::kTrialLoadFailed, text::kCaptionError, plat::BoxIcon::Warning);
    }
}
